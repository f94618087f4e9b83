#include "proto/file_list.hpp"

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "proto/exchange.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kv::proto {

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

namespace {

// Reads the answer as it streams past: only the top object's members are kept, each as one
// hash, so containers and strings that give no hash are never built.
class FileListReader final : public JsonDepthReceiver {
public:
    void key(std::string& key) override {
        if (depth() == 1) key_ = std::move(key);
    }
    void string(std::string& value) override {
        if (depth() != 1) return;
        if (key_ == "error") {
            // The last "error" decides: a string refuses the list, anything else is a file.
            error_ = std::move(value);
            return;
        }
        put(hash_from_text(value), 0);
    }
    void number(const JsonNumber& value) override {
        // Integers in their range only: a fraction, an exponent or a number too large for
        // the library gives no hash (and a total of 0), for this entry alone.
        put(value.to_int64(), value.to_uint64().value_or(0));
    }
    void boolean(bool) override { put(std::nullopt, 0); }
    void null() override { put(std::nullopt, 0); }

    FileList finish() {
        if (!top_is_object()) throw Error("некорректный список файлов");  // only an object is a list
        if (error_) throw Error::server(std::move(*error_));
        FileList list;
        list.total_size = total_size_;
        // Walk the keys as sent in byte order, so that a later key replaces an earlier one
        // that became equal once its leading slashes were removed. The nodes move over
        // whole: no entry is copied. Keys without a slash arrive in order: the hint makes
        // their insertion constant time.
        while (!entries_.empty()) {
            auto node = entries_.extract(entries_.begin());
            node.key().erase(0, std::min(node.key().find_first_not_of('/'), node.key().size()));
            // A hinted insert leaves the node with us when its key is there already; the
            // later value then replaces the earlier one.
            const auto placed = list.files.insert(list.files.end(), std::move(node));
            if (node) placed->second = node.mapped();
        }
        return list;
    }

private:
    void container(bool) override { put(std::nullopt, 0); }

    void put(FileHash hash, std::uint64_t total) {
        if (depth() != 1) return;
        if (key_ == "totalSize") {
            total_size_ = total;
        } else {
            if (key_ == "error") error_.reset();
            entries_.insert_or_assign(entries_.end(), std::move(key_), hash);  // lists usually come sorted
        }
    }

    std::string key_;
    std::map<std::string, FileHash> entries_;  // by the key as sent; a repeated key keeps its last value
    std::uint64_t total_size_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

FileList parse_file_list(std::string_view text) {
    FileListReader reader;
    try {
        read_json(text, reader);
    } catch (const Error& e) {
        throw Error(e).context("некорректный список файлов");
    }
    return reader.finish();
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
