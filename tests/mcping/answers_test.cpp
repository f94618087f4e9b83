/*
 * Table-driven unit tests for the pure pieces of the status ping: VarInt encoding, the request
 * bytes of the current form, the rules that decide whether a target is pinged and whether a
 * version only speaks the legacy form, the JSON status parser, the UTF-16 decoder and the legacy
 * field parser. Each test walks an array of input and expected pairs and streams the input into
 * the failure message, so a failing row can be told apart. No network or shared state is involved.
 */
#include "mcping/answers.hpp"
#include "mcping/ping.hpp"
#include "mcping/varint.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace {

using kv::PlayerCounts;
using Counts = std::optional<PlayerCounts>;
using namespace std::string_literals;

// Each output byte carries seven bits, low group first, with the top bit set while more follow:
// 300 is 0x12C, so its low seven bits 0x2C plus the continuation bit give 0xAC, then 300 >> 7 = 2
// gives 0x02. A full 32-bit value takes five bytes, the last holding the top four bits (0x0F when
// all are set).
TEST(VarInt, WritesSevenBitGroupsLeastSignificantFirst) {
    const std::array<std::pair<std::uint32_t, std::string>, 7> cases{{
        {0, "\x00"s},
        {1, "\x01"s},
        {127, "\x7F"s},
        {128, "\x80\x01"s},
        {300, "\xAC\x02"s},
        {0x7FFFFFFF, "\xFF\xFF\xFF\xFF\x07"s},
        {static_cast<std::uint32_t>(-1), "\xFF\xFF\xFF\xFF\x0F"s},
    }};
    for (const auto& [value, bytes] : cases) {
        // Starting from a non-empty string checks that write_varint appends to out rather than
        // replacing it.
        std::string out = "x";
        kv::write_varint(value, out);
        EXPECT_EQ(out, "x" + bytes) << value;
    }
}

TEST(StatusRequest, HandshakeThenStatusRequestInOneBuffer) {
    // The handshake body is 1 (id) + 5 (protocol -1 as a five-byte VarInt) + 1 + 5
    // (length-prefixed address) + 2 (port high byte first, 0x63 * 256 + 0xDD = 25565) + 1 = 15
    // bytes, and the status request follows as length 1, id 0.
    const std::string want = "\x0F"s                 // handshake length: 15 bytes
                             "\x00"s                 // packet id
                             "\xFF\xFF\xFF\xFF\x0F"s // protocol -1
                             "\x05"s "mc.io"         // address
                             "\x63\xDD"s             // port 25565
                             "\x01"s                 // next state: status
                             "\x01\x00"s;            // status request
    EXPECT_EQ(kv::status_request_bytes("mc.io", 25565), want);
}

TEST(PingRules, LoopbackEmptyAndPortZeroAreNotPinged) {
    // A "127." prefix is enough to skip, as "127.anything" shows, and port 0 is skipped whatever
    // the address.
    const std::array<std::tuple<std::string_view, std::uint16_t, bool>, 9> cases{{
        {"", 25565, true},
        {"localhost", 25565, true},
        {"::1", 25565, true},
        {"127.0.0.1", 25565, true},
        {"127.anything", 25565, true},
        {"mc.example", 0, true},
        {"LOCALHOST", 25565, false},   // taken exactly as stored: no case folding
        {" 127.0.0.1", 25565, false},  // and no trimming
        {"mc.example", 25565, false},
    }};
    for (const auto& [address, port, skipped] : cases)
        EXPECT_EQ(kv::is_ping_skipped(address, port), skipped) << '"' << address << "\" " << port;
}

// The rows show a version counts as legacy-only when it starts with major 1 (a plus sign or
// leading zeros allowed) and no minor of 7 or more can be read: a missing, non-numeric or
// overflowing minor counts as old, while a leading letter or empty text does not.
TEST(PingRules, OnlyVersionsBelowOneSevenAreLegacyOnly) {
    const std::array<std::pair<std::string_view, bool>, 14> cases{{
        {"1.6.4", true},
        {"1.5", true},
        {"1", true},
        {"1.x", true},
        {"+1.2", true},
        {"01.06", true},
        {"1.", true},
        {"1.7.10", false},
        {"1.12.2", false},
        {"1.20.1", false},
        {"2.0", false},
        {"b1.7.3", false},
        {"", false},
        {"1.99999999999", true},  // too large for 32 bits: unreadable
    }};
    for (const auto& [version, legacy] : cases) EXPECT_EQ(kv::is_legacy_only(version), legacy) << version;
}

// online must be a JSON integer within int64 or the whole answer is rejected; max falls back to 0
// when absent, a string, fractional or one past INT64_MAX, yet a negative max is kept as given.
TEST(StatusAnswer, OnlineMustBeAnIntegerMaxFallsBackToZero) {
    const std::array<std::pair<std::string_view, Counts>, 13> cases{{
        {R"({"players":{"online":12,"max":100}})", PlayerCounts{12, 100}},
        {R"({"players":{"online":12}})", PlayerCounts{12, 0}},
        {R"({"players":{"online":12,"max":"100"}})", PlayerCounts{12, 0}},
        {R"({"players":{"online":12,"max":-1}})", PlayerCounts{12, -1}},
        {R"({"players":{"online":12,"max":1.5}})", PlayerCounts{12, 0}},
        {R"({"players":{"online":12,"max":9223372036854775808}})", PlayerCounts{12, 0}},
        {R"({"players":{"online":9223372036854775807}})", PlayerCounts{9223372036854775807, 0}},
        {R"({"players":{"online":12.0,"max":100}})", std::nullopt},
        {R"({"players":{"online":"12"}})", std::nullopt},
        {R"({"players":{"online":9223372036854775808}})", std::nullopt},
        {R"({"players":[12]})", std::nullopt},
        {R"({"version":{"name":"1.20.1"}})", std::nullopt},
        {"not json", std::nullopt},
    }};
    for (const auto& [text, want] : cases) EXPECT_EQ(kv::status_counts(text), want) << text;
}

// Numbers out of the library's range follow the rule of their place; elsewhere they are
// plain JSON. A byte-order mark makes the text not JSON.
TEST(StatusAnswer, OutOfRangeNumbersAndMarks) {
    // Beyond range handling, the rows fix that a repeated online key keeps its last value while a
    // repeated players key rejects the answer, that ten thousand nesting levels still parse, and
    // that text after the object rejects it.
    const std::array<std::pair<std::string, Counts>, 9> cases{{
        {R"({"players":{"online":12,"max":1e400}})", PlayerCounts{12, 0}},
        {R"({"players":{"online":12,"max":-)" + std::string(400, '9') + "}}", PlayerCounts{12, 0}},
        {R"({"players":{"online":1e400,"max":5}})", std::nullopt},
        {R"({"description":{"extra":[1e400,-1e400]},"players":{"online":3,"max":4}})", PlayerCounts{3, 4}},
        {R"({"players":{"online":1,"online":2,"max":3}})", PlayerCounts{2, 3}},
        {R"({"players":{"online":1},"players":{"max":3}})", std::nullopt},
        {R"({"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + R"(,"players":{"online":1}})",
         PlayerCounts{1, 0}},
        {"\xEF\xBB\xBF" R"({"players":{"online":12,"max":100}})", std::nullopt},
        {R"({"players":{"online":12,"max":100}} x)", std::nullopt},
    }};
    for (const auto& [text, want] : cases) EXPECT_EQ(kv::status_counts(text), want) << text.substr(0, 80);
}

// Input is UTF-16 with the high byte first: 0x041F becomes П, a NUL unit stays a NUL byte, D83D
// DE00 join to U+1F600, and a surrogate without its partner becomes U+FFFD while the following
// unit is still decoded.
TEST(LegacyAnswer, Utf16WithUnpairedSurrogatesReplaced) {
    const std::array<std::pair<std::string, std::string>, 5> cases{{
        {"\x00\x41\x04\x1F"s, "AП"},
        {"\x00\xA7\x00\x00"s, "\u00A7\0"s},
        {"\xD8\x3D\xDE\x00"s, "\U0001F600"},  // surrogate pair
        {"\xD8\x3D\x00\x41"s, "\uFFFDA"},     // high surrogate without its low half
        {"\xDE\x00"s, "\uFFFD"},              // lone low surrogate
    }};
    for (const auto& [bytes, want] : cases) EXPECT_EQ(kv::utf16be_to_utf8(bytes), want);
}

// In the NUL layout online is the fifth field and max the sixth; otherwise the text is split on §,
// the last two pieces being online and max, as "a§b§5§6" giving 5 and 6 shows. In both, an
// unreadable or missing online rejects the answer, an absent or unreadable max becomes 0, and
// counts may carry a sign and spaces.
TEST(LegacyAnswer, FieldsOfBothLayouts) {
    const std::array<std::pair<std::string, Counts>, 13> cases{{
        {"\u00A71\0" "127\0" "1.6.4\0" "A server\0" "3\0" "20"s, PlayerCounts{3, 20}},
        {"\u00A71\0" "127\0" "1.6.4\0" "A server\0" "3"s, PlayerCounts{3, 0}},
        {"\u00A71\0" "127\0" "1.6.4\0" "A server"s, std::nullopt},
        {"A server\u00A73\u00A720", PlayerCounts{3, 20}},
        {"\u00A7", std::nullopt},
        {"no section sign", std::nullopt},
        {"desc\u00A7 7 \u00A7+7", PlayerCounts{7, 7}},
        {"desc\u00A77a\u00A720", std::nullopt},
        {"desc\u00A77\u00A77a", PlayerCounts{7, 0}},
        {"desc\u00A7-2\u00A7", PlayerCounts{-2, 0}},
        {"a\u00A7b\u00A75\u00A76", PlayerCounts{5, 6}},
        {"desc\u00A79223372036854775808\u00A71", std::nullopt},
        {"desc\u00A7+\u00A71", std::nullopt},
    }};
    for (const auto& [text, want] : cases) EXPECT_EQ(kv::legacy_counts(text), want) << text;
}

TEST(LegacyAnswer, CountsAreSigned64BitDecimals) {
    EXPECT_EQ(kv::parse_count("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // Trimming covers the UTF-8 no-break space U+00A0 and tab as well as plain spaces, while hex,
    // doubled signs and empty text are refused.
    EXPECT_EQ(kv::parse_count("\u00A0 42\t"), 42);
    EXPECT_EQ(kv::parse_count("0x10"), std::nullopt);
    EXPECT_EQ(kv::parse_count("+-1"), std::nullopt);
    EXPECT_EQ(kv::parse_count(""), std::nullopt);
}

}  // namespace
