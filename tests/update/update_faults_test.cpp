// Update runs under faults: downloads cut at every point, a full disk, and a cancel in each
// stage of the run.

#include "core/runtime.hpp"
#include "devserver/devserver.hpp"
#include "proto/download.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"
#include "update/run_update.hpp"
#include "update/update_run_fixture.hpp"
#include "update/zip_fixture.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::read_file;
using testing::HasSubstr;
using testing::StartsWith;

class UpdateFaultsTest : public kv::test::UpdateRunTest {
protected:
    UpdateFaultsTest() { longest_retry_pause = 2ms; }
};

TEST_F(UpdateFaultsTest, ADownloadCutAtAnyPointLeavesTheTargetUntouched) {
    const std::string content(3000, 'n');
    serve("Client/a.jar", content);
    // Inside the header, right after it, after one body byte, half-way, one byte short.
    for (const std::uint64_t cut : {0u, 4u, 9u, 10u, 9u + 1500u, 9u + 2999u}) {
        SCOPED_TRACE(cut);
        local("Client/a.jar", "old");
        server->set_faults({{.path = "Client/a.jar", .close_after = cut}});
        EXPECT_THAT(run_error(job("Client")), StartsWith("загрузка Client/a.jar: "));
        EXPECT_EQ(read_file(updates / "Client/a.jar"), "old");
    }
    server->set_faults({});
    EXPECT_EQ(run_error(job("Client")), "");
    EXPECT_EQ(read_file(updates / "Client/a.jar"), content);
}

using kv::test::SmallDisk;

TEST_F(UpdateFaultsTest, AFullDiskFailsClearlyAndReplacesNothing) {
    SmallDisk disk(updates, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";

    const std::string old_content(64 * 1024, 'o');
    local("Client/big.jar", old_content);
    serve("Client/big.jar", std::string(512 * 1024, 'n'));

    const auto error = run_error(job("Client"));
    EXPECT_THAT(error, StartsWith("загрузка Client/big.jar: "));
    EXPECT_THAT(error, HasSubstr("No space left on device"));
    EXPECT_EQ(read_file(updates / "Client/big.jar"), old_content);
    EXPECT_EQ(server->requests(), 1u + kv::kTransferAttempts);  // a full disk may clear up: retried

    // An archive that does not fit either: the stderr line names the disk, the files are then
    // fetched one by one and fail the same way, and no unpacked file is left half-written.
    fs::remove(updates / "Client/big.jar");
    fs::remove(kv::proto::partial_path(updates / "Client/big.jar"));
    std::vector<kv::test::ZipEntry> entries;
    std::string noise(8 * 1024, '\0');
    for (int i = 0; i < 40; ++i) {
        for (auto& c : noise) c = static_cast<char>(std::rand());
        serve("java/jre8/bin/f" + std::to_string(i) + ".dll", noise);
        entries.push_back({"bin/f" + std::to_string(i) + ".dll", noise, /*store=*/true});
    }
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", entries);
    auto java = job("java/jre8");
    java.archive = "archive-cache/java_jre8.zip";
    testing::internal::CaptureStderr();
    const auto java_error = run_error(java);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[update] архив archive-cache/java_jre8.zip недоступен ("));
    EXPECT_THAT(log, HasSubstr("No space left on device"));
    EXPECT_THAT(java_error, StartsWith("загрузка java/jre8/bin/f"));
    EXPECT_THAT(java_error, HasSubstr("No space left on device"));
    for (int i = 0; i < 40; ++i) {
        const auto target = updates / "java/jre8/bin" / ("f" + std::to_string(i) + ".dll");
        if (fs::exists(target)) {
            EXPECT_EQ(fs::file_size(target), noise.size()) << target;
        }
    }
}

TEST_F(UpdateFaultsTest, CancelInEachStageEndsTheRunWithCancelled) {
    for (int i = 0; i < 40; ++i) serve("java/jre8/bin/f" + std::to_string(i) + ".dll", "content");
    std::vector<kv::test::ZipEntry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back({"bin/f" + std::to_string(i) + ".dll", "content"});
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", entries);

    // During the checks: the run stops after them, before any file is asked for or deleted.
    local("java/jre8/old.jar", "unlisted");
    auto checks = job("java/jre8");
    checks.status = [this](const std::string& text) {
        if (text == "Проверка файлов игры…") control->cancelled = true;
    };
    EXPECT_EQ(run_error(checks), "CANCELLED");
    EXPECT_EQ(server->requests(), 1u);
    EXPECT_TRUE(fs::exists(updates / "java/jre8/old.jar"));
    fs::remove(updates / "java/jre8/old.jar");

    // During a download that hangs (the archive's, then a single file's): the cancel race gives
    // way within its poll, long before the download's own time-out.
    const auto cancel_when_asked = [this](std::uint64_t requests) {
        return std::jthread([this, requests](std::stop_token stop) {
            while (!stop.stop_requested() && server->requests() < requests) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
            control->cancelled = true;
        });
    };
    for (const bool by_archive : {true, false}) {
        SCOPED_TRACE(by_archive ? "archive" : "single file");
        control->cancelled = false;
        const auto before = server->requests();
        auto stalled = job("java/jre8");
        if (by_archive) stalled.archive = "archive-cache/java_jre8.zip";
        server->set_faults({{.tag = 2u}, {.stall_after = 12u}});  // the list passes, every file stalls
        auto canceller = cancel_when_asked(before + 2);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_error(stalled), "CANCELLED");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a cancel is no archive failure
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        EXPECT_EQ(control->files_done, 0u);
    }
}

}  // namespace
