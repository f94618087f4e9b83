#include "proto/file_list.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "proto/exchange.hpp"

#include <charconv>
#include <limits>

namespace kv::proto {

namespace {

// "+5", "-1", "42": one optional sign, then ASCII digits only, within the signed 64-bit range.
FileHash hash_from_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude unsigned so that the signed minimum is representable.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    if (!negative) {
        if (magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);  // wraps to the negative value
}

FileHash hash_from_json(const json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_string()) return hash_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::uint64_t total_from_json(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return 0;
}

}  // namespace

FileList parse_file_list(std::string_view text) {
    json answer;
    try {
        answer = json::parse(text);
    } catch (const json::exception& e) {
        throw Error(e.what()).context("некорректный список файлов");
    }
    if (!answer.is_object()) throw Error("некорректный список файлов");

    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
        throw Error::server(error->get<std::string>());

    FileList list;
    // A json object walks its keys in byte order, so a later key replaces an earlier one
    // that became equal once its leading slashes were removed.
    for (const auto& [key, value] : answer.items()) {
        if (key == "totalSize") {
            list.total_size = total_from_json(value);
            continue;
        }
        const auto first = key.find_first_not_of('/');
        std::string path = first == std::string::npos ? std::string() : key.substr(first);
        list.files.insert_or_assign(std::move(path), hash_from_json(value));
    }
    return list;
}

boost::asio::awaitable<FileList> file_list_request(LauncherEndpoint endpoint, std::string folder,
                                                   Timeouts timeouts) {
    const auto first = folder.find_first_not_of('/');
    const auto last = folder.find_last_not_of('/');
    std::string name = first == std::string::npos ? std::string() : folder.substr(first, last - first + 1);
    const std::string text =
        co_await tagged_request(std::move(endpoint), RequestTag::file_list, std::move(name), timeouts);
    co_return parse_file_list(text);
}

}  // namespace kv::proto
