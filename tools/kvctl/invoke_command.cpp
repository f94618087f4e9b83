// kvctl invoke: one command through the launcher's dispatcher, on the headless shell, as the
// launcher window "main" would call it. Events are printed as they are sent, one JSON line each,
// also those for windows that do not exist here (the console's "log" lines).
//
// "play" is run as the page runs it: the server list is fetched first, so the key is known, and
// after the answer kvctl stays until the game has ended ("game-exit").

#include "kvctl.hpp"
#include "json_lines.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/asset_table.hpp"
#include "shell/headless_app.hpp"

#include <condition_variable>
#include <mutex>

namespace kvctl {

namespace {

kv::json parse_arguments(Args args) {
    if (args.size() < 2) return kv::json::object();
    auto value = kv::parse_json(args[1]);
    if (!value || !value->is_object()) throw UsageError{"JSON must be one object of arguments"};
    return *value;
}

// Whether the game of a play has ended; set by the event sink on the shell's first thread.
class GameEnd {
public:
    void seen() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// Every event sent before the answer is printed before it.
void flush_events(kv::HeadlessApp& app) {
    try {
        app.sync();
    } catch (const kv::Error&) {
        // The command ended the application (quit): its loop has delivered everything already.
    }
}

}  // namespace

int invoke_command(Args args) {
    if (args.empty() || args.size() > 2) throw UsageError{"invoke takes COMMAND and an optional JSON object"};
    const std::string& command = args[0];
    kv::json arguments = parse_arguments(args);
    const bool play = command == "play";

    kv::AppState state(kv::load_config(), /*from_starter=*/false);
    kv::Dispatcher dispatcher;
    kv::register_commands(dispatcher, state);

    kv::ShellSetup setup;
    setup.context = kv::app_context(kv::ui_assets());
    setup.commands = [&dispatcher](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    // The calling window exists, so that the window commands have it to act on.
    setup.setup = [](kv::AppHandle& app) { kv::build_window(app, "main", "index.html", kv::kMainWidth, kv::kMainHeight); };
    // As in the launcher: a play moves it into the tray, and the window's going must not end the
    // loop that the game's end is reported through.
    setup.on_run_event = kv::run_event_handler;
    kv::HeadlessApp app(std::move(setup));
    GameEnd game_end;
    app.record_events_for_absent_windows(true);
    app.set_event_sink([&game_end](const kv::RecordedEvent& event) {
        print_event_line(event);
        if (event.name == "game-exit" && !event.target) game_end.seen();
    });

    kv::CommandAnswer answer;
    if (play) answer = app.invoke("main", "get_servers").get();
    if (answer.ok) answer = app.invoke("main", command, std::move(arguments)).get();
    flush_events(app);
    print_answer_line(answer.ok, answer.value);
    if (play && answer.ok) {
        game_end.wait();
        flush_events(app);
    }
    app.request_exit(0);
    app.wait_exit();
    return answer.ok ? 0 : 1;
}

}  // namespace kvctl
