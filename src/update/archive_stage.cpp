#include "update/archive_stage.hpp"

#include "proto/download.hpp"
#include "update/extract_archive.hpp"
#include "update/safe_join.hpp"
#include "update/transfers.hpp"
#include "update/xxh64_file.hpp"

#include <functional>
#include <iostream>
#include <system_error>

namespace kv {
namespace {

// The missing files that the unpack did not put right: with a listed hash, the file's digest
// must match (a file that cannot be hashed stays); without one, a regular file must exist.
std::vector<MissingFile> still_missing(std::vector<MissingFile> missing, const std::string& prefix,
                                       const proto::FileList& list) {
    std::vector<MissingFile> left;
    for (auto& file : missing) {
        const std::string key = file.server_path.substr(prefix.size());
        const auto listed = list.files.find(key);
        bool right = false;
        if (listed != list.files.end() && listed->second) {
            try {
                right = xxh64_file(file.local_path) == *listed->second;
            } catch (const Error&) {
            }
        } else {
            std::error_code ec;
            right = std::filesystem::is_regular_file(file.local_path, ec);
        }
        if (!right) left.push_back(std::move(file));
    }
    return left;
}

}  // namespace

boost::asio::awaitable<void> archive_stage(const UpdateJob& job, const std::string& name, const std::string& prefix,
                                           const proto::FileList& list, std::vector<MissingFile>& missing) {
    PlayControl& control = *job.control;
    const std::string& archive = *job.archive;
    job.report(archive_status(name));
    set_current_file(control, archive);
    std::filesystem::path local_archive;
    try {
        local_archive = local_archive_path(job.updates_dir, archive);
        const proto::ProgressCounter progress(job.control, &control.done_bytes);
        co_await cancellable(control, proto::download_file(job.endpoint, archive, local_archive, progress, {},
                                                           job.timings.timeouts));
        if (control.cancelled.load()) throw Error(std::string(kCancelled));
        set_current_file(control, "");
        job.report("Распаковка…");
        const auto destination = safe_join(job.updates_dir, name);
        // The play's record is held by the unpack, which may outlive a run dropped by a cancel.
        // (The work is a named variable: g++ 12 destroys a temporary with a destructor inside a
        // co_await expression twice.)
        std::function<void()> unpack = [control = job.control, local_archive, destination] {
            extract_archive(local_archive, destination, control->cancelled);
        };
        co_await run_blocking(*job.blocking_pool, std::move(unpack));
    } catch (const Error& error) {
        if (error.display().find(kCancelled) != std::string::npos) throw;
        std::cerr << "[update] архив " << archive << " недоступен (" << error.display() << "), качаю по файлам\n";
        co_return;
    }
    std::error_code ignored;
    std::filesystem::remove(local_archive, ignored);
    // Copies: a run dropped by a cancel must not leave the check with references into it.
    std::function<std::vector<MissingFile>()> recheck = [files = std::move(missing), prefix, list]() mutable {
        return still_missing(std::move(files), prefix, list);
    };
    missing = co_await run_blocking(*job.blocking_pool, std::move(recheck));
}

boost::asio::awaitable<void> unpack_config_task(std::filesystem::path client_folder, boost::asio::thread_pool& pool) {
    std::function<void()> unpack = [client_folder] { extract_archive(client_folder / "config.zip", client_folder); };
    co_await run_blocking(pool, std::move(unpack));
}

}  // namespace kv
