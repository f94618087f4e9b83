#include "core/error.hpp"
#include "support/temp_folder.hpp"
#include "update/file_check.hpp"
#include "update/xxh64_file.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kv::test::TempFolder;

std::int64_t reference_hash(const std::string& content) {
    return static_cast<std::int64_t>(XXH64(content.data(), content.size(), 0));
}

TEST(Xxh64File, MatchesOneShotDigestAcrossChunkBoundaries) {
    TempFolder folder;
    EXPECT_EQ(kv::xxh64_file(folder.write("empty", "")), static_cast<std::int64_t>(0xEF46DB3751D8E999ULL));
    for (const std::size_t size : {std::size_t{1}, kv::kHashChunkBytes - 1, kv::kHashChunkBytes,
                                   kv::kHashChunkBytes + 1, 3 * kv::kHashChunkBytes + 12'345}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        EXPECT_EQ(kv::xxh64_file(folder.write("f", content)), reference_hash(content)) << size;
    }
}

TEST(Xxh64File, DigestsAtOrAbove2To63ReadAsNegative) {
    // Search a short content whose digest has its top bit set, then check the signed reading.
    TempFolder folder;
    for (int i = 0;; ++i) {
        const std::string content = "x" + std::to_string(i);
        const auto digest = XXH64(content.data(), content.size(), 0);
        if (digest < (1ULL << 63)) continue;
        const auto got = kv::xxh64_file(folder.write("neg", content));
        EXPECT_LT(got, 0);
        EXPECT_EQ(static_cast<std::uint64_t>(got), digest);
        break;
    }
}

TEST(Xxh64File, MissingFileOrFolderIsAnError) {
    TempFolder folder;
    EXPECT_THROW(kv::xxh64_file(folder.path() / "absent"), kv::Error);
    EXPECT_THROW(kv::xxh64_file(folder.path()), kv::Error);  // a folder cannot be read as a file
}

TEST(FileIsCurrent, FollowsPresenceForceAndHashRules) {
    TempFolder folder;
    const auto file = folder.write("a.jar", "content");
    const auto good = reference_hash("content");
    const auto bad = good ^ 1;
    std::filesystem::create_directories(folder.path() / "dir.jar");

    struct Case {
        std::filesystem::path path;
        std::optional<std::int64_t> hash;
        bool force, verify, want;
    };
    const std::vector<Case> cases{
        {file, good, false, true, true},
        {file, bad, false, true, false},       // hashed, digest differs
        {file, bad, false, false, true},       // not verified: presence is enough
        {file, std::nullopt, false, true, true},  // no hash: presence is enough
        {file, good, true, true, false},       // force makes every file stale
        {file, std::nullopt, true, false, false},
        {folder.path() / "absent", std::nullopt, false, false, false},
        {folder.path() / "dir.jar", std::nullopt, false, false, false},  // a folder is no file
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::file_is_current(c.path, c.hash, c.force, c.verify), c.want)
            << c.path << " force=" << c.force << " verify=" << c.verify;
}

TEST(FileIsCurrent, UnreadableFileIsStale) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    const auto file = folder.write("locked.jar", "x");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    EXPECT_FALSE(kv::file_is_current(file, reference_hash("x"), false, true));
    EXPECT_TRUE(kv::file_is_current(file, reference_hash("x"), false, false));
}

TEST(WantsVerify, MatchesLowerCasedFragmentsAgainstSlashPath) {
    const std::vector<std::string> mods{"mods/", "", "Forge.JAR"};
    const std::vector<std::string> none;
    const std::vector<std::string> cyrillic{"МОДЫ/ЁЖ.JAR"};
    const std::vector<std::string> greek{"φάκελος/"};
    struct Case {
        std::filesystem::path path;
        const std::vector<std::string>* list;
        bool force, want;
    };
    const std::vector<Case> cases{
        {"/u/updates/Client/mods/a.jar", nullptr, false, true},  // no list: everything is verified
        {"/u/updates/Client/mods/a.jar", &none, false, false},   // empty list verifies nothing
        {"/u/updates/Client/MODS/a.jar", &mods, false, true},
        {"C:\\u\\updates\\Client\\mods\\a.jar", &mods, false, true},  // backslashes read as "/"
        {"/u/updates/Client/libraries/forge.jar", &mods, false, true},
        {"/u/updates/Client/libraries/other.jar", &mods, false, false},  // "" never matches
        {"/u/updates/Client/libraries/other.jar", &none, true, true},
        // Letter case is that of text, not only of ASCII.
        {"/u/updates/Client/Моды/Ёж.jar", &cyrillic, false, true},
        {"/u/updates/Client/ΦΆΚΕΛΟΣ/a.jar", &greek, false, true},  // a final capital sigma is "ς"
        {"/u/updates/Client/моды/ёжик.jar", &cyrillic, false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::wants_verify(c.path, c.list, c.force), c.want) << c.path;
}

}  // namespace
