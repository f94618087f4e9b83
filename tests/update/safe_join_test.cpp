/*
 * Tests kv::safe_join, which appends a path sent by the server to a local base folder. Paths it
 * accepts are joined one component at a time. Paths it refuses throw a single kv::Error whose text
 * ends with the whole offending path.
 */
#include "core/error.hpp"
#include "update/safe_join.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(SafeJoin, AppendsEveryComponentBelowBase) {
    const std::filesystem::path base = "/games/updates";
    // Accepted names include non-ASCII ones, names made only of dots other than "." and "..", dots
    // inside names, and leading or trailing spaces. All are appended unchanged.
    const std::vector<std::pair<std::string, std::filesystem::path>> cases{
        {"java/jre8/bin/java.exe", "/games/updates/java/jre8/bin/java.exe"},
        {"a", "/games/updates/a"},
        {"Клиент/моды/a.jar", "/games/updates/Клиент/моды/a.jar"},
        {"...", "/games/updates/..."},        // only "." and ".." themselves are special
        {"a..b/.c", "/games/updates/a..b/.c"},
        {"a b/ c ", "/games/updates/a b/ c "},
    };
    // The server path is streamed with each failure so the failing case is named.
    for (const auto& [server_path, want] : cases) EXPECT_EQ(kv::safe_join(base, server_path), want) << server_path;
}

TEST(SafeJoin, RefusesHostilePathsWithTheWholePathInTheText) {
    // Covers empty paths, absolute and UNC-style paths, empty components from doubled or trailing
    // slashes, "." and ".." in any position, drive letters, backslashes and embedded NUL bytes.
    // The NUL cases pass an explicit length so the string keeps the bytes after the NUL.
    const std::vector<std::string> hostile{
        "",           "/",          "/etc/passwd", "a/",       "a//b",      "a/../b",   "..",
        "../x",       "a/..",       ".",           "./a",      "a/./b",     "C:x",      "C:/x",
        "a/c:b",      "a\\b",       "\\\\host\\x", "..\\x",    "a/b\\..",   std::string("a\0b", 3),
        std::string("a/\0", 3),     "x/",          "//host/x",
    };
    for (const auto& server_path : hostile) {
        try {
            const auto joined = kv::safe_join("/base", server_path);
            ADD_FAILURE() << "accepted " << server_path << " as " << joined;
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), "подозрительный путь от сервера: " + server_path);
            // One link in the chain means no context was wrapped around the refusal.
            EXPECT_EQ(e.chain().size(), 1u);
        }
    }
}

}  // namespace
