#include "images/server_images.hpp"

#include "app/app_state.hpp"
#include "config/folders.hpp"
#include "core/base64.hpp"
#include "core/error.hpp"
#include "images/image_cache.hpp"
#include "images/image_names.hpp"
#include "images/picture_file.hpp"
#include "images/picture_index.hpp"
#include "images/reencode.hpp"
#include "proto/download.hpp"
#include "proto/file_list.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kv {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One line to the standard error stream in one write, so that lines of calls running at the same
// time never mix.
void report(const std::string& text) {
    const std::string line = "[images] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Downloads the listed picture and re-encodes it into `target`. The download's files are named
// for this fetch alone and removed whatever happens: nothing else would ever reuse them.
asio::awaitable<void> fetch_picture(const LauncherEndpoint& endpoint, const std::string& name,
                                    const ListedPicture& listed, const fs::path& folder, const fs::path& target,
                                    asio::thread_pool& pool) {
    const std::string& path = listed.server_path;
    const fs::path download = folder / download_file_name(name, std::string_view(path).substr(path.rfind('.') + 1));
    std::exception_ptr failure;
    try {
        co_await proto::download_file(endpoint, path, download);
        co_await reencode_image_task(pool, download, target);
    } catch (...) {
        failure = std::current_exception();
    }
    remove_quietly(download);
    remove_quietly(proto::partial_path(download));
    if (failure) std::rethrow_exception(failure);
}

// The cached file that answers for `name`, fetching the listed version first when it is missing.
asio::awaitable<std::optional<fs::path>> picture_for(const std::string& name, const PictureIndex& index,
                                                     const fs::path& folder, const LauncherEndpoint& endpoint,
                                                     asio::thread_pool& pool) {
    const auto listed = index.find(name);
    if (listed == index.end()) co_return find_cached_image(folder, name);
    const fs::path target = folder / cached_image_name(name, listed->second.hash);
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) co_return target;

    std::optional<std::string> failure;
    try {
        co_await fetch_picture(endpoint, name, listed->second, folder, target, pool);
    } catch (const std::exception& e) {
        failure = error_text(e);
    }
    if (failure) {
        report(name + ": " + *failure);
        co_return find_cached_image(folder, name);
    }
    remove_other_picture_files(folder, name, target);
    co_return target;
}

}  // namespace

asio::awaitable<json> server_images(AppState& st, std::vector<std::string> names, asio::thread_pool& pool) {
    const LauncherEndpoint endpoint = active_server(st);
    fs::path folder;
    {
        const auto config = st.config.lock();
        folder = image_cache_folder(data_dir(config->settings.dir));
    }
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::erase_if(names, [](const std::string& name) { return !valid_image_key(name); });

    PictureIndex index;
    try {
        index = build_picture_index(co_await proto::file_list_request(endpoint, std::string(kImagesFolder)));
    } catch (const std::exception& e) {
        report("список картинок недоступен: " + error_text(e));
    }

    json answer = json::object();
    for (const std::string& name : names) {
        const std::optional<fs::path> file = co_await picture_for(name, index, folder, endpoint, pool);
        if (!file) continue;
        try {
            answer[name] = "data:image/jpeg;base64," + base64_encode(read_picture_file(*file, kMaxCardFileBytes));
        } catch (const Error&) {
            // unreadable now (removed by another call, not a file): no picture for this name
        }
    }
    co_return answer;
}

}  // namespace kv
