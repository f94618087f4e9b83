#pragma once
// One update run: brings one folder under "updates" into line with the launcher server's list.

#include "config/endpoint.hpp"
#include "proto/file_list.hpp"
#include "update/play_control.hpp"
#include "update/transfers.hpp"
#include "update/update_steps.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv {

// The inputs of one run. The verify list and the pool are borrowed for the run.
struct UpdateJob {
    const std::vector<std::string>* verify_list = nullptr;  // none: every listed file with a hash is hashed
    std::optional<std::string> archive;                     // server path of a zip of the whole folder
    std::filesystem::path updates_dir;
    std::string folder;                                     // may hold inner "/"
    std::function<void(const std::string&)> status;         // told each stage's text
    LauncherEndpoint endpoint;
    std::shared_ptr<PlayControl> control;
    bool force = false;                                     // "redownload": every file is stale
    boost::asio::thread_pool* blocking_pool = nullptr;      // file checks and unpacking run here
    TransferTimings timings{};

    // Tells the status callback, when there is one.
    void report(const std::string& text) const {
        if (status) status(text);
    }
};

// At least this many missing files make an offered archive worth fetching instead.
inline constexpr std::size_t kArchiveMinimumMissing = 40;

// The items of a list in key order: server path = prefix + key, local path = safe_join of
// updates_dir and the server path. Throws "подозрительный путь от сервера: {}" at the first
// refused path.
std::vector<UpdateItem> file_list_items(const proto::FileList& list, const std::string& prefix,
                                        const std::filesystem::path& updates_dir);

// Runs the update; answers the server paths handed to the per-file stage (empty when nothing
// was fetched file by file). Errors: "CANCELLED"; "список файлов «{name}»" above the list
// request's error; the folder's creation error; a refused path; the first failed transfer.
boost::asio::awaitable<std::unordered_set<std::string>> run_update(UpdateJob job);

}  // namespace kv
