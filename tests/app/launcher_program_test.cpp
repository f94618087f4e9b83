// The launcher executable itself, as users start it: the built program copied into a folder of
// the test (the files a self-update leaves beside it are the test's own), run as a child on a
// private Xvfb against the reference launcher server on loopback. What it does is watched from
// outside: its top-level windows on the display (their process id and size), the files beside
// it, the requests the server saw and its exit code. Every wait has a ceiling; a program still
// running at the end is killed with everything it started.

#include "app/windows.hpp"
#include "devserver/devserver.hpp"
#include "shell/xvfb.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/refusing_port.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::read_file;
using testing::HasSubstr;

// Ceilings only: a start that takes longer has hung (the asan build starts WebKit slowly).
constexpr auto kWindowCeiling = 90s;
constexpr auto kExitCeiling = 30s;

enum class Kind { starter, launcher, other };

void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::starter ? "starter" : kind == Kind::launcher ? "launcher" : "other");
}

struct Shown {
    Window id = 0;
    Kind kind = Kind::other;
    bool ours = false;  // carries the program's process id
};

Kind kind_of(int width, int height) {
    const auto is = [&](double w, double h) { return width == std::lround(w) && height == std::lround(h); };
    if (is(kv::kStarterWidth, kv::kStarterHeight)) return Kind::starter;
    if (is(kv::kMainWidth, kv::kMainHeight)) return Kind::launcher;
    return Kind::other;
}

// The top-level windows shown on the test's display, asked from a connection of the test's own.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("cannot open the test's display");
        // A window may go between the list and the question about it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    }
    ~Screen() { XCloseDisplay(display_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::vector<Shown> shown(pid_t pid) {
        std::vector<Shown> result;
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return result;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            result.push_back({children[i], kind_of(a.width, a.height), pid_of(children[i]) == pid});
        }
        if (children) XFree(children);
        return result;
    }

    // What the desktop sends when the user closes a window.
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(delete_window_);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    long pid_of(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data && items == 1 && format == 32)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    Display* display_;
    Atom pid_atom_, protocols_, delete_window_;
};

// The one window of the program of that kind; none when there is none or more than one.
std::optional<Window> only(const std::vector<Shown>& shown, Kind kind) {
    std::optional<Window> found;
    for (const Shown& s : shown)
        if (s.ours && s.kind == kind) {
            if (found) return std::nullopt;
            found = s.id;
        }
    return found;
}

bool launcher_alone(const std::vector<Shown>& shown) {
    return only(shown, Kind::launcher) &&
           std::none_of(shown.begin(), shown.end(), [](const Shown& s) { return s.ours && s.kind == Kind::starter; });
}

class LauncherProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<kv::test::XvfbDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    kv::test::TempFolder base;
    fs::path bin = base / "bin";
    fs::path exe = bin / "kestrova";
    // What an earlier self-update leaves beside the executable.
    fs::path old_build = bin / "kestrova.old.exe";
    fs::path new_build = bin / "kestrova.new.exe";
    fs::path servers = base.write("servers.json", R"({"totalOnline": 0, "totalUsers": 0, "servers": {}})");
    kv::devserver::DevServer server{{.root = base / "root", .servers_file = servers}};
    kv::test::RefusingPort proxy;
    std::unique_ptr<Screen> screen;
    pid_t pid = -1;
    std::optional<int> exit_code;  // once reaped: its code, -1 when a signal ended it
    std::vector<Kind> history;  // every window of the program as it first showed, in order
    bool foreign_window = false;  // a starter or launcher window of another process showed

    void SetUp() override {
        fs::create_directories(base / "root");
        fs::create_directories(bin);
        fs::copy_file(KV_LAUNCHER_PROGRAM, exe);
        fs::permissions(exe, fs::perms(0755));
        kv::test::write_file(old_build, "the build a swap set aside");
        kv::test::write_file(new_build, "a download the swap never used");
        screen = std::make_unique<Screen>();
    }

    void TearDown() override {
        // A case that stopped half-way leaves the program running: it goes now.
        if (pid > 0 && !exit_code) {
            ::kill(-pid, SIGKILL);
            ended(kExitCeiling);
        }
        // WebKit's own processes end with the launcher; whatever of its group is left goes too.
        if (pid > 0) ::kill(-pid, SIGKILL);
    }

    // Starts the program with `args` in a process group of its own, its folders inside the test's,
    // its output in files; `extra` entries ("NAME=value") are added to its environment.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
               bool with_display = true) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (name.starts_with("KESTROVA_") || name.starts_with("XDG_") || name.ends_with("_proxy") ||
                name.ends_with("_PROXY") || name == "HOME" || name == "ProgramData" || name == "WAYLAND_DISPLAY" ||
                (name == "DISPLAY" && !with_display))
                continue;
            env.emplace_back(text);
        }
        const fs::path home = base / "home";
        for (const auto& [name, folder] : {std::pair{"HOME=", home}, {"XDG_CONFIG_HOME=", home / ".config"},
                                          {"XDG_DATA_HOME=", home / ".local/share"},
                                          {"XDG_CACHE_HOME=", home / ".cache"},
                                          {"XDG_RUNTIME_DIR=", base / "runtime"}}) {
            fs::create_directories(folder);
            env.push_back(name + folder.string());
        }
        fs::permissions(base / "runtime", fs::perms::owner_all);
        for (const char* name : {"http_proxy=", "https_proxy=", "all_proxy="}) env.push_back(name + proxy.url());
        env.push_back("GDK_BACKEND=x11");
        env.push_back("NO_AT_BRIDGE=1");
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> envp = kv::test::c_strings(env);

        try {
            // Started from its own folder, as a desktop starts it.
            pid = kv::test::spawn_with_output_files(exe, args, envp.data(), base / "out", base / "err",
                                                    {.working_dir = bin, .own_group = true});
        } catch (const std::exception&) {
            pid = -1;
            throw std::runtime_error("cannot start the launcher");
        }
    }

    // Whether the program ended within `ceiling` (and was reaped); when it does not, it is killed
    // with its group, reaped within the same bound, and the failure names it.
    bool ended(std::chrono::steady_clock::duration ceiling) {
        if (exit_code) return true;
        int status = 0;
        const auto reaped = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
        if (kv::test::eventually(reaped, ceiling)) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        ADD_FAILURE() << "kestrova (pid " << pid << ") did not end within the ceiling; killed";
        ::kill(-pid, SIGKILL);
        if (kv::test::eventually(reaped, ceiling)) exit_code = -1;
        return false;
    }

    std::string err() const { return read_file(base / "err"); }

    // Whether the program is still running (an ended one stays waitable).
    bool running() const {
        if (exit_code) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Watches the display until `done` holds for the windows shown. Every new window of the
    // program goes into `history`; a starter or launcher window of another process (a second
    // launcher started meanwhile) sets `foreign_window` (WebKit's own small windows don't count).
    // Fails when the program ends first or the ceiling passes.
    std::vector<Shown> watch_until(const std::function<bool(const std::vector<Shown>&)>& done) {
        std::vector<Window> seen;
        std::vector<Shown> now;
        const bool reached = kv::test::eventually(
            [&] {
                if (!running()) return true;
                now = screen->shown(pid);
                for (const Shown& s : now) {
                    if (std::find(seen.begin(), seen.end(), s.id) != seen.end()) continue;
                    seen.push_back(s.id);
                    if (s.ours) history.push_back(s.kind);
                    else if (s.kind != Kind::other) foreign_window = true;
                }
                return done(now);
            },
            kWindowCeiling);
        if (!running()) ADD_FAILURE() << "the launcher ended early:\n" << err();
        else if (!reached) ADD_FAILURE() << "the windows never came; its errors:\n" << err();
        return now;
    }

    void expect_leftovers_removed() {
        EXPECT_FALSE(fs::exists(old_build));
        EXPECT_FALSE(fs::exists(new_build));
        EXPECT_TRUE(fs::exists(exe));
    }

    // Closes the launcher window as the desktop does; the program ends with code 0.
    void close_and_expect_clean_exit(Window launcher) {
        screen->close(launcher);
        ASSERT_TRUE(ended(kExitCeiling)) << err();
        EXPECT_EQ(exit_code, 0) << err();
    }

private:
    static inline std::unique_ptr<kv::test::XvfbDisplay> display_;
};

TEST_F(LauncherProgramTest, TheStarterHandsOverToTheLauncherInItsOwnProcess) {
    start({}, {"KESTROVA_SERVER=127.0.0.1:" + std::to_string(server.port())});
    const auto shown = watch_until(launcher_alone);
    ASSERT_TRUE(only(shown, Kind::launcher));
    // The small starter window first, then the launcher window of the same process in its place.
    EXPECT_THAT(history, testing::ElementsAre(Kind::starter, Kind::launcher));
    EXPECT_FALSE(foreign_window);
    EXPECT_GT(server.requests(), 0u);
    expect_leftovers_removed();
    close_and_expect_clean_exit(*only(shown, Kind::launcher));
}

TEST_F(LauncherProgramTest, FromTheStarterTheLauncherOpensAtOnceOnTheServerItWasGiven) {
    // The configuration names another server (also on loopback): a "--server" that did not reach
    // the launcher's state would send its requests there.
    kv::devserver::DevServer configured{{.root = base / "root", .servers_file = servers}};
    start({"--from-starter", "--server", "127.0.0.1:" + std::to_string(server.port())},
          {"KESTROVA_SERVER=127.0.0.1:" + std::to_string(configured.port())});
    const auto shown = watch_until(launcher_alone);
    ASSERT_TRUE(only(shown, Kind::launcher));
    EXPECT_THAT(history, testing::ElementsAre(Kind::launcher));
    EXPECT_FALSE(foreign_window);
    // The launcher page asks for the server list as soon as it has booted.
    EXPECT_TRUE(kv::test::eventually([&] { return server.requests() + configured.requests() > 0; }, kWindowCeiling));
    EXPECT_GT(server.requests(), 0u);
    EXPECT_EQ(configured.requests(), 0u);
    expect_leftovers_removed();
    close_and_expect_clean_exit(*only(shown, Kind::launcher));
}

TEST_F(LauncherProgramTest, WithoutADisplayItSaysWhatFailedAndEndsWithCode101) {
    start({}, {}, false);
    ASSERT_TRUE(ended(kExitCeiling)) << err();
    EXPECT_EQ(exit_code, 101);
    EXPECT_THAT(err(), HasSubstr("error while building Kestrova launcher: cannot open the display"));
    // The leftovers go before anything else can fail.
    expect_leftovers_removed();
}

}  // namespace
