// The reader of outside JSON texts and the value builder on top of it.

#include "core/error.hpp"
#include "core/json_document.hpp"
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kv {
namespace {

// Returns Error::display() of the refusal, or "(accepted)", so both outcomes compare as strings.
// Only kv::Error is caught, so any other exception fails the test.
std::string error_of(std::string_view text, const JsonDocumentRules& rules = {}) {
    try {
        parse_json_document(text, rules);
    } catch (const Error& e) {
        return e.display();
    }
    return "(accepted)";
}

// The grammar is the library's own: both accept and refuse the same texts (numbers within the
// library's range; those beyond it are the callers' to judge), but for the byte-order mark,
// which the library skips and the reader refuses.
TEST(JsonReader, AcceptsWhatTheLibraryAccepts) {
    const std::string texts[] = {
        // accepted
        "0", "-0", "12", "-12", "1.5", "-0.0e-0", "1E+2", "1e-400", "123456789012345678901234567890",
        "true", "false", "null", "\"\"", " \t\r\n[] ", "{}", "[1,[2,{}],{\"a\":[]}]",
        R"({"a":1,"a":2})", R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u041e\ud83d\ude00\u0000")",
        "\"\xD0\x9E\xF0\x9F\x98\x80\"", "\"\x7F\"",
        // refused
        "", " ", "{} {}", "{}x", "[1,]", "{\"a\":1,}", "[,1]", "{,}", "{\"a\"}", "{\"a\" 1}",
        "{1:2}", "{'a':1}", "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[1e+]", "[0x10]", "[NaN]",
        "[Infinity]", "[tru]", "[nul]", "[True]", "/*c*/[]", "[] //c", "\f[]", "[\"\\x\"]", "[\"\\u12\"]",
        "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\n\"]", "[\"\t\"]", "[\"abc]", "[\"\xFF\"]",
        "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xE2\x82\"]", "[", "]", "{\"a\":",
        "[1 2]", "{\"a\":1 \"b\":2}", "\xC3\xA9",
    };
    for (const std::string& text : texts) {
        // json::accept judges each text without throwing. error_of runs a second time only to
        // print its message.
        const bool library = json::accept(text);
        EXPECT_EQ(error_of(text) == "(accepted)", library) << '"' << text << "\" gave: " << error_of(text);
    }
}

TEST(JsonReader, ErrorsNameLineAndColumn) {
    EXPECT_EQ(error_of("[1,\n  2,\n  x]"), "parse error at line 3, column 3: unexpected 'x'; expected a value");
    EXPECT_EQ(error_of("{\"a\":1"), "parse error at line 1, column 7: unexpected end of input; expected ',' or '}'");
    EXPECT_EQ(error_of("\xEF\xBB\xBF{}"), "parse error at line 1, column 1: a byte-order mark is not allowed");
    // Control bytes are shown in hex. This one is the fourth byte, after "{} ".
    EXPECT_EQ(error_of("{} \x01"), "parse error at line 1, column 4: unexpected byte 0x01; expected end of input");
}

// The is_integer column marks texts with no fraction or exponent. Each converter returns nullopt
// when the value does not fit its type.
TEST(JsonReader, NumbersKeepTheirTextAndConvertByRange) {
    struct Case {
        std::string text;
        bool integer;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        std::optional<double> f64;
    };
    // "-0" fits int64 but not uint64, and the double keeps the sign. INT64_MAX + 1 fits only
    // uint64, and 2^64 fits only double. Overflow gives nullopt, but underflow rounds to a signed
    // zero. The exponent that counts is the one in effect: "0." with 400 zeros, "1e800", is 1e399
    // and overflows, while 1 followed by 400 zeros, "e-800", is 1e-400 and becomes 0.0.
    const Case cases[] = {
        {"0", true, 0, 0u, 0.0},
        {"-0", true, 0, std::nullopt, -0.0},
        {"9223372036854775807", true, INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
        {"9223372036854775808", true, std::nullopt, 9223372036854775808u, 9223372036854775808.0},
        {"-9223372036854775808", true, INT64_MIN, std::nullopt, -9223372036854775808.0},
        {"18446744073709551616", true, std::nullopt, std::nullopt, 18446744073709551616.0},
        {"1.0", false, std::nullopt, std::nullopt, 1.0},
        {"1e3", false, std::nullopt, std::nullopt, 1000.0},
        {"1e400", false, std::nullopt, std::nullopt, std::nullopt},
        {"-1E+400", false, std::nullopt, std::nullopt, std::nullopt},
        {"0.000001e-400", false, std::nullopt, std::nullopt, 0.0},
        {"-1e-400", false, std::nullopt, std::nullopt, -0.0},
        {"100000000000000000000e-10", false, std::nullopt, std::nullopt, 1e10},
        {std::string(400, '9'), true, std::nullopt, std::nullopt, std::nullopt},
        {"0." + std::string(400, '0') + "1e800", false, std::nullopt, std::nullopt, std::nullopt},
        {"1" + std::string(400, '0') + "e-800", false, std::nullopt, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        const JsonNumber number(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number.is_integer(), c.integer);
        EXPECT_EQ(number.to_int64(), c.i64);
        EXPECT_EQ(number.to_uint64(), c.u64);
        ASSERT_EQ(number.to_double().has_value(), c.f64.has_value());
        if (c.f64) {
            EXPECT_EQ(*number.to_double(), *c.f64);
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
            EXPECT_EQ(std::signbit(*number.to_double()), std::signbit(*c.f64));
        }
    }
}

// Built values equal what the library builds from the same text, number kinds included.
TEST(JsonDocumentBuilder, BuildsWhatTheLibraryBuilds) {
    // Covers a repeated key, negative zero, the largest unsigned integer and the value just above
    // it, a surrogate pair, and underflow.
    const std::string texts[] = {
        R"({"b":[1,-1,-0,1.5,18446744073709551615,18446744073709551616,"x",true,null],"a":{"c":{}},"a":[]})",
        R"([[[]],{"k":"\u00e9\ud83d\ude00"},-9223372036854775808,1e-400])",
        "\"text\"", "7",
    };
    for (const std::string& text : texts) {
        const json built = parse_json_document(text).value;
        const json expected = json::parse(text);
        EXPECT_EQ(built, expected) << text;
        EXPECT_EQ(built.dump(), expected.dump()) << text;  // same number kinds, same key order
    }
}

TEST(JsonDocumentBuilder, NestingLimitAndNumbersBeyondTheLibrary) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A depth of exactly kJsonNestingLimit is accepted and one more level is refused.
    // rules.nesting_limit overrides the default limit.
    EXPECT_EQ(error_of(nested(kJsonNestingLimit)), "(accepted)");
    EXPECT_EQ(error_of(nested(kJsonNestingLimit + 1)), "recursion limit exceeded");
    EXPECT_EQ(error_of(nested(5), {.nesting_limit = 4}), "recursion limit exceeded");
    EXPECT_EQ(error_of("[1e400]"), "number out of range: 1e400");
    // A long number is cut to its first 32 characters plus "..." in the message.
    EXPECT_EQ(error_of(std::string(400, '9')), "number out of range: " + std::string(32, '9') + "...");
}

TEST(JsonDocumentBuilder, RepeatedKeysAreKeptRecordedOrRefused) {
    const std::string text = R"({"a":{"x":1,"x":[2]},"b":[{"y":3,"y":4}]})";
    // By default the value matches json::parse of the same text, and no repeats are listed.
    EXPECT_EQ(parse_json_document(text).value, json::parse(text));
    EXPECT_TRUE(parse_json_document(text).repeats.empty());

    // Record mode builds the same value but lists each repeat in order. Each entry gives a JSON
    // pointer to the object, the key, and in earlier the value that was replaced (1 for "x", 3 for
    // "y").
    const JsonDocument recorded = parse_json_document(text, {.repeated_keys = RepeatedKeys::record});
    EXPECT_EQ(recorded.value, json::parse(text));
    ASSERT_EQ(recorded.repeats.size(), 2u);
    EXPECT_EQ(recorded.repeats[0].object.to_string(), "/a");
    EXPECT_EQ(recorded.repeats[0].key, "x");
    EXPECT_EQ(recorded.repeats[0].earlier, 1);
    EXPECT_EQ(recorded.repeats[1].object.to_string(), "/b/0");
    EXPECT_EQ(recorded.repeats[1].earlier, 3);

    // Refuse mode stops at the first repeat, the "x" inside "/a".
    EXPECT_EQ(error_of(text, {.repeated_keys = RepeatedKeys::refuse}), "duplicate field `x`");
}

// Declined members of the top object are skipped unread: no nesting limit, no number rule;
// their repeats count only where repeats are refused.
TEST(JsonDocumentBuilder, DeclinedTopMembersAreSkipped) {
    // keep_top_member picks which members of the top object are built. The others are only
    // scanned.
    const auto keep = [](std::string_view key) { return key == "keep"; };
    const JsonDocumentRules rules{.nesting_limit = 4, .repeated_keys = RepeatedKeys::record, .keep_top_member = keep};
    // A 1000-deep array holding an out-of-range number. Either would be refused if the member were
    // built.
    const std::string deep = std::string(1000, '[') + "1e400" + std::string(1000, ']');
    const JsonDocument document =
        parse_json_document(R"({"skip":)" + deep + R"(,"keep":{"a":[1]},"skip":{"b":1e400},"x":"y"})", rules);
    EXPECT_EQ(document.value, json::parse(R"({"keep":{"a":[1]}})"));
    EXPECT_TRUE(document.repeats.empty());
    const JsonDocumentRules refusing{.nesting_limit = 4, .repeated_keys = RepeatedKeys::refuse, .keep_top_member = keep};
    EXPECT_EQ(error_of(R"({"skip":1,"skip":2})", refusing), "duplicate field `skip`");
    // In refuse mode, repeats inside skipped values are found at any depth. The same key in
    // separate objects is not a repeat.
    EXPECT_EQ(error_of(R"({"skip":[{"a":{"b":1,"b":2}}]})", refusing), "duplicate field `b`");
    EXPECT_EQ(error_of(R"({"skip":[{"a":1},{"a":1,"b":{"a":1}}]})", refusing), "(accepted)");
    // Only the top object's members are judged; the skipped text must still be JSON.
    EXPECT_EQ(parse_json_document(R"([{"skip":1}])", rules).value, json::parse(R"([{"skip":1}])"));
    EXPECT_NE(error_of(R"({"skip":[1,]})", rules).find("parse error"), std::string::npos);
}

TEST(JsonDocumentBuilder, MemoryBudgetGrowsWithTheText) {
    // The budget is 4 bytes per byte of text plus 16 MiB: 0 gives 16 MiB and 1000 gives 4000 bytes
    // more.
    EXPECT_EQ(json_memory_budget(0), std::size_t{16} << 20);
    EXPECT_EQ(json_memory_budget(1000), 4000 + (std::size_t{16} << 20));
    JsonBudget budget(0);
    // Spending exactly the budget succeeds, and one more byte throws kv::Error. refund returns
    // bytes so they can be spent again.
    budget.spend(json_memory_budget(0));
    EXPECT_THROW(budget.spend(1), Error);
    budget.refund(10);
    EXPECT_NO_THROW(budget.spend(10));
}

}  // namespace
}  // namespace kv
