/*
 * Tests the reader that turns servers JSON text into ServersInfo, which holds two totals and a
 * key-ordered map of ServerProfile records. Input may be an object with known keys, or an array of
 * up to three items in the order totalOnline, totalUsers, servers. Unknown profile members are
 * kept as JSON and unknown top-level ones are skipped. A type mismatch, an out-of-range number, a
 * duplicate known key or malformed JSON refuses the whole input. The error message ends with the
 * JSON pointer of the fault.
 */
#include "directory/server_profile.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Returns the refusal's display text, or "(accepted)" when parsing succeeds, so a case that should
// fail shows up as a missing substring.
std::string reader_error(std::string_view text) {
    try {
        parse_servers_info(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "(accepted)";
}

TEST(ServersInfoReader, EmptyObjectGivesEmptyList) {
    EXPECT_EQ(parse_servers_info("{}"), ServersInfo{});
    // Whitespace of any of the four JSON kinds may surround the value.
    EXPECT_EQ(parse_servers_info(" \n\t{}\r\n "), ServersInfo{});
}

TEST(ServersInfoReader, ReadsEveryKnownKeyAndKeepsTheRest) {
    // Every named member lands in its field, and priority accepts INT64_MIN. Only the three
    // unknown profile members, null included, go to extra_members. The unknown top-level motd is
    // dropped without failing.
    const ServersInfo info = parse_servers_info(R"({
        "totalOnline": 12, "totalUsers": 3400, "motd": [1, {"x": null}],
        "servers": {"hitech": {
            "name": "HiTech", "image": "hitech.png", "serverType": "Моды", "version": "1.12.2",
            "address": "play.example.org", "port": 25565, "priority": -9223372036854775808,
            "mainClass": "net.minecraft.launchwrapper.Launch", "tweakers": ["a.B", "c.D"],
            "javaPath64": "java/jre8", "javaArchive64": "java/jre8.zip", "javaPath32": "java/x86",
            "jvmArgs": ["-Xss2m"], "updateVerify": ["mods/", "config/"], "allowedDomains": ["example.org"],
            "updateFastCheck": true, "online": 7, "maxOnline": 100, "description": "опис",
            "assetArchive": "assets/1.12.zip", "nothing": null, "nested": {"k": [1, 2.5]}
        }}})");
    EXPECT_EQ(info.total_online, 12);
    EXPECT_EQ(info.total_users, 3400);
    ASSERT_EQ(info.servers.size(), 1u);
    const ServerProfile& p = info.servers.at("hitech");
    EXPECT_EQ(p.name, "HiTech");
    EXPECT_EQ(p.image, "hitech.png");
    EXPECT_EQ(p.server_type, "Моды");
    EXPECT_EQ(p.version, "1.12.2");
    EXPECT_EQ(p.address, "play.example.org");
    EXPECT_EQ(p.port, 25565);
    EXPECT_EQ(p.priority, INT64_MIN);
    EXPECT_EQ(p.main_class, "net.minecraft.launchwrapper.Launch");
    EXPECT_EQ(p.tweakers, (std::vector<std::string>{"a.B", "c.D"}));
    EXPECT_EQ(p.java_path64, "java/jre8");
    EXPECT_EQ(p.java_archive64, "java/jre8.zip");
    EXPECT_EQ(p.java_path32, "java/x86");
    EXPECT_EQ(p.jvm_args, std::vector<std::string>{"-Xss2m"});
    EXPECT_EQ(p.update_verify, (std::vector<std::string>{"mods/", "config/"}));
    EXPECT_EQ(p.allowed_domains, std::vector<std::string>{"example.org"});
    EXPECT_TRUE(p.update_fast_check);
    EXPECT_EQ(p.online, 7);
    EXPECT_EQ(p.max_online, 100);
    EXPECT_EQ(p.description, "опис");
    // Exactly three: assetArchive, nothing and nested, each kept with its JSON value.
    ASSERT_EQ(p.extra_members.size(), 3u);
    EXPECT_EQ(p.extra_members.at("assetArchive"), "assets/1.12.zip");
    EXPECT_TRUE(p.extra_members.at("nothing").is_null());
    EXPECT_EQ(p.extra_members.at("nested"), json::parse(R"({"k": [1, 2.5]})"));
}

TEST(ServersInfoReader, AbsentKeysTakeDefaults) {
    const ServersInfo info = parse_servers_info(R"({"servers": {"a": {}}})");
    // A profile with no members equals a default-constructed one, so every field has a default.
    EXPECT_EQ(info.servers.at("a"), ServerProfile{});
}

// Inputs the reader accepts, each compared with the record it must give.
TEST(ServersInfoReader, AcceptedShapes) {
    // Returns a default profile with one field changed, for building expected values.
    const auto with = [](auto change) {
        ServerProfile p;
        change(p);
        return p;
    };
    // Beyond what the inline notes say, the array form may stop early and leaves missing items at
    // their defaults, so [5] gives total_online 5. A null online or maxOnline reads as 0. A port
    // of -0 reads as 0. totalUsers accepts INT64_MAX. An empty servers object leaves totalOnline
    // readable.
    const struct {
        std::string text;
        ServersInfo expected;
    } cases[] = {
        {"[]", {}},
        {"[5]", {5, 0, {}}},
        {"[5, 6]", {5, 6, {}}},
        {R"([5, 6, {"a": {"name": "A"}}])", {5, 6, {{"a", with([](auto& p) { p.name = "A"; })}}}},
        {R"({"servers": {"a": {"online": null, "maxOnline": null}}})", {0, 0, {{"a", {}}}}},
        {R"({"servers": {"a": {"port": 0}, "b": {"port": 65535}, "c": {"port": -0}}})",
         {0, 0, {{"a", {}}, {"b", with([](auto& p) { p.port = 65535; })}, {"c", {}}}}},
        {R"({"totalUsers": 9223372036854775807, "totalOnline": -1})", {-1, INT64_MAX, {}}},
        // A server given twice keeps its later profile.
        {R"({"servers": {"a": {"name": "first"}, "a": {"version": "1.7"}}})",
         {0, 0, {{"a", with([](auto& p) { p.version = "1.7"; })}}}},
        // Unknown members: repeated ones keep the later value; at the top they are skipped.
        {R"({"servers": {"a": {"x": 1, "x": [2]}}})",
         {0, 0, {{"a", with([](auto& p) { p.extra_members["x"] = json::array({2}); })}}}},
        {R"({"news": "x", "news": {"a": 1, "a": 2}, "other": null})", {}},
        {R"({"servers": {}, "totalOnline": 3})", {3, 0, {}}},
        // Skipped whatever their value: numbers the library cannot hold, any depth.
        {R"({"news": [1e400, -1e400], "deep": )" + std::string(1000, '[') + std::string(1000, ']') + "}", {}},
    };
    // Each parse is wrapped in try, so a refusal becomes one labeled failure and the loop goes on
    // to the next case.
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(parse_servers_info(c.text), c.expected) << c.text;
        } catch (const Error& e) {
            ADD_FAILURE() << c.text << " refused: " << e.display();
        }
    }
}

TEST(ServersInfoReader, ServerKeysComeInByteOrder) {
    // Keys iterate in byte order of their UTF-8 text. B (0x42) comes before _ (0x5F), then a and
    // b, and Я comes last because its first byte is above 0x7F.
    const ServersInfo info = parse_servers_info(R"({"servers": {"b": {}, "a": {}, "B": {}, "Я": {}, "_": {}}})");
    std::string keys;
    for (const auto& [key, profile] : info.servers) keys += key + ",";
    EXPECT_EQ(keys, "B,_,a,b,Я,");
}

// Inputs that must refuse the whole list, with a part of the reader's message.
TEST(ServersInfoReader, RefusedShapes) {
    // Integer fields need integer literals, so 3.0 and 3e0 fail for i64, as do null and values one
    // past either i64 end. port must lie within 0 to 65535. A four-item array is a length error. A
    // leading byte-order mark, trailing text, a trailing comma or an invalid UTF-8 byte is a parse
    // error. 1e400 is refused wherever it would be stored, extra_members included.
    const struct {
        const char* text;
        const char* message_part;
    } cases[] = {
        {R"({"servers": {"a": {"online": 3.0}}})", "expected i64"},
        {R"({"servers": {"a": {"online": "3"}}})", "invalid type: string \"3\", expected i64"},
        {R"({"servers": {"a": {"online": 3e0}}})", "expected i64"},
        {R"({"servers": {"a": {"priority": null}}})", "invalid type: null, expected i64"},
        {R"({"servers": {"a": {"priority": 9223372036854775808}}})", "invalid value"},
        {R"({"servers": {"a": {"priority": -9223372036854775809}}})", "expected i64"},
        {R"({"servers": {"a": {"port": 65536}}})", "expected u16"},
        {R"({"servers": {"a": {"port": -1}}})", "expected u16"},
        {R"({"servers": {"a": {"port": 80.5}}})", "expected u16"},
        {R"({"servers": {"a": {"name": null}}})", "expected a string"},
        {R"({"servers": {"a": {"tweakers": "a.B"}}})", "expected a sequence"},
        {R"({"servers": {"a": {"jvmArgs": ["-X", 1]}}})", "expected a string"},
        {R"({"servers": {"a": {"updateVerify": null}}})", "expected a sequence"},
        {R"({"servers": {"a": {"updateFastCheck": 1}}})", "expected a boolean"},
        {R"({"servers": {"a": {"maxOnline": false}}})", "expected i64"},
        {R"({"servers": {"a": []}})", "expected struct ServerProfile"},
        {R"({"servers": {"a": null}})", "expected struct ServerProfile"},
        {R"({"servers": {"ok": {}, "bad": "x"}})", "expected struct ServerProfile"},
        {R"({"servers": []})", "expected a map"},
        {R"({"servers": null})", "expected a map"},
        {R"({"totalOnline": "1"})", "expected i64"},
        {R"({"totalUsers": 1.5})", "expected i64"},
        {R"("servers")", "expected struct ServersInfo"},
        {"null", "expected struct ServersInfo"},
        {"42", "expected struct ServersInfo"},
        {"[1, 2, {}, 4]", "invalid length 4"},
        {"[1, 2, []]", "expected a map"},
        {"[1.5]", "expected i64"},
        // A known key given twice, at the top or in a profile.
        {R"({"servers": {}, "servers": {}})", "duplicate field `servers`"},
        {R"({"totalUsers": 1, "totalUsers": 1})", "duplicate field `totalUsers`"},
        {R"({"servers": {"a": {"name": "x", "name": "y"}}})", "duplicate field `name`"},
        {R"([0, 0, {"a": {"port": 1, "port": 2}}])", "duplicate field `port`"},
        // The earlier of two profiles with one key had to be readable too.
        {R"({"servers": {"a": 5, "a": {}}})", "expected struct ServerProfile"},
        {R"({"servers": {"a": {"port": "x"}, "a": {}}})", "expected u16"},
        // Not one JSON value.
        {"", "parse error"},
        {"{} {}", "parse error"},
        {"{}x", "parse error"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {R"({"servers": {"a": {"name": "x",}}})", "parse error"},
        {"{\"servers\": {\"a\": {\"name\": \"\xFF\"}}}", "parse error"},
        // Numbers that cannot be held, where they would be kept.
        {R"({"servers": {"a": {"priority": 1e400}}})", "out of range"},
        {R"({"totalUsers": -1e400})", "out of range"},
        {R"({"servers": {"a": {"assetArchive": 1e400}}})", "out of range"},
    };
    for (const auto& c : cases) {
        // The stream after EXPECT_NE is evaluated only on failure, so the second reader_error call
        // runs just to print the message.
        EXPECT_NE(reader_error(c.text).find(c.message_part), std::string::npos)
            << c.text << " gave: " << reader_error(c.text);
    }
}

TEST(ServersInfoReader, MessagesNameThePlaceOfTheFault) {
    // A ~ inside a key is written as ~0 in the pointer, as JSON Pointer escapes it.
    EXPECT_EQ(reader_error(R"({"servers": {"a~b": {"online": "3"}}})"),
              "invalid type: string \"3\", expected i64 at /servers/a~0b/online");
}

TEST(ServersInfoReader, DeepNestingIsRefusedNotOverflowed) {
    // Builds a profile whose unknown member x is depth levels of nested empty arrays.
    const auto nested = [](std::size_t depth) {
        return R"({"servers": {"a": {"x": )" + std::string(depth, '[') + std::string(depth, ']') + "}}}";
    };
    // 100 levels are read into extra_members. 100,000 are refused with a recursion-limit message
    // rather than exhausting the stack.
    EXPECT_NO_THROW(parse_servers_info(nested(100)));
    EXPECT_NE(reader_error(nested(100'000)).find("recursion limit"), std::string::npos);
}

TEST(ServerProfileReader, ReadsAParsedValue) {
    // read_server_profile and read_servers_info take an already parsed json. A "key" member read
    // this way stays in extra_members. A non-object profile throws Error.
    EXPECT_EQ(read_server_profile(json::parse(R"({"name": "A", "key": "x"})")).extra_members.at("key"), "x");
    EXPECT_THROW(read_server_profile(json::array()), Error);
    EXPECT_EQ(read_servers_info(json::parse(R"([1])")).total_online, 1);
}

}  // namespace
}  // namespace kv
