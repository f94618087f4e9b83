// The demo network's game as a play starts it: its Java, assets and client fetched from the
// assembled demo root by the update engine, the command line of each form written out by hand
// with the bridge archive last on the class path, and the game run under a private X display
// against the reference launcher server and a real session-refresh endpoint.

#include "account/login_command.hpp"
#include "account/scoped_key_folder.hpp"
#include "app/app_state.hpp"
#include "config/config_file.hpp"
#include "core/json.hpp"
#include "core/run_sync.hpp"
#include "core/runtime.hpp"
#include "devserver/devserver.hpp"
#include "directory/server_profile.hpp"
#include "shell/xvfb.hpp"
#include "support/child_process.hpp"
#include "tools/serve_refresh_child.hpp"
#include "update/run_update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

// Last: its macros (Status, None, Bool...) would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Contains;
using testing::IsSupersetOf;
using testing::StartsWith;

const fs::path kDemoRoot = KV_DEMO_ROOT;
constexpr const char* kWindowTitle = "Kestrova demo";

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The size of the viewable top-level window with the demo's title, asked of the X server.
class WindowQuery {
public:
    WindowQuery() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
        // A window may go between the listing and the question about it: not a reason to exit.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~WindowQuery() { XCloseDisplay(display_); }
    WindowQuery(const WindowQuery&) = delete;
    WindowQuery& operator=(const WindowQuery&) = delete;

    std::optional<std::pair<int, int>> game_window_size() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return std::nullopt;
        std::optional<std::pair<int, int>> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(display_, children[i], &name) && name != nullptr && std::string(name) == kWindowTitle)
                found = std::pair{attributes.width, attributes.height};
            if (name != nullptr) XFree(name);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

private:
    Display* display_;
};

// What one run of the game left behind.
struct GameRun {
    int exit_code = -1;
    std::optional<std::pair<int, int>> window;  // the game's window, when it was seen
    std::vector<std::string> out, err;
};

class DemoGameTest : public testing::Test {
protected:
    // One display for the whole program: a display that has gone would stay in DISPLAY.
    static void SetUpTestSuite() { display = std::make_unique<kv::test::XvfbDisplay>(); }
    static void TearDownTestSuite() { display.reset(); }
    static inline std::unique_ptr<kv::test::XvfbDisplay> display;

    kv::test::ScopedKeyFolder folders;
    fs::path updates = folders.root() / "updates";
    kv::devserver::DevServer server{{.root = kDemoRoot / "files",
                                     .servers_file = kDemoRoot / "servers.json",
                                     .users_file = kDemoRoot / "users.json"}};
    kv::ServersInfo servers = kv::parse_servers_info(read_text(kDemoRoot / "servers.json"));
    std::string token = kv::json::parse(read_text(kDemoRoot / "users.json")).at(0).at("token").get<std::string>();

    void SetUp() override {
        folders.point("HOME", folders.root() / "home");
        folders.point("KESTROVA_SERVER", "127.0.0.1:" + std::to_string(server.port()));
    }

    // Brings one folder of the updates folder up to date, as the launch does before the start.
    void fetch(const std::string& folder, const std::vector<std::string>* verify = nullptr) {
        kv::Runtime runtime(2, 4);
        kv::UpdateJob job;
        job.verify_list = verify;
        job.updates_dir = updates;
        job.folder = folder;
        job.endpoint = server.endpoint();
        job.control = std::make_shared<kv::PlayControl>();
        job.blocking_pool = &runtime.blocking_pool();
        boost::asio::co_spawn(runtime.executor(), kv::run_update(std::move(job)), boost::asio::use_future).get();
    }

    // Fetches the server's Java, assets (older form only) and client; answers the client folder.
    fs::path install(const std::string& key) {
        const kv::ServerProfile& profile = servers.servers.at(key);
        fetch(profile.java_path64);
        if (profile.main_class != "cpw.mods.bootstraplauncher.BootstrapLauncher") fetch("asset" + profile.version);
        const std::string client = profile.name.empty() ? key : profile.name;
        fetch(client, &profile.update_verify);
        // Downloads carry no Unix modes; the launch makes the Java executable runnable.
        fs::permissions(java(key), fs::perms::owner_exec, fs::perm_options::add);
        return updates / client;
    }

    fs::path java(const std::string& key) { return updates / servers.servers.at(key).java_path64 / "bin" / "java"; }

    std::string launcher_property() { return "-Dkestrova.launcher=127.0.0.1:" + std::to_string(server.port()); }

    // Starts the game in its folder with its output in files, watches for its window until it
    // ends (at most a minute) and answers what it did.
    GameRun play(const std::string& key, const fs::path& game_dir, std::vector<std::string> args,
                 const std::vector<std::string>& extra_env = {}) {
        const fs::path out_file = folders.root() / (key + ".out"), err_file = folders.root() / (key + ".err");
        // Java decodes its command line and paths by the locale's character set: the Cyrillic
        // client folders need a UTF-8 one, whatever the environment of the test run.
        std::vector<std::string> overrides = extra_env;
        overrides.emplace_back("LC_ALL=C.UTF-8");
        std::vector<std::string> env = kv::test::environment_with(overrides);
        const std::string program = java(key).string();
        const pid_t pid = kv::test::spawn_with_output_files(program, args, kv::test::c_strings(env).data(), out_file,
                                                            err_file, {.working_dir = game_dir});

        GameRun run;
        WindowQuery windows;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (!run.window) run.window = windows.game_window_size();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the game did not end within a minute";
                status = kv::test::kill_child(pid, "the demo game");
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
        run.out = lines_of(out_file);
        run.err = lines_of(err_file);
        return run;
    }
};

TEST_F(DemoGameTest, OlderFormPrintsEveryLevelHasItsRefusedJoinRefreshedShowsItsWindowAndEndsWithTheChosenCode) {
    const fs::path client = install("classic");
    const kv::ServerProfile& profile = servers.servers.at("classic");
    std::ofstream(client / "demo-game.properties") << "window.delay=300\nwindow.size=700x400\nrun.time=4000\n"
                                                      "exit.code=7\njoin=refresh\n";

    // The refresh endpoint logs in again with the saved login, as the launcher's would.
    kv::AppState state(kv::load_config(), false);
    kv::run_sync(kv::login_account(state, "demo", "demo", true));
    kv::test::ServeRefresh refresh(KV_KVCTL_PROGRAM, "demo");
    std::istringstream announced(refresh.first_line());
    std::string refresh_port, secret;
    ASSERT_TRUE(announced >> refresh_port >> secret);

    const fs::path natives = client / "natives";
    std::vector<std::string> args{"-Dkestrova.refresh=" + refresh_port};
    args.insert(args.end(), profile.jvm_args.begin(), profile.jvm_args.end());
    args.insert(args.end(), {"-Xms512M", "-Xmx512M", "-Dorg.lwjgl.librarypath=" + natives.string(),
                             "-Dnet.java.games.input.librarypath=" + natives.string(),
                             "-Djava.library.path=" + natives.string(), "-Dfml.ignoreInvalidMinecraftCertificates=true",
                             "-Dfml.ignorePatchDiscrepancies=true", "-Dhttp.agent=Minecraft", launcher_property(),
                             "-cp", (client / "minecraft.jar").string() + ":" + KV_BRIDGE_ARCHIVE_FILE,
                             profile.main_class, "--session", token, "--username", "demo", "--version", profile.version,
                             "--gameDir", client.string(), "--assetsDir", (updates / ("asset" + profile.version)).string()});
    for (const auto& tweaker : profile.tweakers) args.insert(args.end(), {"--tweakClass", tweaker});

    const GameRun run = play("classic", client, args, {"KV_REFRESH_SECRET=" + secret});
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_EQ(run.window, std::optional(std::pair{700, 400}));
    EXPECT_THAT(run.out, IsSupersetOf(std::vector<std::string>{"Kestrova demo game for demo, version 1.12.2",
                                       "[INFO] Game folder " + client.string(),
                                       "[WARN] This is a demo client: there is no world to play in",
                                       "[INFO] Join with a spoilt token accepted: the launcher refreshed the session",
                                       "[INFO] Server check: demo has joined", "[INFO] Window shown: 700x400",
                                       "[INFO] Exiting with code 7"}))
        << read_text(folders.root() / "classic.out");
    EXPECT_THAT(run.err, Contains("[ERROR] The demo client has no sound system"));
    EXPECT_THAT(run.err, Contains(StartsWith("java.lang.IllegalStateException: Demo exception")));
    EXPECT_THAT(run.err, Contains(StartsWith("\tat ru.kestrova.demo.DemoGame.")));
    EXPECT_THAT(run.err, Contains(StartsWith("Caused by: java.io.FileNotFoundException: ")))
        << read_text(folders.root() / "classic.err");
}

TEST_F(DemoGameTest, ModuleFormStartsTheGameThroughItsEntryClassWithTheDefaultWindowAndCode) {
    const fs::path client = install("skyblock");
    const kv::ServerProfile& profile = servers.servers.at("skyblock");
    std::ofstream(client / "demo-game.properties") << "window.delay=200\nrun.time=3000\njoin=direct\n";

    // Without a refresh endpoint (it could not be opened) the game starts all the same.
    const fs::path libraries = client / "libraries";
    const std::string natives = (client / "natives").string();
    std::vector<std::string> args{"-Xms512M", "-Xmx512M", "-Djava.net.preferIPv6Addresses=system",
                                  "-DignoreList=securejarhandler-3.0.8.jar,asm-9.5.jar,asm-commons-9.5.jar,"
                                  "asm-tree-9.5.jar,asm-util-9.5.jar,asm-analysis-9.5.jar,bootstraplauncher-2.0.2.jar,"
                                  "JarJarFileSystems-0.4.1.jar,client-extra,neoforge-,1.16.5-client.jar,1.16.5.jar",
                                  "-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar", "-Dfml.pluginLayerLibraries=",
                                  "-Dfml.gameLayerLibraries=", "-DlibraryDirectory=" + libraries.string(),
                                  "-Djava.library.path=" + natives, "-Djna.tmpdir=" + natives,
                                  "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
                                  "-Dio.netty.native.workdir=" + natives, "-Dhttp.agent=Minecraft",
                                  "-Dminecraft.launcher.brand=Kestrova", launcher_property(),
                                  "-Dminecraft.launcher.version=0.1.0", "--add-modules=ALL-MODULE-PATH",
                                  "--add-opens=java.base/java.util.jar=cpw.mods.securejarhandler",
                                  "--add-opens=java.base/java.lang.invoke=cpw.mods.securejarhandler",
                                  "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
                                  "--add-exports=jdk.naming.dns/com.sun.jndi.dns=java.naming", "-cp",
                                  (libraries / "ru/kestrova/demo-game/0.1.0/demo-game-0.1.0.jar").string() + ":" +
                                      KV_BRIDGE_ARCHIVE_FILE,
                                  profile.main_class, "--launchTarget", "forgeclient", "--username", "demo",
                                  "--accessToken", token, "--version", profile.version, "--gameDir", client.string(),
                                  "--assetsDir", (client / "assets").string(), "--assetIndex", "17", "--uuid", token,
                                  "--clientId", "Kestrova", "--xuid", "0", "--userType", "mojang", "--versionType",
                                  "release", "--fml.neoForgeVersion", "21.1.218", "--fml.fmlVersion", "4.0.42",
                                  "--fml.mcVersion", profile.version, "--fml.neoFormVersion", "20240808.144430"};
    ASSERT_EQ(profile.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");

    const GameRun run = play("skyblock", client, args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.window, std::optional(std::pair{854, 480}));
    EXPECT_THAT(run.out, IsSupersetOf(std::vector<std::string>{"Kestrova demo game for demo, version 1.16.5", "[INFO] Join accepted",
                                       "[INFO] Server check: demo has joined", "[INFO] Exiting with code 0"}))
        << read_text(folders.root() / "skyblock.out") << read_text(folders.root() / "skyblock.err");
}

}  // namespace
