/*
 * Builds the development server's replies. These are file lookups confined to a root folder, and
 * numbered requests for sign-in, the server list, folder file lists with XXH64 hashes, and join
 * and check. An Answer carries a code (0 for success, 1 for refusal), a text and, for files, a
 * path to send. A separately configured launcher executable is served under a fixed launcher
 * folder instead of the root. join records username and serverId pairs under a mutex, and check
 * later looks them up on the same object.
 */
#include "devserver/answers.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <xxhash.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace kv::devserver {

namespace fs = std::filesystem;

namespace {

Answer refusal(std::string text) { return {1, std::move(text), std::nullopt}; }
Answer ok(std::string text) { return {0, std::move(text), std::nullopt}; }

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Hashes the whole file in 64 KiB chunks with seed 0. The unsigned digest is returned
// reinterpreted as a signed 64-bit value, the form the file lists carry.
std::optional<std::int64_t> xxh64_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    XXH64_state_t* state = XXH64_createState();
    XXH64_reset(state, 0);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // gcount is the number of bytes actually read, so the short final chunk is hashed before
        // the failed read ends the loop.
        XXH64_update(state, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    const auto digest = XXH64_digest(state);
    XXH64_freeState(state);
    return static_cast<std::int64_t>(digest);
}

// The folder a launcher looks in for its own executable, and the one file it asks for there.
constexpr std::string_view kLauncherFolder = "launcher";
constexpr std::string_view kLauncherPrefix = "launcher/";
constexpr std::string_view kLauncherEntry = "launcher/Kestrova.exe";

// A missing key and a non-string value both give "", so callers treat them like an empty field.
std::string field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Splits "tag|text". It returns nothing when there is no bar, the bar comes first, or the part
// before it is not wholly an unsigned decimal that fits. For example, "2|Client" gives {2,
// "Client"}, while "2x|a" and "-1|a" give nothing.
std::optional<std::pair<unsigned, std::string_view>> split_tagged(std::string_view payload) {
    const auto bar = payload.find('|');
    if (bar == std::string_view::npos || bar == 0) return std::nullopt;
    unsigned tag = 0;
    auto [end, ec] = std::from_chars(payload.data(), payload.data() + bar, tag);
    if (ec != std::errc{} || end != payload.data() + bar) return std::nullopt;
    return std::pair{tag, payload.substr(bar + 1)};
}

Answers::Answers(fs::path root, fs::path servers_file, fs::path users_file, fs::path launcher_file)
    : root_(fs::weakly_canonical(root)),
      servers_file_(std::move(servers_file)),
      users_file_(std::move(users_file)),
      launcher_file_(std::move(launcher_file)) {
    // A trailing slash leaves an empty last component, which would never match in the
    // component-wise prefix test of inside_root.
    if (!root_.has_filename()) root_ = root_.parent_path();  // "dir/" -> "dir"
}

// Every component must be a plain name; after symlinks are followed the path must still lie
// under the root.
std::optional<fs::path> Answers::inside_root(std::string_view server_path) const {
    fs::path path = root_;
    std::size_t start = 0;
    while (true) {
        const auto slash = server_path.find('/', start);
        const auto part = server_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part rejects "", a leading slash, and doubled or trailing slashes.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos)
            return std::nullopt;
        path /= fs::path(std::string(part));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    // Resolves symlinks in the existing part of the path, so a link leading out of the root is
    // caught by the prefix test below.
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    // Comparing components rather than characters keeps "/rootx/a" from passing as a path under
    // "/root".
    const auto [root_end, real_it] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    if (root_end != root_.end()) return std::nullopt;
    return real;
}

Answer Answers::file(std::string_view server_path) const {
    std::error_code ec;
    // Paths under launcher/ never reach the root lookup. Only the exact entry is served, and
    // anything else there is refused.
    if (!launcher_file_.empty() && server_path.starts_with(kLauncherPrefix)) {
        if (server_path != kLauncherEntry || !fs::is_regular_file(launcher_file_, ec)) return refusal("File not found");
        return {0, {}, launcher_file_};
    }
    const auto path = inside_root(server_path);
    if (!path || !fs::is_regular_file(*path, ec)) return refusal("File not found");
    return {0, {}, *path};
}

Answer Answers::tagged(unsigned tag, std::string_view text) {
    switch (tag) {
        case 0: return sign_in(text);
        case 1: return server_list();
        case 2: return file_list(text);
        case 3: return join(text);
        case 4: return check(text);
        default: return refusal("unknown request " + std::to_string(tag));
    }
}

// Keys begin with the folder's last component, values are signed XXH64 values.
Answer Answers::file_list(std::string_view folder) const {
    // The launcher folder lists a single entry keyed by its full path, with the launcher file's
    // size as totalSize.
    if (!launcher_file_.empty() && folder == kLauncherFolder) {
        std::error_code ec;
        const auto size = fs::file_size(launcher_file_, ec);
        const auto hash = xxh64_of(launcher_file_);
        if (ec || !hash) return ok(dump_compact(json{{"error", "нет такой папки"}}));
        return ok(dump_compact(json{{std::string(kLauncherEntry), *hash}, {"totalSize", size}}));
    }
    const auto dir = inside_root(folder);
    std::error_code ec;
    // A folder that is missing or cannot be listed still answers with code 0, carrying an error
    // field instead of a refusal.
    if (!dir || !fs::is_directory(*dir, ec)) return ok(dump_compact(json{{"error", "нет такой папки"}}));
    const std::string last = fs::path(std::string(folder)).filename().string();
    json list = json::object();
    std::uint64_t total = 0;
    // An iteration error ends the walk quietly, and the list built so far is returned.
    for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        // For example, folder "java/jre8" holding bin/java.exe gives the key "jre8/bin/java.exe".
        const std::string key = last + "/" + fs::relative(it->path(), *dir).generic_string();
        const auto hash = xxh64_of(it->path());
        // An unreadable file is listed with a null hash, but its size still counts toward the
        // total.
        list[key] = hash ? json(*hash) : json(nullptr);
        total += it->file_size();
    }
    list["totalSize"] = total;
    return ok(dump_compact(list));
}

Answer Answers::server_list() const {
    if (servers_file_.empty()) return refusal("список серверов недоступен");
    auto text = read_text(servers_file_);
    if (!text) return refusal("список серверов недоступен");
    return ok(std::move(*text));
}

// Parse errors, missing fields and an unreadable user list each answer code 0 with their own text.
// The login is compared ASCII case-insensitively, the password exactly, and the first matching
// user wins.
Answer Answers::sign_in(std::string_view request) const {
    const auto req = parse_json(request);
    if (!req || !req->is_object()) return ok("AUTH_PARSE_ERROR");
    const std::string login = field(*req, "login");
    const std::string password = field(*req, "password");
    if (login.empty() || password.empty()) return ok("AUTH_INVALID_DATA");
    // The users file is read again on every request.
    const auto users = users_file_.empty() ? std::nullopt : read_text(users_file_);
    const auto list = users ? parse_json(*users) : std::nullopt;
    if (!list || !list->is_array()) return ok("AUTH_INTERNAL_ERROR");
    for (const auto& user : *list) {
        if (!user.is_object()) continue;
        if (ascii_iequals(field(user, "login"), login) && field(user, "password") == password)
            return ok("OK:" + field(user, "name") + ":" + field(user, "token"));
    }
    return ok("WRONG_PASSWORD");
}

Answer Answers::join(std::string_view request) {
    const auto req = parse_json(request);
    if (!req || !req->is_object()) return ok("NO");
    const std::string name = field(*req, "username");
    const std::string token = field(*req, "accessToken");
    const auto users = users_file_.empty() ? std::nullopt : read_text(users_file_);
    const auto list = users ? parse_json(*users) : std::nullopt;
    // An empty token is refused before the loop, so users without a token cannot match on it.
    if (!list || !list->is_array() || token.empty()) return ok("NO");
    for (const auto& user : *list) {
        if (user.is_object() && field(user, "name") == name && field(user, "token") == token) {
            std::lock_guard lock(joined_mutex_);
            joined_.emplace(name, field(*req, "serverId"));
            return ok("YES");
        }
    }
    return ok("NO");
}

Answer Answers::check(std::string_view request) {
    const auto req = parse_json(request);
    if (!req || !req->is_object()) return ok("NO");
    std::lock_guard lock(joined_mutex_);
    // check does not remove the pair, so later checks for it keep answering YES.
    return ok(joined_.contains({field(*req, "username"), field(*req, "serverId")}) ? "YES" : "NO");
}

}  // namespace kv::devserver
