#include "core/error.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "update/file_check.hpp"
#include "update/xxh64_file.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>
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

// A file that is there but that this user may not open: stale when it is to be verified, current
// when only its presence counts. Root opens every file, so the check runs in a child that first
// gives root up for a user that owns nothing.
TEST(FileIsCurrent, UnreadableFileIsStale) {
    namespace fs = std::filesystem;
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);  // others reach the file
    const auto file = folder.write("locked.jar", "x");
    fs::permissions(file, fs::perms::none);
    const std::int64_t hash = reference_hash("x");
    enum : int { verified_current = 1, present_stale = 2, still_root = 4, readable = 8 };
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(still_root);
        if (::access(file.c_str(), R_OK) == 0) ::_exit(readable);
        ::_exit((kv::file_is_current(file, hash, false, true) ? verified_current : 0) |
                (kv::file_is_current(file, hash, false, false) ? 0 : present_stale));
    }
    const int code = kv::test::wait_exit_code(pid, "the check without root");
    EXPECT_EQ(code, 0) << "bits: 1 counted current though it must be verified, 2 stale though only its "
                          "presence counts, 4 could not give up root, 8 readable after all";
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
