#include "app/starter.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/self_update.hpp"
#include "app/startup.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "core/handoff.hpp"
#include "core/race.hpp"
#include "directory/probe.hpp"
#include "platform/detached_start.hpp"
#include "platform/platform.hpp"
#include "proto/file_list.hpp"
#include "shell/app_handle.hpp"
#include "update/xxh64_file.hpp"

#include <cmath>
#include <iostream>
#include <optional>
#include <system_error>

namespace kv {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kWriteBackPeriod{5};

void emit_quietly(AppHandle& app, std::string_view event, const json& payload) {
    try {
        app.emit(event, payload);
    } catch (const std::exception&) {
        // A page that cannot be reached misses one report; the flow goes on.
    }
}

void report_ready(AppHandle& app) { emit_selfupdate_status(app, "Запуск лаунчера", 100); }

bool update_check_skipped() { return platform::read_env(kNoUpdateVariable).state == platform::EnvState::set; }

// The starter's own copy only ever changes the endpoint, and that one change is applied to the
// file as it stands, so that whatever another process saved since the copy was read survives.
void store_endpoint(const LauncherEndpoint& endpoint) {
    try {
        update_config_file([&](Config& current) {
            current.host = endpoint.host;
            current.port = endpoint.port;
        });
    } catch (const std::exception&) {
        // The endpoint holds for this run all the same; the next start resolves it again.
    }
}

// Every few milliseconds, has the system start writing what has arrived of the download to the
// disk, one request at a time on the pool for blocking work: the flush before the swap then
// finds little left to write, where it would otherwise wait for the whole file.
asio::awaitable<void> write_back_while_downloading(AppHandle& app, fs::path partial) {
    auto busy = std::make_shared<std::atomic<bool>>(false);
    for (;;) {
        co_await sleep_for(kWriteBackPeriod);
        if (busy->exchange(true)) continue;
        asio::post(app.runtime().blocking_pool(), [busy, partial] {
            platform::begin_flushing(partial);
            busy->store(false);
        });
    }
}

// Downloads the new executable into `fresh` with the page's byte counts: {"total"} once the
// server has announced the length, {"done"} from the ticker. Throws the download's error.
asio::awaitable<void> download_new_executable(AppHandle& app, const LauncherEndpoint& endpoint,
                                              const fs::path& fresh, const StarterOptions& options) {
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::function<void(std::uint64_t)> on_length = [&app](std::uint64_t length) {
        emit_quietly(app, "dl", json{{"total", length}});
    };
    auto download = proto::download_file(endpoint, std::string(kLauncherEntry), fresh, counter, std::move(on_length),
                                         options.timeouts);
    // Neither companion ends by itself: each race ends with the download and cancels it.
    auto ticked = race_first(std::move(download), selfupdate_ticker(app, counter, options.tick));
    auto finished = co_await race_first(std::move(ticked), write_back_while_downloading(app, proto::partial_path(fresh)));
    if (!finished || !*finished) throw Error("загрузка прервана");
}

// The running executable's hash, computed on the pool for blocking work while the file list is
// on its way (the launcher server lists its executable every time).
using RunningHash = std::shared_ptr<Handoff<std::optional<std::int64_t>>>;

RunningHash begin_hashing(AppHandle& app, const fs::path& running) {
    auto handoff = Handoff<std::optional<std::int64_t>>::make();
    asio::post(app.runtime().blocking_pool(), [handoff, running] { handoff->set_value(executable_hash(running)); });
    return handoff;
}

// Steps from the file list to the restart. True when the new version has been started.
asio::awaitable<bool> update_launcher(AppHandle& app, const LauncherEndpoint& endpoint, const StarterOptions& options) {
    emit_selfupdate_status(app, "Проверка обновлений", -1);

    // The path is looked for first but its failure reported after the list's: the hash needs it.
    std::optional<fs::path> running;
    std::optional<Error> path_error;
    try {
        running = options.running_executable();
    } catch (const Error& e) {
        path_error = e;
    }
    // Two launchers started from one file at the same moment: only one of them updates it. The
    // other goes on as if nothing were listed; its next start finds the new file. A file that
    // cannot even be opened cannot be hashed either: no update, as below.
    std::optional<platform::ExecutableUpdateLock> lock;
    bool locked_by_other = false;
    RunningHash running_hash;
    if (running) {
        try {
            lock = platform::ExecutableUpdateLock::try_take(*running);
            locked_by_other = !lock;
        } catch (const Error&) {
        }
        if (lock) running_hash = begin_hashing(app, *running);
    }

    proto::FileHash wanted;
    try {
        // (Arguments are named variables: g++ 12 destroys a temporary with a destructor inside a
        // co_await expression twice.)
        std::string folder(kLauncherFolder);
        const proto::FileList list = co_await proto::file_list_request(endpoint, std::move(folder), options.timeouts);
        wanted = launcher_update_hash(list);
    } catch (const std::exception& e) {
        std::cerr << "[update] список файлов лаунчера: " + error_text(e) + "\n";
    }
    if (path_error) throw std::move(*path_error).context("не удалось определить путь лаунчера");

    bool current = true;
    if (wanted && locked_by_other) std::cerr << "[update] лаунчер уже обновляет другой его процесс\n";
    if (wanted && running_hash) current = file_hash_matches(co_await running_hash->wait(), *wanted);
    if (current) {
        report_ready(app);
        co_return false;
    }

    emit_selfupdate_status(app, "Обновление лаунчера", 0);
    const fs::path fresh = self_update_file(*running, "new.exe");
    std::error_code ignored;
    try {
        co_await download_new_executable(app, endpoint, fresh, options);
    } catch (const std::exception& e) {
        std::cerr << "[update] загрузка обновления: " + error_text(e) + "\n";
        fs::remove(fresh, ignored);
        // Nothing resumes a download, so the unfinished file would only hold the disk (a full
        // disk stays full) until the next update truncates it.
        fs::remove(proto::partial_path(fresh), ignored);
        co_return false;
    }

    // The new file goes to the disk on the pool while it is hashed here; the swap's own flush
    // then finds nothing left to write (and reports what this one might have met).
    auto flushed = Handoff<void>::make();
    asio::post(app.runtime().blocking_pool(), [flushed, fresh] {
        try {
            platform::flush_file(fresh);
        } catch (const Error&) {
        }
        flushed->set_value({});
    });
    bool verified = false;
    try {
        verified = xxh64_file(fresh) == *wanted;
    } catch (const std::exception&) {
    }
    co_await flushed->wait();
    if (!verified) {
        fs::remove(fresh, ignored);
        throw Error("Ошибка хеширования обновления");
    }

    const fs::path old_name = self_update_file(*running, "old.exe");
    if (!swap_in_new_executable(*running, fresh, old_name)) co_return false;
    lock.reset();

    emit_selfupdate_status(app, "Перезапуск", 100);
    try {
        platform::start_detached(*running, {"--from-starter", "--server", endpoint.host + ":" + std::to_string(endpoint.port)},
                                 running->has_parent_path() ? running->parent_path() : fs::path());
    } catch (Error& e) {
        // A new version that cannot even be started would leave no runnable launcher at the
        // path, for this start and every later one: the old one goes back in its place.
        platform::reinstate_set_aside_executable(old_name, *running);
        throw std::move(e).context("не удалось запустить новую версию");
    }
    co_return true;
}

asio::awaitable<json> start_flow(AppHandle& app, AppState& st, const StarterOptions& options) {
    const Config copy = load_config();
    emit_selfupdate_status(app, "Подключение к серверу", -1);
    const Resolution resolution = co_await resolve_server(copy);
    if (!resolution.endpoint) throw Error("Ошибка соединения с сервером");
    const LauncherEndpoint endpoint = *resolution.endpoint;
    if (copy.host != endpoint.host || copy.port != endpoint.port) store_endpoint(endpoint);

    if (update_check_skipped()) {
        report_ready(app);
    } else if (co_await update_launcher(app, endpoint, options)) {
        co_return json("restart");
    }

    {
        auto config = st.config.lock();
        config->host = endpoint.host;
        config->port = endpoint.port;
    }
    co_return json("ready");
}

}  // namespace

json starter_status_json(std::string_view text, double p) {
    return json{{"p", std::isfinite(p) ? json(p) : json(nullptr)}, {"txt", std::string(text)}};
}

void emit_selfupdate_status(AppHandle& app, std::string_view text, double p) {
    emit_quietly(app, "st", starter_status_json(text, p));
}

asio::awaitable<void> selfupdate_ticker(AppHandle& app, proto::ProgressCounter counter,
                                        std::chrono::steady_clock::duration period) {
    for (;;) {
        co_await sleep_for(period);
        emit_quietly(app, "dl", json{{"done", counter->load()}});
    }
}

std::string outermost_error_line(std::string_view chain) {
    return std::string(chain.substr(0, chain.find(": ")));
}

asio::awaitable<json> start(AppHandle& app, AppState& st, StarterOptions options) {
    std::string chain;
    try {
        co_return co_await start_flow(app, st, options);
    } catch (const std::exception& e) {
        chain = error_text(e);
    }
    std::cerr << "[starter] " + chain + "\n";
    throw Error(outermost_error_line(chain));
}

void register_starter_commands(Dispatcher& d, AppState& state) {
    d.add_async("start", [&state](Call& c) -> asio::awaitable<json> { co_return co_await start(c.app(), state); });
}

}  // namespace kv
