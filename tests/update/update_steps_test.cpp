/*
 * Unit tests for the pure helpers of an update. They cover normalising a folder name and taking
 * its prefix, the local paths for a folder and its cached archive, which status line an archive
 * gets, the download estimate, and which transfer errors are retried.
 */
#include "core/error.hpp"
#include "update/update_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UpdateSteps, FolderNamePrefixAndPaths) {
    EXPECT_EQ(kv::update_folder_name("//java/jre8/"), "java/jre8");
    EXPECT_EQ(kv::update_folder_name("Client"), "Client");
    // The prefix runs up to and including the last slash. A one-component name gets an empty
    // prefix.
    EXPECT_EQ(kv::update_prefix("java/jre8"), "java/");
    EXPECT_EQ(kv::update_prefix("Client"), "");
    EXPECT_EQ(kv::update_folder_path("/u", "java/jre8"), "/u/java/jre8");
    // Only the archive's last component is kept, placed in .cache under the updates folder
    // whatever server folder it came from.
    EXPECT_EQ(kv::local_archive_path("/u", "archive-cache/java_jre8.zip"), "/u/.cache/java_jre8.zip");
    EXPECT_EQ(kv::local_archive_path("/u", "a.zip"), "/u/.cache/a.zip");

    for (const std::string name : {"", "..", "a/../b", "java/..", "C:x", "a\\b", "a//b"})
        EXPECT_THROW(kv::update_folder_path("/u", name), kv::Error) << name;
    // A last component that is empty, "." or "..", or a backslash anywhere, is refused with the
    // same text safe_join uses.
    for (const std::string archive : {"x/..", "x/", "", "x/.", "x/a\\b.zip"}) {
        try {
            kv::local_archive_path("/u", archive);
            ADD_FAILURE() << archive;
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), "подозрительный путь от сервера: " + archive);
        }
    }
}

TEST(UpdateSteps, ArchiveStatusByFolderName) {
    EXPECT_EQ(kv::archive_status("asset1.12"), "Загрузка ассетов…");
    EXPECT_EQ(kv::archive_status("assets"), "Загрузка ассетов…");
    EXPECT_EQ(kv::archive_status("java/jre8"), "Загрузка Java…");
    // Matching on "asset" is case-sensitive, so "Assets" falls through to the Java line.
    EXPECT_EQ(kv::archive_status("Assets"), "Загрузка Java…");
}

TEST(UpdateSteps, DownloadEstimateTruncates) {
    // The result is a*b/c truncated: 1*10/3 gives 3 and 2*10/3 gives 6. A zero in the second or
    // third argument gives 0.
    EXPECT_EQ(kv::download_estimate(1, 10, 3), 3u);  // 3.33
    EXPECT_EQ(kv::download_estimate(2, 10, 3), 6u);  // 6.67 is truncated
    EXPECT_EQ(kv::download_estimate(5, 0, 10), 0u);
    EXPECT_EQ(kv::download_estimate(5, 100, 0), 0u);
    // 40 * 5'000'000'000 = 2e11, which still fits in 64 bits, so the result comes back exact.
    EXPECT_EQ(kv::download_estimate(40, 5'000'000'000, 40), 5'000'000'000u);
}

TEST(UpdateSteps, OnlyOverloadRefusalsAndNonRefusalsAreRetried) {
    // A server refusal is retried only when its text mentions busy, limit or too many requests, in
    // any case and under any added context. Any error that is not a server refusal is retried, a
    // cancel included.
    const std::vector<std::pair<kv::Error, bool>> cases{
        {kv::Error::server("File not found"), false},
        {kv::Error::server(""), false},
        {kv::Error::server("Too many requests"), true},
        {kv::Error::server("Server BUSY"), true},
        {kv::Error::server("rate limited"), true},
        {kv::Error::server("Rate limit exceeded"), true},
        {kv::Error::server("LIMIT"), true},
        {kv::Error::server("Not found").context("загрузка a/b.jar"), false},
        {kv::Error::server("busy").context("x").context("y"), true},
        {kv::Error("early eof"), true},
        {kv::Error("CANCELLED"), true},
        {kv::Error("too many open files"), true},  // not a refusal: retried whatever its text
    };
    for (const auto& [error, want] : cases) EXPECT_EQ(kv::transfer_may_retry(error), want) << error.display();
    // A plain std::exception counts as retryable too.
    EXPECT_TRUE(kv::transfer_may_retry(std::runtime_error("other")));
}

}  // namespace
