#pragma once
// JSON helpers. `kv::json` keeps object keys in byte order (what run-time objects need);
// `kv::ordered_json` keeps insertion order (fixed-layout records such as the configuration file).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Serialises compactly with non-ASCII text written as plain UTF-8; invalid UTF-8 in strings
// is replaced by U+FFFD instead of throwing.
std::string dump_compact(const json& value);

// What a value is, in the words of the readers' error texts: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const json& value);

// Parses a whole text as one JSON value within the bounds of json_document.hpp (nesting,
// memory); none when the text is not JSON or oversteps them.
std::optional<json> parse_json(std::string_view text);

}  // namespace kv
