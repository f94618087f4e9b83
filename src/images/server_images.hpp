#pragma once
// The command "server_images": the launcher page's card pictures, kept in step with the launcher
// server's "images" folder in a local cache and answered as data addresses.

#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kv {

struct AppState;

// A cached card is about 50 KB; a file of the cache folder beyond this is not one of ours.
inline constexpr std::size_t kMaxCardFileBytes = 8u << 20;

// For each name that valid_image_key accepts, one after another: the listed version from the
// cache, else downloaded and re-encoded on `pool` (older versions then removed), else (no list,
// not listed, any failure) the newest cached version. Answers {name: "data:image/jpeg;base64,..."}
// for every name with a readable cached file. Never fails: each failure is written to the standard
// error stream as "[images] ..." and costs only that name its new picture.
boost::asio::awaitable<json> server_images(AppState& st, std::vector<std::string> names,
                                           boost::asio::thread_pool& pool);

}  // namespace kv
