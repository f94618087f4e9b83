/*
 * Updates one folder from start to finish. It fetches the server's file list, turns it into items,
 * checks which are stale, prunes unlisted program files, optionally fetches an archive, then
 * downloads the remaining files one by one. Cancellation is checked at the start and after the
 * check stage. The shared PlayControl receives the list size, the estimated bytes and the current
 * file for the progress task.
 */
#include "update/run_update.hpp"

#include "proto/file_list.hpp"
#include "update/archive_stage.hpp"
#include "update/check_stage.hpp"
#include "update/partial_name.hpp"
#include "update/prune.hpp"
#include "update/safe_join.hpp"
#include "update/transfers.hpp"

#include <exception>
#include <system_error>

namespace kv {

std::vector<UpdateItem> file_list_items(const proto::FileList& list, const std::string& prefix,
                                        const std::filesystem::path& updates_dir) {
    std::vector<UpdateItem> items;
    items.reserve(list.files.size());
    // A path refused by safe_join throws out of the whole function, so no partial vector is ever
    // returned.
    for (const auto& [key, hash] : list.files) {
        std::string server_path = prefix + key;
        auto local_path = safe_join(updates_dir, server_path);
        items.push_back({hash, std::move(server_path), std::move(local_path)});
    }
    return items;
}

boost::asio::awaitable<std::unordered_set<std::string>> run_update(UpdateJob job) {
    PlayControl& control = *job.control;
    if (control.cancelled.load()) throw Error(std::string(kCancelled));

    job.report("Получение списка файлов…");
    const std::string name = update_folder_name(job.folder);
    // A folder name that could leave "updates" is refused before anything is asked or deleted.
    const auto folder_path = update_folder_path(job.updates_dir, name);

    proto::FileList list;
    try {
        list = co_await proto::file_list_request(job.endpoint, name, job.timings.timeouts);
    } catch (Error& error) {
        // Only kv::Error gets the context added; other exceptions pass through unchanged.
        throw std::move(error).context("список файлов «" + name + "»");
    }

    std::error_code ec;
    std::filesystem::create_directories(folder_path, ec);
    if (ec) throw Error::system(ec);
    // Added rather than stored, because list_bytes sums every list fetched into the same control.
    control.list_bytes.fetch_add(list.total_size);

    const std::string prefix = update_prefix(name);
    const auto items = file_list_items(list, prefix, job.updates_dir);

    job.report("Проверка файлов игры…");
    auto missing = co_await check_items(items, job.verify_list, job.force, *job.blocking_pool);
    if (control.cancelled.load()) throw Error(std::string(kCancelled));

    KeepSet keep;
    for (const auto& item : items) keep.add(item.local_path);
    // Pruning runs before any download and also when nothing is missing, so unlisted program files
    // are removed on every run.
    prune_extra_files(folder_path, keep);

    std::unordered_set<std::string> fetched;
    if (missing.empty()) co_return fetched;

    // download_estimate is only consulted when the list names at least one file.
    if (!list.files.empty())
        control.total_bytes.fetch_add(download_estimate(missing.size(), list.total_size, list.files.size()));

    // 39 missing files go file by file even when an archive is offered; 40 or more reach
    // archive_stage first.
    if (job.archive && missing.size() >= kArchiveMinimumMissing)
        co_await archive_stage(job, name, prefix, list, missing);

    job.report("Загрузка файлов игры…");
    // A download writes beside its target under a name that no listed file takes.
    TakenNames taken;
    // Every listed path is registered before any partial name is chosen, not only the missing
    // ones.
    for (const auto& item : items) taken.add(item.local_path);
    for (auto& file : missing) {
        file.partial_path = free_partial_path(file.local_path, taken);
        // The set is filled before the transfers run; if a transfer fails, it is never returned.
        fetched.insert(file.server_path);
    }
    // A kv::Error is held and rethrown only after the current-file text is cleared, so the dock
    // does not keep showing a stale name after a failure.
    std::exception_ptr failure;
    try {
        co_await fetch_missing_files(missing, job.endpoint, job.control, job.timings);
    } catch (const Error&) {
        failure = std::current_exception();
    }
    set_current_file(control, "");
    if (failure) std::rethrow_exception(failure);
    co_return fetched;
}

}  // namespace kv
