#pragma once
// File lists of the launcher server's folders (tagged request 2).

#include "config/endpoint.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::proto {

// XXH64 (seed 0) of a file's content as its signed two's-complement reading; none when unknown.
using FileHash = std::optional<std::int64_t>;

// One parsed list: server path -> hash in byte order of the paths, plus the announced total size.
struct FileList {
    std::map<std::string, FileHash> files;
    std::uint64_t total_size = 0;
    bool operator==(const FileList&) const = default;
};

// "+5", "-1", "42": one optional sign, then ASCII digits only, within the signed 64-bit range;
// anything else gives none.
FileHash hash_from_text(std::string_view text);

// Parses the text of a list answer; "некорректный список файлов" or a server refusal on failure.
FileList parse_file_list(std::string_view text);

// Asks for the list of `folder` (leading and trailing "/" removed) and parses it.
boost::asio::awaitable<FileList> file_list_request(LauncherEndpoint endpoint, std::string folder,
                                                   Timeouts timeouts = {});

}  // namespace kv::proto
