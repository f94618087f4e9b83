/*
 * Runs one launch once the play is set up. It updates Java, the assets and the client, raced
 * against the user's cancel, while a progress task runs beside them. It then builds the Java
 * command, opens the optional session refresh listener, writes the launch log header and, when
 * needs_argument_file asks for it, an argument file, and starts the game. Each output pipe gets
 * its own detached reader. After the game window appears, the launcher moves to the tray and the
 * game is handed to a detached game_watch_task.
 */
#include "launch/run_launch.hpp"

#include "account/session_renewal.hpp"
#include "app/windows.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/race.hpp"
#include "core/text.hpp"
#include "gamelog/console.hpp"
#include "gamelog/trace.hpp"
#include "gamelog/watchdog.hpp"
#include "launch/argument_file.hpp"
#include "launch/command_forms.hpp"
#include "launch/game_environment.hpp"
#include "launch/java_command.hpp"
#include "launch/java_runtime.hpp"
#include "launch/launch_info.hpp"
#include "launch/launch_log.hpp"
#include "launch/pipe_reader.hpp"
#include "platform/child_process.hpp"
#include "update/archive_stage.hpp"
#include "update/progress.hpp"
#include "update/run_update.hpp"
#include "update/update_steps.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <system_error>
#include <unordered_set>

namespace kv {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kWatchdogTime{90};

// Adds a context line above whatever the step fails with.
template <class T>
boost::asio::awaitable<T> with_context(boost::asio::awaitable<T> step, std::string line) {
    // An Error gets the line added and is rethrown as the same object. Any other std::exception
    // becomes an Error of its error_text with the line, so callers only ever see Error.
    try {
        co_return co_await std::move(step);
    } catch (Error& e) {
        e.context(std::move(line));
        throw;
    } catch (const std::exception& e) {
        throw Error(error_text(e)).context(std::move(line));
    }
}

// The assets' archive: "assetArchive" when it is text with something in it (trimmed), else the
// folder's archive in the archive cache.
std::string asset_archive(const ServerProfile& profile, const std::string& folder) {
    // For example, an "assetArchive" of "  a.zip " gives "a.zip". A missing, non-string or blank
    // value for the folder "asset1.7" gives "archive-cache/asset1.7.zip".
    if (auto it = profile.extra_members.find("assetArchive");
        it != profile.extra_members.end() && it->second.is_string()) {
        const std::string_view trimmed = trim_unicode(it->second.get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "archive-cache/" + folder + ".zip";
}

// The update of Java, assets and client, then the client's settings archive.
struct UpdateBlock {
    // in is a reference, so a block must not outlive the LaunchInputs it was built from;
    // run_launch keeps both in the same frame.
    const LaunchInputs& in;
    fs::path updates;
    std::shared_ptr<StatusText> status;
    boost::asio::thread_pool& pool;
    TransferTimings timings;

    UpdateJob job(std::string folder, std::optional<std::string> archive,
                  const std::vector<std::string>* verify_list) const {
        UpdateJob job;
        job.verify_list = verify_list;
        job.archive = std::move(archive);
        job.updates_dir = updates;
        job.folder = std::move(folder);
        // The lambda holds its own shared_ptr, so the status text lives as long as any job's
        // callback.
        job.status = [status = status](const std::string& text) { set_status_text(*status, text); };
        job.endpoint = in.endpoint;
        job.control = in.control;
        // force follows the snapshot's redownload setting, which play clears only after a launch
        // that returned normally.
        job.force = in.config.settings.redownload;
        job.blocking_pool = &pool;
        job.timings = timings;
        return job;
    }
};

boost::asio::awaitable<void> run_update_block(const UpdateBlock& block) {
    const ServerProfile& profile = block.in.profile;

    const std::string java_folder = update_folder_name(profile.java_path64);
    // A profile without a Java folder fails before any download starts.
    if (java_folder.empty()) throw Error("для сервера не указана Java (javaPath64)");
    std::optional<std::string> java_archive;
    // Unlike the asset archive, the Java archive is not trimmed: only an empty string counts as
    // none.
    if (!profile.java_archive64.empty()) java_archive = profile.java_archive64;
    co_await with_context(run_update(block.job(java_folder, std::move(java_archive), nullptr)), "загрузка Java");

    // The assets step is skipped for the bootstrap launcher class.
    if (profile.main_class != kBootstrapLauncherClass) {
        const std::string asset_folder = "asset" + profile.version;
        co_await with_context(run_update(block.job(asset_folder, asset_archive(profile, asset_folder), nullptr)),
                              "загрузка ассетов");
    }

    // An empty verify list is given as it is: it is not the same as none.
    const std::string client_name = client_folder_name(block.in.server_key, profile.name);
    const std::unordered_set<std::string> fetched = co_await with_context(
        run_update(block.job(client_name, std::nullopt, &profile.update_verify)), "загрузка клиента");

    const fs::path client = update_folder_path(block.updates, client_name);
    std::error_code ec;
    const bool archive_present = fs::is_regular_file(client / "config.zip", ec);
    const bool settings_present = fs::is_directory(client / "config", ec);
    // The settings are unpacked when config.zip exists and either the config folder is missing or
    // the archive was fetched in this update, keyed as the folder name plus "/config.zip". If the
    // archive is present and the folder exists but nothing new was fetched, the folder is left as
    // it is.
    if (archive_present && (!settings_present || fetched.contains(update_folder_name(client_name) + "/config.zip"))) {
        set_status_text(*block.status, "Распаковка настроек…");
        // The old folder is removed first so the unpack does not mix with earlier files; a removal
        // error is ignored.
        fs::remove_all(client / "config", ec);
        co_await unpack_config_task(client, block.pool);
    }
}

// Each window call is guarded on its own, so a failing show still lets unminimize and focus run.
// The outer catch means a console that cannot be shown never stops the launch.
void show_console(AppHandle& app) {
    try {
        if (app.window_exists(kConsoleLabel)) {
            const auto ignore = [](auto operation) {
                try {
                    operation();
                } catch (const std::exception&) {
                }
            };
            ignore([&] { app.show(kConsoleLabel); });
            ignore([&] { app.unminimize(kConsoleLabel); });
            ignore([&] { app.focus(kConsoleLabel); });
        } else {
            build_window(app, std::string(kConsoleLabel), "console.html", kConsoleWidth, kConsoleHeight);
        }
    } catch (const std::exception&) {
    }
}

platform::ChildProcess start_game(const boost::asio::any_io_executor& executor, const platform::SpawnSpec& spec) {
    try {
        return platform::ChildProcess::spawn(executor, spec);
    } catch (Error& e) {
        // The Error is rethrown with a line naming the program, in UTF-8.
        e.context("не удалось запустить " + path_to_utf8(spec.program));
        throw;
    } catch (const std::exception& e) {
        throw Error(error_text(e)).context("не удалось запустить " + path_to_utf8(spec.program));
    }
}

}  // namespace

std::string launch_title(const std::string& server_key, const ServerProfile& profile) {
    return profile.name.empty() ? server_key : profile.name;
}

boost::asio::awaitable<void> run_launch(AppHandle& app, LaunchInputs in, LaunchOptions options) {
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::thread_pool& pool = app.runtime().blocking_pool();
    const fs::path data = data_dir(in.config.settings.dir);
    const fs::path logs = data / "logs";
    std::error_code ec;

    // The trace log of this play.
    fs::create_directories(logs, ec);
    // The logs folder's creation error is not checked here: the next create_directories overwrites
    // ec.
    trace_slot().open(logs / kTraceFileName);
    trace("запуск " + in.server_key);

    const fs::path updates = data / "updates";
    fs::create_directories(updates, ec);
    // Only a failure to create the updates folder stops the launch.
    if (ec) throw Error::system(ec).context("не удалось создать " + path_to_utf8(updates));

    // The downloads, raced by the user's cancel; the progress task lives exactly as long.
    auto status = make_status_text("Проверка файлов игры…");
    const UpdateBlock block{in, updates, status, pool, options.timings.transfers};
    auto progress = options.progress ? options.progress(app, in.server_key, status, in.control)
                                     : download_progress_task(app, in.server_key, status, in.control);
    const auto downloaded =
        co_await race_first(cancellable(*in.control, run_update_block(block)), std::move(progress));
    // The progress task never ends on its own; if it does, the race has cancelled the downloads
    // midway and the files are not what the game needs.
    if (!downloaded) throw Error(kProgressEndedFirst);

    // From here on a cancel changes nothing.
    const std::string title = launch_title(in.server_key, in.profile);
    // Started only once the downloads are done.
    boost::asio::co_spawn(executor, main_thread_watchdog(app, kWatchdogTime), boost::asio::detached);
    emit_launch_progress(app, in.server_key, 95, "start", "Запуск игры…",
                         launch_info_line(in.profile.version, in.config.settings.ram, in.control->list_bytes.load()), "");

    // The command is built on the blocking pool. The references to in and updates stay valid
    // because this frame waits for the result.
    JavaCommand command = co_await run_blocking(pool, [&in, &updates] {
        JavaCommand built = build_java_command(in.config, updates, in.server_key, in.profile, in.account, in.token);
        // Files arrive by download or archive without their modes.
        ensure_runnable(built.java);
        return built;
    });

    std::optional<RefreshListener> refresh;
    const LauncherEndpoint configured{in.config.host, in.config.port};
    try {
        refresh = options.open_refresh ? options.open_refresh(executor, in.account, configured)
                                       : open_session_refresh(executor, in.account, configured);
    } catch (const std::exception&) {
        // The game starts without it; a refused join is then final.
    }
    // The refresh port is inserted as the first argument, before the argument-file step, so it
    // also ends up in that file when one is written.
    if (refresh) command.args.insert(command.args.begin(), "-Dkestrova.refresh=" + std::to_string(refresh->port()));

    fs::create_directories(logs, ec);
    const fs::path log_path = logs / launch_log_file_name(in.server_key);
    const std::shared_ptr<LaunchLog> log = LaunchLog::create(log_path);
    log->write(launch_log_header(command.java, command.args, in.token));

    const fs::path args_file = command.game_dir / kArgumentFileName;
    const bool wrote_args_file = needs_argument_file(command.args, in.profile.main_class);
    if (wrote_args_file) {
        write_argument_file(args_file, command.args);
        // The whole argument list is replaced by a single "@" argument naming the file.
        command.args = {"@" + path_to_utf8(args_file)};
    }

    reset_console(app, title);

    platform::SpawnSpec spec;
    spec.program = command.java;
    spec.args = command.args;
    spec.working_dir = command.game_dir;
    spec.environment = game_environment(platform::current_environment(),
                                        refresh ? refresh->secret() : std::optional<std::string>());

    if (in.config.settings.debug) show_console(app);

    platform::ChildProcess game = [&] {
        try {
            return start_game(executor, spec);
        } catch (...) {
            // The file holds the session token; with no game to read it, it must not stay.
            if (wrote_args_file) fs::remove(args_file, ec);
            throw;
        }
    }();
    // Both readers share the one log and mask the token; they are detached, so they outlive
    // run_launch and end with the pipes.
    boost::asio::co_spawn(executor, pipe_reader_task(game.take_stdout(), log, app, in.token), boost::asio::detached);
    boost::asio::co_spawn(executor, pipe_reader_task(game.take_stderr(), log, app, in.token), boost::asio::detached);
    trace("Java запущена, ждём окно игры");

    co_await wait_for_game_window(app, in.server_key, game, args_file, log_path, pool, options.timings.window);

    emit_launch_progress(app, in.server_key, 100, "run", "Игра запущена", "Приятной игры!", "");

    // The pause runs before the tray move, which is posted to the main thread; the title is
    // captured by value because this frame may end first.
    co_await sleep_for(options.timings.tray_pause);
    trace("убираем в трей");
    if (options.tray.move_to_tray) {
        (void)app.post_to_main([&app, move = options.tray.move_to_tray, title] {
            try {
                move(app, title);
            } catch (const std::exception&) {
            }
        });
    }

    std::function<void()> restore;
    // restore stays empty when the option gives none; otherwise it wraps the option with app.
    if (options.tray.restore_from_tray) restore = [&app, restore = options.tray.restore_from_tray] { restore(app); };
    // The game, the argument file's path and the refresh listener move into the watch task.
    // run_launch then returns while the game is still running.
    boost::asio::co_spawn(executor,
                          game_watch_task(app, std::move(game), in.server_key, args_file, std::move(refresh),
                                          std::move(restore), options.timings.game_exit_pause),
                          boost::asio::detached);
}

}  // namespace kv
