/*
 * Pins the exact JSON text the config writer produces and the rules the config reader applies. The
 * writer tests compare against a byte-for-byte default text, check escaping and optional fields in
 * a record that uses every field, and round-trip both records through parse_config. The reader
 * tests run one table of accepted and refused texts, where each refused text must throw kv::Error.
 * They then check deep nesting, the wording of error messages, and read_settings used on its own.
 */
#include "config/config_format.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using kv::Config;

// The whole default file, byte for byte.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"server\": \"auto\",\n"
    "  \"presets\": [\n"
    "    {\n"
    "      \"name\": \"Основной\",\n"
    "      \"addr\": \"launcher.kestrova.ru:7241\"\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"Резервный\",\n"
    "      \"addr\": \"203.0.113.10:7241\"\n"
    "    }\n"
    "  ],\n"
    "  \"host\": \"launcher.kestrova.ru\",\n"
    "  \"port\": 7241,\n"
    "  \"settings\": {\n"
    "    \"ram\": 2048,\n"
    "    \"dir\": \"\",\n"
    "    \"fullscreen\": false,\n"
    "    \"debug\": false,\n"
    "    \"redownload\": false\n"
    "  },\n"
    "  \"accounts\": [],\n"
    "  \"current\": null\n"
    "}";

// Builds an expected record as a change to the defaults, so each case states only the fields it
// touches.
Config edited(const std::function<void(Config&)>& edit) {
    Config config = kv::default_config();
    edit(config);
    return config;
}

// A record that uses every field, with texts the writer must escape or keep as UTF-8.
Config rich_config() {
    return edited([](Config& c) {
        c.server = "Резерв:1";
        c.presets = {{"Основной \"главный\"", "a.example:1"}, {"tab\there\\", "b:65535"}};
        c.host = "b";
        c.port = 65535;
        // Settings fields go by position: ram at its largest value, 4294967295, then a dir with
        // non-ASCII text and a trailing newline, then fullscreen, debug and redownload, all true.
        c.settings = {4294967295u, "/home/пользователь/игры\n", true, true, true};
        // Covers all four combinations of a present or absent login and password. The login of p2
        // holds a control byte, which the writer must escape.
        c.accounts = {
            {"Игрок", "tok1", std::nullopt, std::nullopt},
            {"p2", "tok2", std::string("log\x01in"), std::nullopt},
            {"p3", "tok3", std::nullopt, std::string("pw")},
            {"p4", "tok4", std::string("l"), std::string("p")},
        };
        c.current = "p2";
    });
}

TEST(ConfigWriter, DefaultTextExactly) {
    const std::string text = kv::serialize_config(kv::default_config());
    EXPECT_EQ(text, kDefaultText);
    // Twenty-three newlines make 24 lines, because the text ends with the closing brace and no
    // newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);  // 24 lines, no final newline
}

TEST(ConfigWriter, AccountsOmitAbsentSecretsAndStayUtf8) {
    const std::string text = kv::serialize_config(rich_config());
    const std::string_view accounts =
        "  \"accounts\": [\n"
        "    {\n"
        "      \"name\": \"Игрок\",\n"
        "      \"token\": \"tok1\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"p2\",\n"
        "      \"token\": \"tok2\",\n"
        "      \"login\": \"log\\u0001in\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"p3\",\n"
        "      \"token\": \"tok3\",\n"
        "      \"password\": \"pw\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"p4\",\n"
        "      \"token\": \"tok4\",\n"
        "      \"login\": \"l\",\n"
        "      \"password\": \"p\"\n"
        "    }\n"
        "  ],\n"
        "  \"current\": \"p2\"\n"
        "}";
    EXPECT_TRUE(text.ends_with(accounts)) << text;
    // Quotes inside a preset name are escaped with a backslash.
    EXPECT_NE(text.find("\"name\": \"Основной \\\"главный\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"dir\": \"/home/пользователь/игры\\n\""), std::string::npos) << text;
    // ram is written as a plain integer even at the largest 32-bit value.
    EXPECT_NE(text.find("\"ram\": 4294967295,"), std::string::npos) << text;
}

TEST(ConfigWriter, RoundTrip) {
    for (const Config& config : {kv::default_config(), rich_config()}) {
        EXPECT_EQ(kv::parse_config(kv::serialize_config(config)), config);
    }
}

// The expected dump lists keys alphabetically, unlike the file's field order, and the backslash in
// dir appears escaped once.
TEST(ConfigWriter, SettingsForThePages) {
    const kv::json settings = kv::serialize_settings({1024, "D:\\игры", true, false, true});
    EXPECT_EQ(settings.dump(),
              R"({"debug":false,"dir":"D:\\игры","fullscreen":true,"ram":1024,"redownload":true})");
}

// nullopt: the reader refuses the text.
struct ReadCase {
    std::string_view name;
    std::string text;
    std::optional<Config> want;
};

// Two top-level shapes are accepted. The object form finds fields by name; the array form goes by
// position: server, presets, host, port, settings, accounts, current. A shorter array keeps the
// defaults for the fields it leaves out, so ["x"] changes only the server. Preset arrays need
// exactly two elements. Account arrays take two to four, with null meaning absent, and the error
// text still says four. The settings array is limited to five elements and the config array to
// seven.
TEST(ConfigReader, AcceptsAndRejects) {
    const Config defaults = kv::default_config();
    // Keys are case-sensitive, and unknown keys are skipped at every level. Duplicates are refused
    // even inside unknown values. port and ram must be plain non-negative integers within their
    // range: a fraction, an exponent, "-0" or a quoted number is refused. Numbers outside any
    // range are fine in skipped values but not in known fields. Texts with a byte-order mark, a
    // comment, single quotes, a form feed, a lone surrogate or anything after the value are
    // refused.
    const std::vector<ReadCase> cases = {
        // Accepted shapes.
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"array with the server only", R"(["x"])", edited([](Config& c) { c.server = "x"; })},
        {"white space around every token", " \t\r\n{ \"port\" :\r\n 80 , \"current\"\t:\"a\" }\n\t ",
         edited([](Config& c) { c.port = 80, c.current = "a"; })},
        {"unknown keys of any type at every level",
         R"({"x":{"a":[1,{"b":null}],"c":1.5},"settings":{"zz":[],"ram":1},)"
         R"("presets":[{"name":"a","addr":"b:1","q":{}}],)"
         R"("accounts":[{"extra":true,"name":"n","token":"t"}],"y":null})",
         edited([](Config& c) {
             // The unknown "zz" key in settings is skipped and ram still reads as 1.
             c.settings.ram = 1;
             c.presets = {{"a", "b:1"}};
             c.accounts = {{"n", "t", std::nullopt, std::nullopt}};
         })},
        {"keys are case-sensitive", R"({"Port":1,"SERVER":"x"})", defaults},
        {"everything in array form",
         R"(["s",[["n","a:1"]],"h",1,[4096,"d",true,false,true],)"
         R"([["n","t"],["n2","t2","l",null],["n3","t3",null,"p"]],"n"])",
         Config{"s",
                {{"n", "a:1"}},
                "h",
                1,
                {4096, "d", true, false, true},
                {{"n", "t", std::nullopt, std::nullopt},
                 {"n2", "t2", std::string("l"), std::nullopt},
                 {"n3", "t3", std::nullopt, std::string("p")}},
                std::string("n")}},
        {"short settings array", R"({"settings":[1024]})", edited([](Config& c) { c.settings.ram = 1024; })},
        {"empty settings", R"({"settings":{}})", defaults},
        {"settings object in any order", R"({"settings":{"redownload":true,"dir":"x"}})",
         edited([](Config& c) { c.settings.redownload = true, c.settings.dir = "x"; })},
        {"null secrets and current are absent",
         R"({"accounts":[{"name":"n","token":"t","login":null}],"current":null})",
         edited([](Config& c) { c.accounts = {{"n", "t", std::nullopt, std::nullopt}}; })},
        {"ranges at their limits", R"({"port":65535,"settings":{"ram":4294967295}})",
         edited([](Config& c) { c.port = 65535, c.settings.ram = 4294967295u; })},
        {"zeros", R"({"port":0,"settings":{"ram":0}})",
         edited([](Config& c) { c.port = 0, c.settings.ram = 0; })},
        {"empty presets stay empty here", R"({"presets":[]})", edited([](Config& c) { c.presets.clear(); })},
        {"escapes are decoded", R"({"host":"\u041e\ud83d\ude00\/"})",
         edited([](Config& c) { c.host = "О😀/"; })},
        {"unknown values are skipped whatever numbers they hold", R"({"x":[1e400,-1e400],"port":1})",
         edited([](Config& c) { c.port = 1; })},

        // Refused texts.
        {"empty text", "", std::nullopt},
        {"white space only", " \n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"text after the value", "{} x", std::nullopt},
        {"second value", "{}{}", std::nullopt},
        {"comma after the value", "{},", std::nullopt},
        {"trailing comma in object", R"({"server":"a",})", std::nullopt},
        {"trailing comma in array", R"(["a",])", std::nullopt},
        {"comment", "/* c */ {}", std::nullopt},
        {"single quotes", "{'server':'a'}", std::nullopt},
        {"form feed is not white space", "\f{}", std::nullopt},
        {"lone surrogate", R"({"host":"\ud800"})", std::nullopt},
        {"duplicate key", R"({"port":1,"port":1})", std::nullopt},
        {"duplicate key in settings", R"({"settings":{"debug":true,"debug":true}})", std::nullopt},
        {"duplicate key in a preset", R"({"presets":[{"name":"a","addr":"b","name":"a"}]})", std::nullopt},
        {"duplicate key in an account", R"({"accounts":[{"name":"a","token":"t","login":null,"login":null}]})",
         std::nullopt},
        {"duplicate unknown key", R"({"x":1,"x":2})", std::nullopt},
        {"duplicate key inside an unknown value", R"({"x":[{"a":1,"a":2}]})", std::nullopt},
        {"number too large for a known field", R"({"port":1e400})", std::nullopt},
        {"port with a fraction", R"({"port":7241.0})", std::nullopt},
        {"port with an exponent", R"({"port":1e3})", std::nullopt},
        {"port too large", R"({"port":70000})", std::nullopt},
        {"port negative", R"({"port":-1})", std::nullopt},
        {"port minus zero", R"({"port":-0})", std::nullopt},
        {"port as text", R"({"port":"7241"})", std::nullopt},
        {"ram negative", R"({"settings":{"ram":-1}})", std::nullopt},
        {"ram too large", R"({"settings":{"ram":4294967296}})", std::nullopt},
        {"ram with a fraction", R"({"settings":{"ram":2048.5}})", std::nullopt},
        {"flag as number", R"({"settings":{"fullscreen":1}})", std::nullopt},
        {"flag as null", R"({"settings":{"debug":null}})", std::nullopt},
        {"server null", R"({"server":null})", std::nullopt},
        {"host as number", R"({"host":1})", std::nullopt},
        {"current as number", R"({"current":1})", std::nullopt},
        {"account without token", R"({"accounts":[{"name":"n"}]})", std::nullopt},
        {"account without name", R"({"accounts":[{"token":"t"}]})", std::nullopt},
        {"account name null", R"({"accounts":[{"name":null,"token":"t"}]})", std::nullopt},
        {"account array too short", R"({"accounts":[["n"]]})", std::nullopt},
        {"account array too long", R"({"accounts":[["n","t","l","p","x"]]})", std::nullopt},
        {"account as text", R"({"accounts":["n"]})", std::nullopt},
        {"preset without addr", R"({"presets":[{"name":"n"}]})", std::nullopt},
        {"preset array too short", R"({"presets":[["n"]]})", std::nullopt},
        {"preset array too long", R"({"presets":[["n","a","x"]]})", std::nullopt},
        {"presets as object", R"({"presets":{}})", std::nullopt},
        {"accounts as text", R"({"accounts":"x"})", std::nullopt},
        {"settings as text", R"({"settings":"x"})", std::nullopt},
        {"settings array too long", R"({"settings":[1,"",false,false,false,false]})", std::nullopt},
        {"config array too long", R"(["a",[],"h",1,{},[],null,1])", std::nullopt},
        {"config as text", R"("auto")", std::nullopt},
        {"config as null", "null", std::nullopt},
        {"config as number", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.want) {
            // Accepted cases must match the whole record, not just the fields the text named.
            EXPECT_EQ(kv::parse_config(c.text), *c.want);
        } else {
            // A refusal counts only when it is a kv::Error; any other exception fails the test.
            EXPECT_THROW(kv::parse_config(c.text), kv::Error);
        }
    }
}

// A hostile file must not exhaust the stack: unknown values are skipped whatever their depth.
TEST(ConfigReader, DeepNestingIsHandled) {
    // 100,000 nested arrays. Skipping an unknown value this deep must not exhaust the stack, and
    // the known field after it must still be read.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(kv::parse_config(R"({"x":)" + deep + R"(,"port":1})").port, 1);
    // The same depth under a known field is refused with kv::Error rather than crashing.
    EXPECT_THROW(kv::parse_config(R"({"presets":)" + deep + "}"), kv::Error);
}

TEST(ConfigReader, ErrorTextsNameTheExpectedRecord) {
    // Messages follow fixed forms: "invalid type: <kind and value>, expected struct <name>",
    // "invalid length <n>, expected struct <name> with <count> elements", "duplicate field
    // `<key>`" and "missing field `<key>`". Strings are quoted, while integers and booleans appear
    // in backticks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("x")", "invalid type: string \"x\", expected struct Config"},
        {R"({"settings":7})", "invalid type: integer `7`, expected struct Settings"},
        {R"({"accounts":[true]})", "invalid type: boolean `true`, expected struct Account"},
        {R"({"presets":[null]})", "invalid type: null, expected struct Preset"},
        {R"({"accounts":[["n"]]})", "invalid length 1, expected struct Account with 4 elements"},
        {R"({"presets":[[]]})", "invalid length 0, expected struct Preset with 2 elements"},
        {R"({"port":1,"port":2})", "duplicate field `port`"},
        {R"({"accounts":[{"name":"n"}]})", "missing field `token`"},
    };
    for (const auto& [text, want] : cases) {
        try {
            kv::parse_config(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), want) << text;
        }
    }
}

TEST(ConfigReader, SettingsReaderStandsAlone) {
    // read_settings works on an already parsed value: unknown keys are skipped, and a short array
    // keeps the defaults for the fields it leaves out.
    EXPECT_EQ(kv::read_settings(kv::json::parse(R"({"ram":512,"zz":1})")), (kv::Settings{512, "", false, false, false}));
    EXPECT_EQ(kv::read_settings(kv::json::parse(R"([1,"d",true])")), (kv::Settings{1, "d", true, false, false}));
    try {
        kv::read_settings(kv::json("x"));
        ADD_FAILURE() << "accepted a string";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), "invalid type: string \"x\", expected struct Settings");
    }
    // A boolean where ram expects an integer is refused.
    EXPECT_THROW(kv::read_settings(kv::json::parse(R"({"ram":true})")), kv::Error);
}

}  // namespace
