// kvctl update: one update run into a local updates folder, with the play's progress events
// printed as JSON lines while it runs, then {"ok": [server paths fetched file by file]} or
// {"err": text}.

#include "kvctl.hpp"
#include "json_lines.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/race.hpp"
#include "shell/headless_app.hpp"
#include "update/progress.hpp"
#include "update/run_update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace kvctl {

namespace {

struct UpdateOptions {
    std::optional<std::string> dir;
    std::optional<std::string> folder;
    std::optional<std::string> archive;
    std::optional<std::vector<std::string>> verify;  // none: every listed file with a hash is hashed
    bool force = false;
};

UpdateOptions parse_update_options(Args args) {
    UpdateOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{option + " takes a value"};
            return args[++i];
        };
        if (option == "--dir") {
            options.dir = value();
        } else if (option == "--folder") {
            options.folder = value();
        } else if (option == "--archive") {
            options.archive = value();
        } else if (option == "--verify") {
            if (!options.verify) options.verify.emplace();
            options.verify->push_back(value());
        } else if (option == "--verify-empty") {
            // A present but empty list checks no file's hash, as a client without "updateVerify".
            if (!options.verify) options.verify.emplace();
        } else if (option == "--force") {
            options.force = true;
        } else {
            throw UsageError{"update does not take " + option};
        }
    }
    if (!options.dir || !options.folder) throw UsageError{"update takes --dir UPDATES and --folder NAME"};
    return options;
}

}  // namespace

int update_command(Args args) {
    const UpdateOptions options = parse_update_options(args);
    const kv::LauncherEndpoint endpoint = configured_endpoint();

    kv::HeadlessApp app({});
    app.set_event_sink(print_event_line);

    auto control = std::make_shared<kv::PlayControl>();
    auto status_text = kv::make_status_text("Проверка файлов игры…");

    kv::UpdateJob job;
    job.verify_list = options.verify ? &*options.verify : nullptr;
    job.archive = options.archive;
    job.updates_dir = kv::path_from_utf8(*options.dir);
    job.folder = *options.folder;
    job.status = [status_text](const std::string& text) { kv::set_status_text(*status_text, text); };
    job.endpoint = endpoint;
    job.control = control;
    job.force = options.force;
    job.blocking_pool = &app.runtime().blocking_pool();

    // The progress task never ends on its own: the run's end decides the race and stops it.
    auto run = boost::asio::co_spawn(
        app.runtime().executor(),
        kv::race_first(kv::run_update(std::move(job)), kv::download_progress_task(app, "", status_text, control)),
        boost::asio::use_future);

    bool ok = true;
    kv::json answer;
    try {
        const auto fetched = run.get();
        std::vector<std::string> sorted(fetched->begin(), fetched->end());
        std::sort(sorted.begin(), sorted.end());
        answer = sorted;
    } catch (const std::exception& e) {
        ok = false;
        answer = kv::error_text(e);
    }
    app.sync();  // every event sent during the run is printed before the answer
    print_answer_line(ok, answer);
    app.request_exit(0);
    app.wait_exit();
    return ok ? 0 : 1;
}

}  // namespace kvctl
