#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>
#include <utility>

namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    const std::array<std::pair<std::string_view, std::string_view>, 8> cases{{
        {"  C:\\games  ", "C:\\games"},
        {"\t\r\n x \v\f", "x"},
        {"\u00A0\u2003путь\u3000", "путь"},  // no-break space, em space, ideographic space
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
        {"a b", "a b"},
        {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are never white space
    }};
    for (const auto& [in, want] : cases) EXPECT_EQ(kv::trim_unicode(in), want) << in;
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
    EXPECT_EQ(kv::ascii_lower("MiXeD-Ёж.JAR"), "mixed-Ёж.jar");
    EXPECT_TRUE(kv::ascii_iequals("Config", "cONFIG"));
    EXPECT_FALSE(kv::ascii_iequals("Ёж", "ёж"));
    EXPECT_TRUE(kv::ascii_istarts_with("HTTPS://x", "https://"));
    EXPECT_FALSE(kv::ascii_istarts_with("http", "https://"));
}

TEST(Text, LowerCaseIsTheFullUnicodeMapping) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"MiXeD-Ёж.JAR", "mixed-ёж.jar"},
        {"МОДЫ/ПАПКА", "моды/папка"},
        {"İstanbul", "i\u0307stanbul"},     // one capital, two small characters
        {"ǅ ǈ", "ǆ ǉ"},                    // title-case letters
        {"\u212A\u212B", "k\u00E5"},       // Kelvin and Ångström signs
        {"ẞ Ꭰ Ა", "ß ꭰ ა"},               // capital sharp s, Cherokee, Georgian Mtavruli
        {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret, Adlam
        {"ΟΔΟΣ", "οδος"},                  // a capital sigma at the end of a word is final
        {"ΟΔΟΣ ΣΑ Σ", "οδος σα σ"},        // ...but not at its start or alone
        {"ΑΣ'Α ΑΣ'", "ασ'α ας'"},          // case-ignorable marks between letters are looked past
        {"ΑΣ.Α ΑΣ,Α", "ασ.α ας,α"},        // a full stop is case-ignorable, a comma ends the word
        {"a\xFF" "B\xC0\xAF\xE2\x82", "a\xFF" "b\xC0\xAF\xE2\x82"},  // invalid bytes stay as they are
        {"ⅫⓐⒶ", "ⅻⓐⓐ"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(kv::text_lower(in), want) << in;
}

TEST(Text, Utf8ValidationAndLossyConversion) {
    const std::array<std::pair<std::string_view, std::string_view>, 8> cases{{
        {"plain", "plain"},
        {"Основной", "Основной"},
        {"a\xFF" "b", "a\uFFFDb"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte is its own bad subpart
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xE2\x82", "\uFFFD"},                  // truncated sequence is one maximal subpart
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\U0001F600"},
    }};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(kv::utf8_lossy(in), want);
        EXPECT_EQ(kv::is_valid_utf8(in), in == want);
    }
}

TEST(Text, PortParsing) {
    const std::array<std::pair<std::string_view, std::optional<unsigned short>>, 10> cases{{
        {"7241", 7241}, {"+8000", 8000}, {"0", 0}, {"65535", 65535}, {"0007241", 7241},
        {"65536", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
        {"80 ", std::nullopt},
    }};
    for (const auto& [in, want] : cases) EXPECT_EQ(kv::parse_port(in), want) << in;
}

TEST(Base64, RoundTripAndStrictDecoding) {
    for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "\0\xFF\x10"}) {
        EXPECT_EQ(kv::base64_decode(kv::base64_encode(bytes)), std::string(bytes));
    }
    EXPECT_EQ(kv::base64_encode("foobar"), "Zm9vYmFy");
    for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9v YmFy", "Zm9v\n", "Zm9v!", "====", "Zm9vYmFy="}) {
        EXPECT_EQ(kv::base64_decode(bad), std::nullopt) << bad;
    }
}

TEST(PathText, InvalidBytesBecomeReplacementCharacter) {
    EXPECT_EQ(kv::path_to_utf8(kv::path_from_utf8("/игры/kestrova")), "/игры/kestrova");
    EXPECT_EQ(kv::path_to_utf8(std::filesystem::path("/a\xFF" "b")), "/a\uFFFDb");
}

TEST(Json, CompactDumpKeepsUtf8AndReplacesBadBytes) {
    kv::json v{{"b", "Резервный"}, {"a", std::string("x\xFF")}};
    EXPECT_EQ(kv::dump_compact(v), "{\"a\":\"x\uFFFD\",\"b\":\"Резервный\"}");
    EXPECT_TRUE(kv::parse_json(" [1, 2] ").has_value());
    EXPECT_FALSE(kv::parse_json("{").has_value());
    EXPECT_FALSE(kv::parse_json("1 2").has_value());
}

}  // namespace
