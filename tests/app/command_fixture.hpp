/*
 * Gives each command test a private HOME and XDG_CONFIG_HOME inside a temporary folder. start()
 * builds the AppState, registers the command table on a Dispatcher, and runs it in a HeadlessApp
 * whose command hook forwards each invocation to that dispatcher. A test must call start before
 * using call(), desktop() or live().
 */
#pragma once
// The launcher's whole command table on the headless shell, with a home and a configuration
// folder of the test's own (KESTROVA_SERVER cleared).

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "shell/headless_app.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kv::test {

class CommandFixture : public ::testing::Test {
protected:
    CommandFixture() {
        // This is set in the constructor, before any start, so every config path resolves under
        // the temporary home.
        env.set("HOME", home.path());
        env.set("XDG_CONFIG_HOME", home.path() / ".config");
        env.unset("KESTROVA_SERVER");
    }
    ~CommandFixture() override {
        // The shell goes first, before the state and dispatcher it calls into. The two tray flags
        // are reset so a later test starts from false.
        app.reset();
        reopened_from_tray = false;
        hidden_in_tray = false;
    }

    // Starts the shell over this configuration; the windows named are open from the start.
    void start(Config config, bool from_starter, std::vector<std::string> windows = {"main"}) {
        // The old shell's hook holds a raw pointer to the old dispatcher. It must stop before that
        // dispatcher is replaced.
        app.reset();
        state = std::make_unique<AppState>(std::move(config), from_starter);
        dispatcher = std::make_unique<Dispatcher>();
        register_commands(*dispatcher, *state);
        ShellSetup s;
        s.context.command_windows = {"console", "main", "starter"};
        s.commands = [d = dispatcher.get()](Invocation inv) { return d->dispatch(std::move(inv)); };
        s.setup = [windows](AppHandle& a) {
            for (const auto& label : windows) build_window(a, label, label + ".html", 300, 200);
        };
        s.on_run_event = run_event_handler;
        app = std::make_unique<HeadlessApp>(std::move(s));
    }

    CommandAnswer call(const std::string& command, json args = json::object(), const std::string& window = "main") {
        // invoke returns a future, and get() blocks until the command has answered.
        return app->invoke(window, command, std::move(args)).get();
    }
    HeadlessDesktop& desktop() { return app->headless_desktop(); }
    Config live() { return state->config.copy(); }
    // This matches the XDG_CONFIG_HOME set in the constructor.
    std::filesystem::path config_file() const { return home.path() / ".config/Kestrova/launcher.json"; }

    // Declaration order fixes teardown: app is destroyed before state and dispatcher, and env is
    // restored before home is removed.
    TempFolder home;
    EnvGuard env;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<AppState> state;
    std::unique_ptr<HeadlessApp> app;
};

}  // namespace kv::test
