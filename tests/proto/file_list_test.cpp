// Parsing of file-list answers, and the list request against the reference server.

#include "devserver/devserver.hpp"
#include "proto/file_list.hpp"
#include "proto/support.hpp"

#include <xxhash.h>

namespace {

using kv::proto::FileHash;
using kv::proto::FileList;
using kv::proto::parse_file_list;

std::string parse_error(std::string_view text) {
    try {
        parse_file_list(text);
    } catch (const kv::Error& e) {
        return e.display();
    }
    return "";
}

TEST(FileListParse, Entries) {
    struct Case {
        std::string answer;
        FileList list;
    };
    const Case cases[] = {
        {R"({"totalSize":100,"/a/b.jar":5})", {{{"a/b.jar", 5}}, 100}},
        {R"({"totalSize":-1})", {{}, 0}},
        {R"({"totalSize":1.5})", {{}, 0}},
        {R"({"totalSize":"100"})", {{}, 0}},
        {R"({"totalSize":null})", {{}, 0}},
        {R"({"/totalSize":3})", {{{"totalSize", 3}}, 0}},
        // "/x" sorts before "x": the key without the slash comes later and wins.
        {R"({"x":1,"/x":2})", {{{"x", 1}}, 0}},
        {R"({"//a/b/":1})", {{{"a/b/", 1}}, 0}},
        {R"({"error":5})", {{{"error", 5}}, 0}},
        // Numbers the library cannot hold spoil only their own entry.
        {R"({"totalSize":1e400,"a":1e400,"b":5})", {{{"a", std::nullopt}, {"b", 5}}, 0}},
        // A value nested at any depth is only "no hash".
        {R"({"a":)" + std::string(10'000, '[') + std::string(10'000, ']') + R"(,"b":1})",
         {{{"a", std::nullopt}, {"b", 1}}, 0}},
        // Of one key given twice the later value stands; the last "error" decides.
        {R"({"a":1,"a":"2","totalSize":7,"totalSize":true})", {{{"a", 2}}, 0}},
        {R"({"error":"x","error":5})", {{{"error", 5}}, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_file_list(c.answer), c.list) << c.answer;
}

TEST(FileListParse, HashValues) {
    struct Case {
        std::string value;
        FileHash hash;
    };
    const Case cases[] = {
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-1", -1},
        {R"("-1")", -1},
        {R"("+42")", 42},
        {R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
        {R"("9223372036854775808")", std::nullopt},
        {R"("-9223372036854775809")", std::nullopt},
        {R"("1 ")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("+-1")", std::nullopt},
        {R"("1.0")", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1E+400", std::nullopt},
        {"1e-400", std::nullopt},
        {std::string(400, '9'), std::nullopt},
        {"-" + std::string(400, '9'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = parse_file_list(R"({"f":)" + c.value + "}");
        ASSERT_EQ(list.files.size(), 1u);
        EXPECT_EQ(list.files.at("f"), c.hash) << c.value;
    }
}

TEST(FileListParse, Failures) {
    EXPECT_EQ(parse_error(R"({"error":"нет доступа","a":1})"), "сервер ответил ошибкой: нет доступа");
    EXPECT_EQ(parse_error("[1,2]"), "некорректный список файлов");
    EXPECT_EQ(parse_error("\"text\""), "некорректный список файлов");
    EXPECT_TRUE(parse_error("{\"a\":").starts_with("некорректный список файлов: ")) << parse_error("{\"a\":");
    EXPECT_TRUE(parse_error("{} x").starts_with("некорректный список файлов: "));
    // A byte-order mark is not part of a JSON text.
    EXPECT_TRUE(parse_error("\xEF\xBB\xBF{\"a\":1}").starts_with("некорректный список файлов: "));
    EXPECT_NE(parse_error("\xEF\xBB\xBF{}").find("byte-order mark"), std::string::npos);
    // A malformed text stays malformed after a server refusal inside it.
    EXPECT_TRUE(parse_error(R"({"error":"x",)").starts_with("некорректный список файлов: "));
}

TEST(FileListRequest, ListsAFolderOfTheServer) {
    kv::test::TempFolder root;
    kv::test::write_file(root / "java/jre8/bin/java", "java!");
    kv::test::write_file(root / "java/jre8/lib/rt.jar", "0123456789");
    kv::devserver::DevServer server({.root = root.path()});

    // Slashes around the name are removed before it is sent.
    const auto list = kv::run_sync(kv::proto::file_list_request(server.endpoint(), "/java/jre8/"));
    EXPECT_EQ(list.total_size, 15u);
    EXPECT_EQ(list.files, (std::map<std::string, FileHash>{
                              {"jre8/bin/java", static_cast<std::int64_t>(XXH64("java!", 5, 0))},
                              {"jre8/lib/rt.jar", static_cast<std::int64_t>(XXH64("0123456789", 10, 0))},
                          }));

    EXPECT_EQ(kv::test::error_of(kv::proto::file_list_request(server.endpoint(), "nothing")),
              "сервер ответил ошибкой: нет такой папки");
}

}  // namespace
