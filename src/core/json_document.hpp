#pragma once
// JSON values built from texts that come from outside the process, within bounds.
//
// A value made of many tiny containers takes dozens of times its text in memory, and a deep
// one runs the library's recursive operations (comparison, output) out of stack. So the
// builder refuses values nested deeper than a limit and charges everything it keeps to a
// budget proportional to the text; the records that a reader then makes from the value
// spend from the same budget. It can also skip members of the top object unread, at any
// depth, and remember or refuse keys that an object repeats: the plain parser keeps the
// last of two equal keys without a word, while record readers must see a known field given
// twice, and the value that a later one replaced.

#include "core/json.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Deeper nesting of kept values is refused.
inline constexpr std::size_t kJsonNestingLimit = 128;

// The heap that what is kept from a text of `text_size` bytes may take: four times the text
// and 16 MiB.
std::size_t json_memory_budget(std::size_t text_size);

// Heap bytes still to be spent on what is kept from one text. Costs are estimates of the
// allocations (with the allocator's own overhead) that a kept piece makes.
class JsonBudget {
public:
    explicit JsonBudget(std::size_t text_size) : limit_(json_memory_budget(text_size)) {}

    // Throws kv::Error, spending nothing, when the text would take more than its budget.
    void spend(std::size_t bytes);
    void refund(std::size_t bytes) { spent_ -= std::min(bytes, spent_); }

    // The heap of a string beyond its own object (short strings live inside it).
    static std::size_t heap_of(std::string_view text) { return text.size() > 15 ? text.size() + 32 : 0; }

private:
    std::size_t limit_;
    std::size_t spent_ = 0;
};

struct RepeatedKey {
    json::json_pointer object;  // where the object that repeated the key sits in the document
    std::string key;
    json earlier;               // the value that the later occurrence replaced
};

enum class RepeatedKeys {
    keep_last,  // the later value replaces the earlier one
    record,     // ... and the earlier one is kept in `repeats`
    refuse,     // kv::Error "duplicate field `KEY`"
};

struct JsonDocumentRules {
    std::size_t nesting_limit = kJsonNestingLimit;
    RepeatedKeys repeated_keys = RepeatedKeys::keep_last;
    // When set, members of a top-level object whose key it declines are skipped: read but
    // not built, at any depth and with numbers of any size. Repeated keys among and inside
    // them count only where repeats are refused.
    std::function<bool(std::string_view key)> keep_top_member = nullptr;
};

struct JsonDocument {
    json value;
    std::vector<RepeatedKey> repeats;  // in the order the repeats were met
    JsonBudget budget;                 // what is left of the text's budget
};

// Parses a whole text as one JSON value (see json_reader.hpp for the grammar). Throws
// kv::Error with the reader's message; also for a number too large for a double
// ("number out of range"), a value nested too deep ("recursion limit exceeded") or one
// over the budget.
JsonDocument parse_json_document(std::string_view text, const JsonDocumentRules& rules = {});

}  // namespace kv
