// The program's entry: switches, configuration, leftovers of a self-update, the state, the
// shell with its commands and hooks, and the event loop on this (the first) thread.

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/commands.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "platform/platform.hpp"
#include "shell/gtk/gtk_app.hpp"
#ifdef KV_STARTUP_PROBE
#include "app/tray.hpp"
#include "shell/gtk/gtk_native.hpp"

#include <thread>
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kv {
namespace {

constexpr std::size_t kContextStack = 8u << 20;

[[noreturn]] void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Ends at once: the async run time's tasks and a blocking pool busy with a large file must
    // not hold the exit up (a running game is a process of its own and goes on).
    std::_Exit(code);
}

[[noreturn]] void launcher_main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const LaunchSwitches switches = parse_launch_switches(args);
    Config config = load_config();
    apply_server_switch(config, switches);
    if (auto exe = platform::current_executable()) remove_self_update_leftovers(*exe);

    // Owned by the shell's registrations for the life of the process.
    static AppState state(std::move(config), switches.from_starter);
    static Dispatcher dispatcher;
    register_commands(dispatcher, state);

    ShellSetup setup;
    setup.commands = [](Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    setup.setup = [from_starter = switches.from_starter](AppHandle& app) { setup_first_window(app, from_starter); };
    setup.on_run_event = run_event_handler;

    bool built = false;
    const bool started = run_on_thread_with_stack(kContextStack, [&] {
        try {
            setup.context = app_context(ui_assets());
            built = true;
        } catch (const std::exception& e) {
            std::cerr << "error while building the application context: " << error_text(e) << "\n";
        }
    });
    if (!started) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        end_process(101);
    }
    if (!built) end_process(101);

    std::unique_ptr<GtkApp> app;
    try {
        app = GtkApp::build(std::move(setup));
    } catch (const std::exception& e) {
        std::cerr << "error while building Kestrova launcher: " << error_text(e) << "\n";
        end_process(101);
    }
#ifdef KV_STARTUP_PROBE
    // Only in the start-up benchmark's build: tells the benchmark when a page has loaded.
    gtk::set_page_loaded_observer(*app, [](const std::string& label) {
        std::cout << "page-loaded " << label << std::endl;
    });
    // And the tray benchmark moves the launcher into the tray and back by lines on the
    // standard input, as the launch and the game's end would.
    std::thread([a = app.get()] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "tray")
                a->post_to_main([a] {
                    move_to_tray(*a, "bench");
                    std::cout << "in-tray" << std::endl;
                });
            else if (line == "restore")
                restore_from_tray(*a);
        }
    }).detach();
#endif
    end_process(app->run());
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) { kv::launcher_main(argc, argv); }
