#pragma once
// A JSON text read into one value while remembering every key that an object repeated.
//
// The plain parser keeps the last of two equal keys without a word. Record readers need
// more: a known field given twice is an error, and a value that a later one replaced must
// still have been readable. So the earlier values are kept beside the document.

#include "core/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RepeatedKey {
    json::json_pointer object;  // where the object that repeated the key sits in the document
    std::string key;
    json earlier;               // the value that the later occurrence replaced
};

struct JsonDocument {
    json value;
    std::vector<RepeatedKey> repeats;  // in the order the repeats were met
};

// Deeper nesting is refused: the readers and the JSON library work on values recursively.
inline constexpr std::size_t kJsonNestingLimit = 128;

// Parses a whole text as one JSON value (white space around it allowed, anything else after
// it refused, no byte-order mark). Throws kv::Error with the parser's message.
JsonDocument parse_json_document(std::string_view text, std::size_t nesting_limit = kJsonNestingLimit);

}  // namespace kv
