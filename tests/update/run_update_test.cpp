// Update runs against the reference launcher server on loopback.

#include "core/runtime.hpp"
#include "devserver/devserver.hpp"
#include "support/temp_folder.hpp"
#include "update/archive_stage.hpp"
#include "update/run_update.hpp"
#include "update/update_run_fixture.hpp"
#include "update/zip_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::read_file;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// An empty subclass of the shared fixture, so these tests and ArchiveStageTest, which derives from
// it, share one setup.
class RunUpdateTest : public kv::test::UpdateRunTest {};

// Served sizes 5 + 3 + 3 give the 11 bytes below. a.jar is stale and the other two are absent, so
// all three are fetched. old.jar is pruned as an unlisted jar, options.txt stays as a non-program
// file, and saves/x.jar stays in a protected folder.
TEST_F(RunUpdateTest, FetchesMissingAndStaleFilesPrunesAndThenFindsTheFolderCurrent) {
    serve("Client/mods/a.jar", "mod-a");
    serve("Client/b.txt", "bee");
    serve("Client/sub/c.jar", "sea");
    local("Client/mods/a.jar", "stale");
    local("Client/old.jar", "unlisted");
    local("Client/options.txt", "mine");
    local("Client/saves/x.jar", "mine");

    auto first = job("/Client/");
    // Three file requests at 60 ms spacing give the 180 ms lower bound checked below.
    first.timings.request_spacing = 60ms;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_THAT(run(first), UnorderedElementsAre("Client/mods/a.jar", "Client/b.txt", "Client/sub/c.jar"));
    const std::string log = testing::internal::GetCapturedStderr();
    // The first request waits one spacing after the stage began, each later one another.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);

    EXPECT_EQ(read_file(updates / "Client/mods/a.jar"), "mod-a");
    EXPECT_EQ(read_file(updates / "Client/sub/c.jar"), "sea");
    EXPECT_FALSE(fs::exists(updates / "Client/old.jar"));
    EXPECT_EQ(log, "[update] удаляю лишний файл " + (updates / "Client/old.jar").string() + "\n");
    EXPECT_EQ(read_file(updates / "Client/options.txt"), "mine");
    EXPECT_TRUE(fs::exists(updates / "Client/saves/x.jar"));
    EXPECT_THAT(statuses, ElementsAre("Получение списка файлов…", "Проверка файлов игры…", "Загрузка файлов игры…"));
    EXPECT_EQ(control->list_bytes, 11u);
    EXPECT_EQ(control->total_bytes, 11u);  // all three of three listed files were missing
    EXPECT_EQ(control->files_total, 3u);
    EXPECT_EQ(control->files_done, 3u);
    EXPECT_EQ(control->done_bytes, 11u);
    EXPECT_EQ(control->current_file.get(), "");

    statuses.clear();
    // «Client» and «/Client/» name the same folder. Nothing is fetched, so the download status
    // never appears and total_bytes keeps its 11, while list_bytes rises to 22 on the same
    // control.
    EXPECT_TRUE(run(job("Client")).empty());
    EXPECT_THAT(statuses, ElementsAre("Получение списка файлов…", "Проверка файлов игры…"));
    EXPECT_EQ(control->total_bytes, 11u);
    EXPECT_EQ(control->list_bytes, 22u);

    // With an empty verify list nothing is hashed: a changed file counts as current.
    local("Client/mods/a.jar", "changed");
    const std::vector<std::string> verify_nothing;
    auto unverified = job("Client");
    unverified.verify_list = &verify_nothing;
    EXPECT_TRUE(run(unverified).empty());
    // «MODS/» matches mods/a.jar in other letters, so the changed file is hashed, found wrong and
    // fetched again.
    const std::vector<std::string> verify_mods{"MODS/"};
    unverified.verify_list = &verify_mods;
    EXPECT_THAT(run(unverified), ElementsAre("Client/mods/a.jar"));

    auto forced = job("Client");
    // Force fetches all three even though every file is current.
    forced.force = true;
    EXPECT_EQ(run(forced).size(), 3u);
}

// A «File not found» answer is final: b.jar gets one attempt, the run goes on to fetch a, c and d,
// and only then fails with b's error.
TEST_F(RunUpdateTest, ARefusedFileFailsTheRunAfterTheOthersWithoutRetry) {
    for (const char* name : {"a", "b", "c", "d"}) serve(std::string("Client/") + name + ".jar", name);
    server->set_faults({{.path = "Client/b.jar", .refuse = "File not found"}});
    EXPECT_EQ(run_error(job("Client")), "загрузка Client/b.jar: сервер ответил ошибкой: File not found");
    EXPECT_EQ(control->files_total, 4u);
    EXPECT_EQ(control->files_done, 3u);
    EXPECT_EQ(read_file(updates / "Client/d.jar"), "d");
    EXPECT_EQ(server->requests(), 1u + 4u);  // the list, then one attempt per file
    EXPECT_EQ(control->current_file.get(), "");
}

// «Rate limit exceeded» counts as overload: eight attempts in all, then the run fails with that
// answer and no file counts as done.
TEST_F(RunUpdateTest, OverloadAnswersAreRetriedEightTimes) {
    serve("Client/a.jar", "a");
    server->set_faults({{.path = "Client/a.jar", .refuse = "Rate limit exceeded"}});
    EXPECT_EQ(run_error(job("Client")), "загрузка Client/a.jar: сервер ответил ошибкой: Rate limit exceeded");
    EXPECT_EQ(server->requests(), 1u + 8u);
    EXPECT_EQ(control->files_done, 0u);
}

// The cut attempt's 11 body bytes are not taken back from done_bytes, so the count ends at 11 +
// 1000 = 1011.
TEST_F(RunUpdateTest, ACutConnectionIsRetriedAndItsBytesStayCounted) {
    serve("Client/a.jar", std::string(1000, 'a'));
    // The first answer is cut after its header and 11 body bytes; the fault is lifted before
    // the retry, which the pause leaves time for.
    server->set_faults({{.path = "Client/a.jar", .close_after = 20u}});
    auto retried = job("Client");
    retried.timings.first_retry_pause = 300ms;
    // Waits for the second request, which is the list plus the first attempt, before clearing the
    // faults; the jthread is asked to stop and joined when it leaves scope.
    std::jthread lift([this](std::stop_token stop) {
        while (!stop.stop_requested() && server->requests() < 2) std::this_thread::sleep_for(1ms);
        server->set_faults({});
    });
    EXPECT_THAT(run(retried), ElementsAre("Client/a.jar"));
    EXPECT_EQ(read_file(updates / "Client/a.jar"), std::string(1000, 'a'));
    EXPECT_EQ(server->requests(), 1u + 2u);
    EXPECT_EQ(control->files_done, 1u);
    EXPECT_EQ(control->done_bytes, 1011u);
}

TEST_F(RunUpdateTest, ANameInOtherLettersIsAnotherFile) {
    // Left in place, the unlisted capitals would have the game load the mod twice.
    serve("Client/mods/m1.jar", "mod");
    local("Client/mods/M1.JAR", "old mod");
    testing::internal::CaptureStderr();
    EXPECT_THAT(run(job("Client")), ElementsAre("Client/mods/m1.jar"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(updates / "Client/mods/m1.jar"), "mod");
    EXPECT_FALSE(fs::exists(updates / "Client/mods/M1.JAR"));
}

// The default partial name of x.jar would be the listed file x.jar.kvpart, and that of y.jar a
// listed folder, so each download must pick another free name. The three rounds start with
// neither, then with x's, then with both already on disk.
TEST_F(RunUpdateTest, ADownloadNeverWritesThroughTheNameOfAListedFile) {
    // Each listed beside the name the other's download would write to while it runs.
    serve("Client/x.jar", "x content");
    serve("Client/x.jar.kvpart", "listed, not partial");
    serve("Client/y.jar", "y content");
    serve("Client/y.jar.kvpart/inner.txt", "in a listed folder");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(updates);
        if (round > 0) local("Client/x.jar.kvpart", "listed, not partial");  // current, only x.jar is fetched
        if (round > 1) local("Client/y.jar.kvpart/inner.txt", "in a listed folder");
        EXPECT_EQ(run_error(job("Client")), "");
        EXPECT_EQ(read_file(updates / "Client/x.jar"), "x content");
        EXPECT_EQ(read_file(updates / "Client/x.jar.kvpart"), "listed, not partial");
        EXPECT_EQ(read_file(updates / "Client/y.jar"), "y content");
        EXPECT_EQ(read_file(updates / "Client/y.jar.kvpart/inner.txt"), "in a listed folder");
        // And the next run finds everything in place.
        EXPECT_TRUE(run(job("Client")).empty());
    }
}

TEST_F(RunUpdateTest, ListFailuresRefusedPathsAndCancel) {
    // The whole list is refused over this one key, before any download or prune, so old.jar
    // survives.
    serve("Client/a\\b.jar", "x");  // a backslash in a listed key
    local("Client/old.jar", "unlisted");
    EXPECT_EQ(run_error(job("Client")), "подозрительный путь от сервера: Client/a\\b.jar");
    EXPECT_TRUE(fs::exists(updates / "Client/old.jar"));  // nothing is deleted

    EXPECT_EQ(run_error(job("Missing")), "список файлов «Missing»: сервер ответил ошибкой: нет такой папки");
    EXPECT_EQ(run_error(job("../outside")), "подозрительный путь от сервера: ../outside");
    server->set_faults({{.tag = 2u, .refuse = "занят"}});
    EXPECT_EQ(run_error(job("Client")), "список файлов «Client»: сервер ответил ошибкой: занят");

    // With the flag set before the run starts, the run ends as CANCELLED without a single request
    // reaching the server.
    const auto requests = server->requests();
    control->cancelled = true;
    EXPECT_EQ(run_error(job("Client")), "CANCELLED");
    EXPECT_EQ(server->requests(), requests);
}

// Serves each Java file singly under java/jre8 and returns the same contents as archive entries
// named relative to that folder; java_job points the run at the archive-cache/java_jre8.zip key.
class ArchiveStageTest : public RunUpdateTest {
protected:
    // A Java folder of 45 files; the archive holds them relative to the folder itself.
    std::vector<kv::test::ZipEntry> java_folder(int files) {
        std::vector<kv::test::ZipEntry> entries;
        for (int i = 0; i < files; ++i) {
            const std::string relative = "bin/f" + std::to_string(i) + ".dll";
            serve("java/jre8/" + relative, "content " + std::to_string(i));
            entries.push_back({relative, "content " + std::to_string(i)});
        }
        return entries;
    }
    kv::UpdateJob java_job() {
        auto java = job("java/jre8");
        java.archive = "archive-cache/java_jre8.zip";
        return java;
    }
};

TEST_F(ArchiveStageTest, FortyMissingFilesComeFromTheArchiveAndWrongOnesOneByOne) {
    auto entries = java_folder(45);
    entries[7].data = "corrupt";                        // differs from the list's hash
    entries.erase(entries.begin() + 9);                 // not in the archive at all
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", entries);

    EXPECT_THAT(run(java_job()), UnorderedElementsAre("java/jre8/bin/f7.dll", "java/jre8/bin/f9.dll"));
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(read_file(updates / "java/jre8/bin" / ("f" + std::to_string(i) + ".dll")), "content " + std::to_string(i));
    EXPECT_FALSE(fs::exists(updates / ".cache/java_jre8.zip"));
    EXPECT_THAT(statuses, ElementsAre("Получение списка файлов…", "Проверка файлов игры…", "Загрузка Java…",
                                      "Распаковка…", "Загрузка файлов игры…"));
    EXPECT_EQ(control->files_total, 2u);  // the archive counts bytes, not files
    EXPECT_EQ(server->requests(), 1u + 1u + 2u);
}

// With 39 missing files the archive is never requested: the list plus 39 single requests. With 40,
// as in the next tests, the archive is tried.
TEST_F(ArchiveStageTest, ThirtyNineMissingFilesGoOneByOne) {
    java_folder(39);
    EXPECT_EQ(run(java_job()).size(), 39u);
    EXPECT_EQ(server->requests(), 1u + 39u);
}

// First the archive is not served, so the run logs the failure and fetches the 40 files one by
// one. Then it is served as an HTML page, fails to open as a zip and is kept in .cache, and the
// files again come singly.
TEST_F(ArchiveStageTest, AMissingOrDamagedArchiveFallsBackToSingleFiles) {
    java_folder(40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(java_job()).size(), 40u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[update] архив archive-cache/java_jre8.zip недоступен (сервер ответил ошибкой: File not found), "
              "качаю по файлам\n");

    // Cleared so that every file is missing again and the archive is tried anew.
    fs::remove_all(updates);
    serve("archive-cache/java_jre8.zip", "<html>502</html>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(java_job()).size(), 40u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::HasSubstr("недоступен (повреждённый архив: "));
    EXPECT_TRUE(fs::exists(updates / ".cache/java_jre8.zip"));  // kept after a failure
    EXPECT_EQ(read_file(updates / "java/jre8/bin/f39.dll"), "content 39");
}

// After the unpack, only f3, whose archive copy is wrong, is fetched by itself.
TEST_F(ArchiveStageTest, ForceFetchesTheArchiveAndOnlyMismatchesAfterwards) {
    auto entries = java_folder(40);
    entries[3].data = "corrupt";
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", entries);
    auto forced = java_job();
    forced.force = true;
    EXPECT_THAT(run(forced), ElementsAre("java/jre8/bin/f3.dll"));
}

// Setting the flag from the status callback cancels right where the named stage begins. At the
// unpack, the archive stays in .cache, nothing is written and nothing is logged. In a run without
// an archive, a cancel at the download status leaves files_done at 0.
TEST_F(ArchiveStageTest, CancelDuringTheUnpackOrTheTransfersEndsTheRun) {
    fs::create_directories(root / "archive-cache");
    kv::test::write_zip(root / "archive-cache/java_jre8.zip", java_folder(40));
    auto java = java_job();
    // The status callback sees each stage begin: a cancel there lands right before its work.
    java.status = [this](const std::string& text) {
        if (text == "Распаковка…") control->cancelled = true;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_error(java), "CANCELLED");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(updates / ".cache/java_jre8.zip"));
    EXPECT_FALSE(fs::exists(updates / "java/jre8/bin/f0.dll"));

    control->cancelled = false;
    auto client = job("java/jre8");  // no archive: file by file
    client.status = [this](const std::string& text) {
        if (text == "Загрузка файлов игры…") control->cancelled = true;
    };
    EXPECT_EQ(run_error(client), "CANCELLED");
    EXPECT_EQ(control->files_done, 0u);
}

// unpack_config_task unpacks config.zip inside the client folder, and the ../escape.cfg entry must
// not land in the parent. Bytes that are not a zip make the task throw kv::Error through the
// future.
TEST_F(ArchiveStageTest, SettingsArchiveUnpacksIntoTheClientFolder) {
    const auto client = updates / "Client";
    fs::create_directories(client);
    kv::test::write_zip(client / "config.zip", {{"config/a.cfg", "a"}, {"../escape.cfg", "x"}});
    boost::asio::co_spawn(runtime.executor(), kv::unpack_config_task(client, runtime.blocking_pool()),
                          boost::asio::use_future)
        .get();
    EXPECT_EQ(read_file(client / "config/a.cfg"), "a");
    EXPECT_FALSE(fs::exists(updates / "escape.cfg"));

    kv::test::write_bytes(client / "config.zip", "not a zip");
    EXPECT_THROW(boost::asio::co_spawn(runtime.executor(), kv::unpack_config_task(client, runtime.blocking_pool()),
                                       boost::asio::use_future)
                     .get(),
                 kv::Error);
}

// Sixty files of 20'000 bytes give the run time to be caught midway. The cancel comes 0.7 ms later
// each round, up to 27.3 ms, and the run either finishes before it or ends with CANCELLED and no
// other error.
TEST_F(RunUpdateTest, ACancelRaceDropsTheRunAtAnyMoment) {
    for (int i = 0; i < 60; ++i) serve("Client/f" + std::to_string(i) + ".jar", std::string(20'000, 'x'));
    for (int round = 0; round < 40; ++round) {
        // A fresh folder and control each round, so no round starts with files already current.
        fs::remove_all(updates);
        auto cancelled_play = std::make_shared<kv::PlayControl>();
        auto run_job = job("Client");
        run_job.control = cancelled_play;
        auto result = boost::asio::co_spawn(runtime.executor(), kv::cancellable(*cancelled_play, kv::run_update(run_job), 1ms),
                                            boost::asio::use_future);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        cancelled_play->cancelled = true;
        try {
            result.get();
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), "CANCELLED");
        }
    }
}

}  // namespace
