#pragma once
// The text of "launcher.json": the strict reader and the exact writer of `Config`.
//
// The reader accepts each record as a JSON object (unknown keys skipped, missing keys
// defaulted where the record allows it) or as an array of its fields in declaration order.
// Any error rejects the whole value: there is never a partial record.

#include "config/config.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>

namespace kv {

// Parses a whole file text. Throws kv::Error on anything the reader refuses: malformed
// JSON, a byte-order mark, text after the value, a key twice in one object, wrong types
// or ranges.
Config parse_config(std::string_view text);

// The record readers on an already parsed value; they throw kv::Error whose text names
// what was expected ("struct Config", "struct Settings", ...).
Config read_config(const json& value);
Settings read_settings(const json& value);

// The exact file text: two-space indentation, UTF-8 as it is, no final newline.
std::string serialize_config(const Config& config);

// The settings as the pages read them: "ram", "dir", "fullscreen", "debug", "redownload".
json serialize_settings(const Settings& settings);

}  // namespace kv
