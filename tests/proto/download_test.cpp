// Streaming downloads through the partial file, against the reference server.

#include "devserver/devserver.hpp"
#include "proto/download.hpp"
#include "proto/support.hpp"

#include "core/runtime.hpp"

#include <future>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using kv::devserver::Fault;
using kv::test::error_of;
using kv::test::read_file;
using kv::run_sync;
using kv::test::write_file;

// Each test downloads from a server over root into a fresh output folder. The client/mods folders
// of target do not exist beforehand. progress is shared and counts received bytes, and lengths
// records each length the download reports through its callback.
class Download : public ::testing::Test {
protected:
    kv::test::TempFolder root;
    kv::test::TempFolder out;
    kv::devserver::DevServer server{{.root = root.path()}};
    const std::string content = make_content(1000);
    std::filesystem::path target = out / "client/mods/a.jar";
    kv::proto::ProgressCounter progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::uint64_t> lengths;

    void SetUp() override { write_file(root / "client/mods/a.jar", content); }

    static std::string make_content(std::size_t n) {
        std::string s(n, '\0');
        // The byte at i is i*7+3 cut to a char, so byte 0 is 3 and byte 1 is 10, and a shifted or
        // dropped byte changes the content.
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
        return s;
    }
    std::string fetch(std::string server_path, kv::proto::Timeouts timeouts = {}) {
        return error_of(kv::proto::download_file(server.endpoint(), std::move(server_path), target, progress,
                                                 [this](std::uint64_t n) { lengths.push_back(n); }, timeouts));
    }
};

TEST_F(Download, WritesTheWholeFileAndCountsIt) {
    // A longer stale partial file and an old target are both in place. The expectations show the
    // partial file is gone afterwards, the target holds the new bytes, and the length is reported
    // once, as 1000.
    write_file(kv::proto::partial_path(target), std::string(5000, 'x'));  // stale, longer: truncated
    write_file(target, "old");
    EXPECT_EQ(fetch("client/mods/a.jar"), "");
    EXPECT_EQ(read_file(target), content);
    EXPECT_FALSE(std::filesystem::exists(kv::proto::partial_path(target)));
    EXPECT_EQ(progress->load(), 1000u);
    EXPECT_EQ(lengths, std::vector<std::uint64_t>{1000});
}

TEST_F(Download, PartialFileNameKeepsTheWholeTargetName) {
    // ".kvpart" is appended to the whole name; no extension is replaced.
    EXPECT_EQ(kv::proto::partial_path("/d/Kestrova.new.exe"), "/d/Kestrova.new.exe.kvpart");
    EXPECT_EQ(kv::proto::partial_path("/d/java"), "/d/java.kvpart");
}

// A zero length still creates the target and still reports the length, 0.
TEST_F(Download, ZeroLengthGivesAnEmptyTarget) {
    write_file(root / "empty", "");
    target = out / "empty";
    EXPECT_EQ(fetch("empty"), "");
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_EQ(lengths, std::vector<std::uint64_t>{0});
}

TEST_F(Download, BytesAfterTheAnnouncedLengthAreNotWritten) {
    // The server announces 100 bytes, and only those first 100 reach the target.
    server.set_faults({{.length = 100}});
    EXPECT_EQ(fetch("client/mods/a.jar"), "");
    EXPECT_EQ(read_file(target), content.substr(0, 100));
}

TEST_F(Download, CloseHalfWayLeavesTargetAndKeepsTheHalfInThePartialFile) {
    write_file(target, "old");
    write_file(kv::proto::partial_path(target), std::string(5000, 'x'));
    // Here the partial file is expected to keep exactly the first 500 bytes and lose the old 5000,
    // while the target keeps "old".
    server.set_faults({{.close_after = 9 + 500}});
    EXPECT_EQ(fetch("client/mods/a.jar"), "соединение оборвалось при загрузке client/mods/a.jar");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(kv::proto::partial_path(target)), content.substr(0, 500));
    EXPECT_EQ(progress->load(), 500u);  // never rolled back
}

TEST_F(Download, RefusalTouchesNothing) {
    // A refused file creates no folders and reports no length.
    EXPECT_EQ(fetch("client/mods/missing.jar"), "сервер ответил ошибкой: File not found");
    EXPECT_FALSE(std::filesystem::exists(out / "client"));
    EXPECT_TRUE(lengths.empty());
}

TEST_F(Download, StalledReadTimesOutButASteadyDripCompletes) {
    // The stall stops the transfer, and the 300 ms read limit then ends the download without
    // creating a target.
    server.set_faults({{.stall_after = 9 + 300}});
    EXPECT_EQ(fetch("client/mods/a.jar", {.download_read = 300ms}), "загрузка client/mods/a.jar зависла");
    EXPECT_FALSE(std::filesystem::exists(target));

    // Ten pieces 100 ms apart: the whole file takes longer than one read may wait.
    server.set_faults({{.drip_bytes = 100, .drip_pause = 100ms}});
    // The whole transfer takes about a second, far more than 400 ms, so the limit holds for each
    // read and not for the whole download.
    EXPECT_EQ(fetch("client/mods/a.jar", {.download_read = 400ms}), "");
    EXPECT_EQ(read_file(target), content);
}

TEST_F(Download, PartialFileThatCannotBeCreatedIsNamed) {
    // The error names the partial file and adds the system's text.
    std::filesystem::create_directories(kv::proto::partial_path(target));  // a folder in its place
    EXPECT_EQ(fetch("client/mods/a.jar"),
              "не удалось создать " + kv::proto::partial_path(target).string() + ": Is a directory");
}

TEST_F(Download, ManyAtOnceOnTheMultiThreadedRunTime) {
    // Half of them stall and time out while the others complete: races of deadlines and reads
    // on several threads at once.
    server.set_faults({{.path = "client/mods/a.jar", .stall_after = 9 + 100}});
    write_file(root / "ok.bin", content);
    kv::Runtime runtime(4, 1);
    std::vector<std::future<void>> results;
    for (int i = 0; i < 16; ++i) {
        const bool stalls = i % 2 == 0;
        // With use_future, a download's exception comes out of get().
        results.push_back(boost::asio::co_spawn(
            runtime.executor(),
            kv::proto::download_file(server.endpoint(), stalls ? "client/mods/a.jar" : "ok.bin",
                                     out / ("f" + std::to_string(i)), progress, {}, {.download_read = 200ms}),
            boost::asio::use_future));
    }
    for (int i = 0; i < 16; ++i) {
        if (i % 2 == 0) {
            EXPECT_THROW(results[i].get(), kv::Error);
        } else {
            EXPECT_NO_THROW(results[i].get());
            EXPECT_EQ(read_file(out / ("f" + std::to_string(i))), content);
        }
    }
    // The eight complete files add 1000 each, and the eight stalled ones 100 each before they
    // stall: 8000 + 800 = 8800.
    EXPECT_EQ(progress->load(), 8u * 1000 + 8u * 100);
}

TEST(DownloadWriter, BuffersAndWritesEverythingInOrder) {
    kv::test::TempFolder dir;
    const auto path = dir / "f";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto writer = kv::proto::download_writer(fd);
    std::string expected;
    // The sizes fall below, above and exactly on 131072 and 262144, so the pieces cross any buffer
    // edge of those sizes.
    for (std::size_t n : {10u, 300000u, 131072u, 131072u, 1u, 262144u}) {
        // Each piece takes a letter from the byte count so far, so the first piece is 'a' and the
        // second 'k' (10 % 26). A piece out of order shows.
        std::string piece(n, static_cast<char>('a' + expected.size() % 26));
        writer.write(piece);
        expected += piece;
    }
    // The file is read only after close().
    writer.close();
    EXPECT_EQ(read_file(path), expected);
}

}  // namespace
