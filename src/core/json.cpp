/*
 * Three helpers over nlohmann::json: compact output that replaces invalid UTF-8, a short
 * description of a value's kind for error texts, and parsing that turns the bounded document
 * builder's kv::Error into an empty optional.
 */
#include "core/json.hpp"

#include "core/error.hpp"
#include "core/json_document.hpp"

namespace kv {

std::string dump_compact(const json& value) {
    // Indent -1 gives one line; false keeps non-ASCII as raw UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + dump_compact(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::optional<json> parse_json(std::string_view text) {
    try {
        // Only kv::Error is caught; the default rules keep the last of repeated keys.
        return std::move(parse_json_document(text).value);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace kv
