// kvctl invoke: one command through the launcher's dispatcher, on the headless shell, as the
// launcher window "main" would call it. Events are printed as they are sent, one JSON line each.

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

namespace kvctl {

namespace {

kv::json parse_arguments(Args args) {
    if (args.size() < 2) return kv::json::object();
    auto value = kv::parse_json(args[1]);
    if (!value || !value->is_object()) throw UsageError{"JSON must be one object of arguments"};
    return *value;
}

}  // namespace

int invoke_command(Args args) {
    if (args.empty() || args.size() > 2) throw UsageError{"invoke takes COMMAND and an optional JSON object"};
    const std::string& command = args[0];
    kv::json arguments = parse_arguments(args);

    kv::AppState state(kv::load_config(), /*from_starter=*/false);
    kv::Dispatcher dispatcher;
    kv::register_commands(dispatcher, state);

    kv::ShellSetup setup;
    setup.context = kv::app_context(kv::ui_assets());
    setup.commands = [&dispatcher](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    // The calling window exists, so that the window commands have it to act on.
    setup.setup = [](kv::AppHandle& app) { kv::build_window(app, "main", "index.html", kv::kMainWidth, kv::kMainHeight); };
    kv::HeadlessApp app(std::move(setup));
    app.set_event_sink(print_event_line);

    const kv::CommandAnswer answer = app.invoke("main", command, std::move(arguments)).get();
    try {
        app.sync();  // every event sent before the answer is printed before it
    } catch (const kv::Error&) {
        // The command ended the application (quit): its loop has delivered everything already.
    }
    print_answer_line(answer.ok, answer.value);
    app.request_exit(0);
    app.wait_exit();
    return answer.ok ? 0 : 1;
}

}  // namespace kvctl
