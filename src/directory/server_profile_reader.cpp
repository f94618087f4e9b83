#include "directory/server_profile.hpp"

#include "core/error.hpp"
#include "core/json_document.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kv {

namespace {

// Names the place of a fault so that a long list stays diagnosable.
[[noreturn]] void fail(std::string message, const json::json_pointer& at) {
    if (!at.empty()) message += " at " + at.to_string();
    throw Error(std::move(message));
}

[[noreturn]] void invalid_type(const json& value, std::string_view expected, const json::json_pointer& at) {
    fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected), at);
}

[[noreturn]] void invalid_value(const json& value, std::string_view expected, const json::json_pointer& at) {
    fail("invalid value: " + describe_json_value(value) + ", expected " + std::string(expected), at);
}

// Strings move out of the document: the records take over what the text's budget paid for.
std::string read_string(json& value, const json::json_pointer& at) {
    if (!value.is_string()) invalid_type(value, "a string", at);
    return std::move(value.get_ref<std::string&>());
}

bool read_bool(const json& value, const json::json_pointer& at) {
    if (!value.is_boolean()) invalid_type(value, "a boolean", at);
    return value.get<bool>();
}

// Integers are numbers without fraction or exponent; the library keeps those as its two
// integer kinds (non-negative ones as unsigned), anything else arrives as a float.
std::int64_t read_i64(const json& value, const json::json_pointer& at) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            invalid_value(value, "i64", at);
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    invalid_type(value, "i64", at);
}

std::optional<std::int64_t> read_optional_i64(const json& value, const json::json_pointer& at) {
    if (value.is_null()) return std::nullopt;
    return read_i64(value, at);
}

std::uint16_t read_u16(const json& value, const json::json_pointer& at) {
    if (!value.is_number_integer()) invalid_type(value, "u16", at);  // also true for unsigned
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint16_t>::max()) return static_cast<std::uint16_t>(number);
    } else if (value.get<std::int64_t>() == 0) {
        return 0;  // "-0"
    }
    invalid_value(value, "u16", at);
}

std::vector<std::string> read_strings(json& value, const json::json_pointer& at) {
    if (!value.is_array()) invalid_type(value, "a sequence", at);
    std::vector<std::string> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) list.push_back(read_string(value[i], at / i));
    return list;
}

using ProfileField = void (*)(ServerProfile&, json&, const json::json_pointer&);

struct KnownKey {
    std::string_view key;
    ProfileField read;
};

const std::array<KnownKey, 19>& profile_keys() {
    using P = ServerProfile;
    using Ptr = json::json_pointer;
    static const std::array<KnownKey, 19> keys = {{
        {"name", [](P& p, json& v, const Ptr& at) { p.name = read_string(v, at); }},
        {"image", [](P& p, json& v, const Ptr& at) { p.image = read_string(v, at); }},
        {"serverType", [](P& p, json& v, const Ptr& at) { p.server_type = read_string(v, at); }},
        {"version", [](P& p, json& v, const Ptr& at) { p.version = read_string(v, at); }},
        {"address", [](P& p, json& v, const Ptr& at) { p.address = read_string(v, at); }},
        {"port", [](P& p, json& v, const Ptr& at) { p.port = read_u16(v, at); }},
        {"priority", [](P& p, json& v, const Ptr& at) { p.priority = read_i64(v, at); }},
        {"mainClass", [](P& p, json& v, const Ptr& at) { p.main_class = read_string(v, at); }},
        {"tweakers", [](P& p, json& v, const Ptr& at) { p.tweakers = read_strings(v, at); }},
        {"javaPath64", [](P& p, json& v, const Ptr& at) { p.java_path64 = read_string(v, at); }},
        {"javaArchive64", [](P& p, json& v, const Ptr& at) { p.java_archive64 = read_string(v, at); }},
        {"javaPath32", [](P& p, json& v, const Ptr& at) { p.java_path32 = read_string(v, at); }},
        {"jvmArgs", [](P& p, json& v, const Ptr& at) { p.jvm_args = read_strings(v, at); }},
        {"updateVerify", [](P& p, json& v, const Ptr& at) { p.update_verify = read_strings(v, at); }},
        {"allowedDomains", [](P& p, json& v, const Ptr& at) { p.allowed_domains = read_strings(v, at); }},
        {"updateFastCheck", [](P& p, json& v, const Ptr& at) { p.update_fast_check = read_bool(v, at); }},
        {"online", [](P& p, json& v, const Ptr& at) { p.online = read_optional_i64(v, at); }},
        {"maxOnline", [](P& p, json& v, const Ptr& at) { p.max_online = read_optional_i64(v, at); }},
        {"description", [](P& p, json& v, const Ptr& at) { p.description = read_string(v, at); }},
    }};
    return keys;
}

constexpr std::array<std::string_view, 3> kInfoKeys = {"totalOnline", "totalUsers", "servers"};

// What a record takes beyond the document's values that move into it.
constexpr std::size_t kProfileCost = sizeof(ServerProfile) + 80;  // with its node in the map of servers
constexpr std::size_t kListElementCost = sizeof(std::string);      // a string's place in a list field
constexpr std::size_t kExtraMemberCost = 112;                      // a node of `extra_members`

// Reads records out of a document, consulting the keys that its objects repeated. Values move
// out of the document into the records; the records' own allocations are charged to the
// text's budget when there is one.
class Reader {
public:
    // The repeats are looked up by the place of their object, so that a long list with many
    // repeats is still read in time proportional to its size.
    Reader(std::vector<RepeatedKey>& repeats, JsonBudget* budget) : budget_(budget) {
        for (auto& repeat : repeats) repeats_[repeat.object.to_string()].push_back(&repeat);
    }

    ServersInfo info(json& value) {
        const json::json_pointer root;
        ServersInfo info;
        if (value.is_object()) {
            refuse_repeated_known(root, [](std::string_view key) {
                return std::find(kInfoKeys.begin(), kInfoKeys.end(), key) != kInfoKeys.end();
            });
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it.key() == "totalOnline") info.total_online = read_i64(*it, root / it.key());
                else if (it.key() == "totalUsers") info.total_users = read_i64(*it, root / it.key());
                else if (it.key() == "servers") info.servers = servers(*it, root / it.key());
            }
        } else if (value.is_array()) {
            if (value.size() > kInfoKeys.size())
                fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array", root);
            if (value.size() > 0) info.total_online = read_i64(value[0], root / 0);
            if (value.size() > 1) info.total_users = read_i64(value[1], root / 1);
            if (value.size() > 2) info.servers = servers(value[2], root / 2);
        } else {
            invalid_type(value, "struct ServersInfo", root);
        }
        return info;
    }

    ServerProfile profile(json& value, const json::json_pointer& at) {
        if (!value.is_object()) invalid_type(value, "struct ServerProfile", at);
        refuse_repeated_known(at, [](std::string_view key) { return find_known(key) != nullptr; });
        spend(kProfileCost);
        ServerProfile profile;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (const KnownKey* known = find_known(it.key())) {
                if (it->is_array()) spend(it->size() * kListElementCost);
                known->read(profile, *it, at / it.key());
            } else {
                spend(kExtraMemberCost + JsonBudget::heap_of(it.key()));
                profile.extra_members.emplace(it.key(), std::move(*it));
            }
        }
        return profile;
    }

private:
    static const KnownKey* find_known(std::string_view key) {
        for (const auto& known : profile_keys())
            if (known.key == key) return &known;
        return nullptr;
    }

    void spend(std::size_t bytes) {
        if (budget_) budget_->spend(bytes);
    }

    std::map<std::string, ServerProfile, std::less<>> servers(json& value, const json::json_pointer& at) {
        if (!value.is_object()) invalid_type(value, "a map", at);
        // A server given twice keeps its later profile, but the earlier one had to be readable.
        for (RepeatedKey* repeat : repeats_at(at)) profile(repeat->earlier, at / repeat->key);
        std::map<std::string, ServerProfile, std::less<>> servers;
        for (auto it = value.begin(); it != value.end(); ++it)
            servers.emplace(it.key(), profile(*it, at / it.key()));
        return servers;
    }

template <typename IsKnown>
    void refuse_repeated_known(const json::json_pointer& at, IsKnown is_known) const {
        for (const RepeatedKey* repeat : repeats_at(at))
            if (is_known(repeat->key)) fail("duplicate field `" + repeat->key + "`", at);
    }

    const std::vector<RepeatedKey*>& repeats_at(const json::json_pointer& at) const {
        static const std::vector<RepeatedKey*> none;
        if (repeats_.empty()) return none;
        const auto found = repeats_.find(at.to_string());
        return found == repeats_.end() ? none : found->second;
    }

    JsonBudget* budget_;
    std::map<std::string, std::vector<RepeatedKey*>, std::less<>> repeats_;
};

}  // namespace

ServersInfo read_servers_info(const json& value) {
    std::vector<RepeatedKey> none;
    json copy = value;
    return Reader(none, nullptr).info(copy);
}

ServerProfile read_server_profile(const json& value) {
    std::vector<RepeatedKey> none;
    json copy = value;
    return Reader(none, nullptr).profile(copy, json::json_pointer());
}

ServersInfo parse_servers_info(std::string_view text) {
    // Members of the answer other than the three known ones are skipped unread, whatever
    // their value; repeats are kept so that a known field given twice is refused.
    JsonDocument document = parse_json_document(
        text, {.repeated_keys = RepeatedKeys::record, .keep_top_member = [](std::string_view key) {
                   return std::find(kInfoKeys.begin(), kInfoKeys.end(), key) != kInfoKeys.end();
               }});
    return Reader(document.repeats, &document.budget).info(document.value);
}

}  // namespace kv
