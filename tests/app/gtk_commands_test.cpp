// The shell's own commands and the folder picker on the GTK shell with real windows under Xvfb,
// called from the pages.

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/settings_commands.hpp"
#include "app/windows.hpp"
#include "core/error.hpp"
#include "shell/fixture_assets.hpp"
#include "shell/gtk_pages.hpp"
#include "shell/gtk_test_support.hpp"  // defines the leak checker's rules for this program
#include "shell/iconify_watch.hpp"
#include "shell/xvfb.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

// After the test framework: the X headers define names such as "None" as macros.
#include <gdk/gdkx.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kPageBound;
using test::page_eval;
using test::wait_loaded;

// Polls `ready` on the first thread until it holds or the bound passes.
template <class F>
bool eventually(GtkApp& app, F ready) {
    for (const auto end = std::chrono::steady_clock::now() + kPageBound; std::chrono::steady_clock::now() < end;) {
        if (app.run_on_main(ready)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The visible folder picker, if one is open. First thread.
GtkFileChooser* open_picker() {
    GList* all = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    g_list_free(all);
    return found;
}

class GtkCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NO_AT_BRIDGE", "1", 1);
        // Local files only, settings in memory, and the toolkit's own dialog rather than a portal.
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("GTK_USE_PORTAL");
        // The desktop's default handler of web addresses and folders is a script that writes down
        // the address it was started with.
        desktop_ = std::make_unique<test::TempFolder>();
        const fs::path script = desktop_->write("record-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " +
                                                                  (desktop_->path() / "opened.txt").string() + "\n");
        fs::permissions(script, fs::perms::owner_all);
        desktop_->write("data/applications/kv-record-open.desktop",
                        "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.string() +
                            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n");
        desktop_->write("config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=kv-record-open.desktop\n"
                        "x-scheme-handler/https=kv-record-open.desktop\ninode/directory=kv-record-open.desktop\n");
        setenv("XDG_DATA_HOME", (desktop_->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (desktop_->path() / "config").c_str(), 1);
        display_ = std::make_unique<test::XvfbDisplay>();
    }
    static void TearDownTestSuite() {
        display_.reset();
        desktop_.reset();
    }

    GtkCommandsTest() { register_commands(dispatcher_, state_); }

    // Runs the loop on this thread with the windows made at start and the scenario on another;
    // gives the exit code (7 when the scenario did not end the loop itself).
    int run(std::vector<std::string> windows, std::function<void(GtkApp&)> scenario) {
        ShellSetup s;
        s.context.window_title = "Kestrova";
        s.context.assets = &test::fixture_assets();
        s.context.command_windows = {"console", "main", "starter"};
        s.commands = [this](Invocation inv) { return dispatcher_.dispatch(std::move(inv)); };
        s.setup = [windows](AppHandle& app) {
            for (const auto& label : windows) build_window(app, label, "blank.html", 300, 200);
        };
        s.on_run_event = run_event_handler;
        auto app = GtkApp::build(std::move(s));
        return test::run_beside_loop(
            *app,
            [&](GtkApp& a) {
                for (const auto& label : windows) wait_loaded(a, label);
                scenario(a);
            },
            7);
    }

    static std::vector<std::string> opened() {
        std::ifstream in(desktop_->path() / "opened.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    AppState state_{default_config(), /*from_starter=*/true};
    Dispatcher dispatcher_;
    static inline std::unique_ptr<test::TempFolder> desktop_;
    static inline std::unique_ptr<test::XvfbDisplay> display_;
};

TEST_F(GtkCommandsTest, FolderPickerOpensAndItsOneAnswerComesBackToThePage) {
    test::TempFolder folders;
    const fs::path chosen = folders.path() / "Игры";
    fs::create_directories(chosen);
    run({"main"}, [&](GtkApp& app) {
        const std::string pick = R"(
            window.picked = kestrova.invoke('pick_dir', {}).then(v => ({ok: v}), e => ({err: String(e)}));
            return true;)";
        page_eval(app, "main", pick);
        ASSERT_TRUE(eventually(app, [] { return open_picker() != nullptr; }));
        app.run_on_main([&] {
            GtkFileChooser* picker = open_picker();
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(picker)), "Папка для клиентов Kestrova");
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(picker)), nullptr);
            EXPECT_EQ(gtk_file_chooser_get_action(picker), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            gtk_file_chooser_set_current_folder(picker, chosen.c_str());
        });
        ASSERT_TRUE(eventually(app, [&] {
            const gtk::GCharPtr current(gtk_file_chooser_get_current_folder(open_picker()));
            return current && chosen == current.get();
        }));
        app.run_on_main([] { gtk_dialog_response(GTK_DIALOG(open_picker()), GTK_RESPONSE_ACCEPT); });
        EXPECT_EQ(page_eval(app, "main", "return await window.picked"), (json{{"ok", (chosen / "kestrova").string()}}));
        EXPECT_TRUE(eventually(app, [] { return open_picker() == nullptr; }));

        // Cancelled: null.
        page_eval(app, "main", pick);
        ASSERT_TRUE(eventually(app, [] { return open_picker() != nullptr; }));
        app.run_on_main([] { gtk_dialog_response(GTK_DIALOG(open_picker()), GTK_RESPONSE_CANCEL); });
        EXPECT_EQ(page_eval(app, "main", "return await window.picked"), (json{{"ok", nullptr}}));
    });
    EXPECT_FALSE(fs::exists(chosen / "kestrova"));  // the picker creates nothing
}

TEST_F(GtkCommandsTest, WindowCommandsActOnRealWindowsAndQuitEndsWithZero) {
    test::IconifyWatch iconify;
    const int code = run({"main", "console"}, [&](GtkApp& app) {
        const auto geometry = [&](const std::string& label) {
            std::array<int, 4> g{};
            app.run_on_main([&] {
                GtkAllocation a;
                gtk_widget_get_allocation(GTK_WIDGET(gtk::native_webview(app, label)), &a);
                gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk::native_window(app, label))), &g[2], &g[3]);
                g[0] = a.width, g[1] = a.height;
            });
            return g;
        };
        const auto invoke = [&](const std::string& label, const std::string& call) {
            return page_eval(app, label, "return await kestrova.invoke(" + call + ")");
        };
        // Sized and centred on the 1920 x 1080 screen of the test display.
        const std::pair<bool, std::array<int, 4>> modes[] = {{true, {560, 340, 680, 370}}, {false, {1100, 680, 410, 200}}};
        for (const auto& [splash, expected] : modes) {
            EXPECT_EQ(invoke("main", std::string("'window_mode', {splash: ") + (splash ? "true" : "false") + "}"), nullptr);
            for (auto end = std::chrono::steady_clock::now() + kPageBound;
                 geometry("main") != expected && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(geometry("main"), expected) << splash;
        }
        EXPECT_EQ(geometry("console")[0], 300);

        const xcb_window_t console = app.run_on_main([&] {
            return static_cast<xcb_window_t>(
                gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk::native_window(app, "console")))));
        });
        EXPECT_EQ(invoke("console", "'window_minimize_self', {}"), nullptr);
        EXPECT_TRUE(iconify.seen_for(console));

        // The window, or the loop, may be gone before a script's result could come back: these
        // commands are sent by a script that is not waited for, and their answers are not awaited.
        const auto send = [&](const std::string& label, const std::string& command) {
            const std::string script = "kestrova.invoke('" + command + "', {});";
            app.run_on_main([&] {
                webkit_web_view_evaluate_javascript(gtk::native_webview(app, label), script.c_str(), -1, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            });
        };
        send("console", "window_close_self");
        EXPECT_TRUE(eventually(app, [&] { return !app.window_exists("console"); }));
        EXPECT_TRUE(app.window_exists("main"));

        send("main", "quit");
        // The loop ends; the scenario's own exit request then finds it ended.
        const auto end = std::chrono::steady_clock::now() + kPageBound;
        while (std::chrono::steady_clock::now() < end) {
            try {
                app.run_on_main([] {});
            } catch (const Error&) {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "quit did not end the loop";
    });
    EXPECT_EQ(code, 0);
}

TEST_F(GtkCommandsTest, FoldersAndWebAddressesReachTheDesktopsHandlerAsGiven) {
    test::TempFolder folders;
    const fs::path folder = folders.path() / "с пробелом";
    const std::string url = "https://example.org/a b?q=1&r=$(touch pwned)'\"";
    run({"main"}, [&](GtkApp& app) {
        const auto invoke = [&](const std::string& command, const json& args) {
            return page_eval(app, "main",
                             "try { return {ok: await kestrova.invoke(" + json(command).dump() + ", " + args.dump() +
                                 ")}; } catch (e) { return {err: String(e)}; }");
        };
        EXPECT_EQ(invoke("open_url", {{"url", url}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(invoke("open_url", {{"url", "mailto:a@example.org"}}), (json{{"err", "bad url"}}));
        EXPECT_EQ(invoke("open_dir", {{"dir", folder.string()}}), (json{{"ok", nullptr}}));
        EXPECT_TRUE(fs::is_directory(folder));
    });
    for (auto end = std::chrono::steady_clock::now() + kPageBound;
         opened().size() < 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    // The address as it was given; the folder as GIO gives a local file to a handler: its path.
    EXPECT_EQ(opened(), (std::vector<std::string>{url, folder.string()}));
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace kv
