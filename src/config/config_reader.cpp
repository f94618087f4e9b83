/*
 * Turns JSON text into a Config. parse_config parses with the shared document reader, keeping only
 * the top-level members whose keys appear in config_fields, and then read_config fills a
 * default_config() through read_record. Each record is accepted either as an object, read by key,
 * or as an array, read by position in table order. Preset and Account have their own readers, with
 * fields that must be present. A wrong type, length or value throws kv::Error with a text naming
 * what was found and what was expected.
 */
#include "config/config_format.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_document.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kv {

namespace {

[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
    throw Error("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

[[noreturn]] void invalid_length(std::size_t length, std::string_view expected) {
    throw Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

[[noreturn]] void missing_field(std::string_view key) {
    throw Error("missing field `" + std::string(key) + "`");
}

// Only the upper bound is checked here. Callers that need a minimum test it first, so an array of
// `fields` elements or fewer passes.
void check_length(const json& array, std::size_t fields) {
    if (array.size() > fields) invalid_length(array.size(), "fewer elements in array");
}

std::string read_string(const json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

// JSON null means the value is absent; any other non-string is refused as a string would be.
std::optional<std::string> read_optional_string(const json& value) {
    if (value.is_null()) return std::nullopt;
    return read_string(value);
}

bool read_bool(const json& value) {
    if (!value.is_boolean()) invalid_type(value, "a boolean");
    return value.get<bool>();
}

// Integers only: a fraction, a negative number (also "-0") or one above the range is refused.
template <typename T>
T read_unsigned(const json& value, std::string_view type_name) {
    // A non-negative integer that fits T is returned. For example, 70000 read as u16 exceeds 65535
    // and falls through to the integer check below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
    }
    // Integers that reach here are negative or too large, so they get an "invalid value" error
    // naming the type. Floats, strings and other values fall to invalid_type.
    if (value.is_number_integer())
        throw Error("invalid value: " + describe_json_value(value) + ", expected " + std::string(type_name));
    invalid_type(value, type_name);
}

template <typename T>
std::vector<T> read_list(const json& value, T (*read_element)(const json&)) {
    if (!value.is_array()) invalid_type(value, "a sequence");
    std::vector<T> list;
    list.reserve(value.size());
    // The first element that fails throws out of the loop, so no partial list is returned.
    for (const auto& element : value) list.push_back(read_element(element));
    return list;
}

Preset read_preset(const json& value) {
    Preset preset;
    if (value.is_object()) {
        bool has_name = false, has_addr = false;
        // Keys other than name and addr are ignored. Both required keys must appear, in any order.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "name") preset.name = read_string(*it), has_name = true;
            else if (it.key() == "addr") preset.addr = read_string(*it), has_addr = true;
        }
        if (!has_name) missing_field("name");
        if (!has_addr) missing_field("addr");
    } else if (value.is_array()) {
        // Exactly two elements are needed. One element gives "invalid length 1, expected struct
        // Preset with 2 elements"; three give "invalid length 3, expected fewer elements in
        // array".
        if (value.size() < 2) invalid_length(value.size(), "struct Preset with 2 elements");
        check_length(value, 2);
        preset.name = read_string(value[0]);
        preset.addr = read_string(value[1]);
    } else {
        invalid_type(value, "struct Preset");
    }
    return preset;
}

Account read_account(const json& value) {
    Account account;
    if (value.is_object()) {
        bool has_name = false, has_token = false;
        // Only name and token are required. Login and password stay at Account's defaults when
        // they are absent, and become none when they are null.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "name") account.name = read_string(*it), has_name = true;
            else if (it.key() == "token") account.token = read_string(*it), has_token = true;
            else if (it.key() == "login") account.login = read_optional_string(*it);
            else if (it.key() == "password") account.password = read_optional_string(*it);
        }
        if (!has_name) missing_field("name");
        if (!has_token) missing_field("token");
    } else if (value.is_array()) {
        // Takes two to four elements: name and token by position, then login and password when
        // present. One element gives "invalid length 1, expected struct Account with 4 elements".
        if (value.size() < 2) invalid_length(value.size(), "struct Account with 4 elements");
        check_length(value, 4);
        account.name = read_string(value[0]);
        account.token = read_string(value[1]);
        if (value.size() > 2) account.login = read_optional_string(value[2]);
        if (value.size() > 3) account.password = read_optional_string(value[3]);
    } else {
        invalid_type(value, "struct Account");
    }
    return account;
}

// The fields of a record in declaration order; `read_config` and `read_settings` use the
// same table for the object form (by key) and the array form (by position).
template <typename Record>
struct Field {
    std::string_view key;
    std::function<void(Record&, const json&)> read;
};

// Starts from the given record, so any field the value leaves out keeps its initial value
// (Settings{} or default_config()). In the array form element i goes to fields[i]: a three-element
// Config array sets server, presets and host and keeps the default port.
template <typename Record>
Record read_record(const json& value, Record record, const std::vector<Field<Record>>& fields,
                   std::string_view type_name) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (const auto& field : fields) {
                // The first field with a matching key wins; keys without a field are skipped.
                if (field.key == it.key()) {
                    field.read(record, *it);
                    break;
                }
            }
        }
    } else if (value.is_array()) {
        // This check must come before the loop, because it guarantees that every index is inside
        // the table and fields[i] is never read past its end.
        check_length(value, fields.size());
        for (std::size_t i = 0; i < value.size(); ++i) fields[i].read(record, value[i]);
    } else {
        invalid_type(value, type_name);
    }
    return record;
}

// The order of this table is the order of the array form. Reordering entries changes how
// array-form values are read.
const std::vector<Field<Settings>>& settings_fields() {
    static const std::vector<Field<Settings>> fields = {
        {"ram", [](Settings& s, const json& v) { s.ram = read_unsigned<std::uint32_t>(v, "u32"); }},
        {"dir", [](Settings& s, const json& v) { s.dir = read_string(v); }},
        {"fullscreen", [](Settings& s, const json& v) { s.fullscreen = read_bool(v); }},
        {"debug", [](Settings& s, const json& v) { s.debug = read_bool(v); }},
        {"redownload", [](Settings& s, const json& v) { s.redownload = read_bool(v); }},
    };
    return fields;
}

// Built once on first use. parse_config also consults this table to decide which top-level members
// are kept, so a key added here is both kept and read.
const std::vector<Field<Config>>& config_fields() {
    static const std::vector<Field<Config>> fields = {
        {"server", [](Config& c, const json& v) { c.server = read_string(v); }},
        {"presets", [](Config& c, const json& v) { c.presets = read_list(v, read_preset); }},
        {"host", [](Config& c, const json& v) { c.host = read_string(v); }},
        {"port", [](Config& c, const json& v) { c.port = read_unsigned<std::uint16_t>(v, "u16"); }},
        {"settings", [](Config& c, const json& v) { c.settings = read_settings(v); }},
        {"accounts", [](Config& c, const json& v) { c.accounts = read_list(v, read_account); }},
        {"current", [](Config& c, const json& v) { c.current = read_optional_string(v); }},
    };
    return fields;
}

}  // namespace

Settings read_settings(const json& value) {
    return read_record(value, Settings{}, settings_fields(), "struct Settings");
}

Config read_config(const json& value) {
    // Unlike read_settings, missing members fall back to default_config() rather than to a
    // value-initialised record.
    return read_record(value, default_config(), config_fields(), "struct Config");
}

Config parse_config(std::string_view text) {
    // Unknown members of the file's object are skipped unread, whatever their depth; the
    // rest is held within the shared reader's memory budget. A key given twice in one object
    // is refused.
    const JsonDocument document = parse_json_document(
        text, {.nesting_limit = std::numeric_limits<std::size_t>::max(),
               .repeated_keys = RepeatedKeys::refuse,
               .keep_top_member = [](std::string_view key) {
                   const auto& fields = config_fields();
                   return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.key == key; });
               }});
    return read_config(document.value);
}

}  // namespace kv
