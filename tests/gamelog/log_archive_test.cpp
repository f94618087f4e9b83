/*
 * Tests the log archive. write_log_archive gathers the launcher's logs and each client's logs and
 * crash reports from a data folder into a zip on the desktop, or in the data folder when there is
 * no desktop. The ZipStreamWriter underneath streams entries into an open file descriptor. Every
 * archive is read back by libzip with consistency and checksum checks, so a bad record or size
 * fails the test. Further tests force a write failure with a file-size rlimit and start an archive
 * past 4 GiB so that it needs zip64 records.
 */
#include "gamelog/log_archive.hpp"
#include "gamelog/log_archive_writer.hpp"
#include "gamelog/log_commands.hpp"

#include "config/file_replace.hpp"
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "platform/posix_fd.hpp"
#include "shell/headless_app.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

namespace {

namespace fs = std::filesystem;

// One entry as read back: its bytes, its compression method and its modification time.
struct Entry {
    std::string data;
    zip_uint16_t method = 0;
    time_t mtime = 0;
};

// Every entry of a zip file, read back with its checksums verified.
std::map<std::string, Entry> read_archive(const fs::path& file) {
    // ZIP_CHECKCONS has libzip check the archive's structure for consistency when it opens the
    // file.
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "zip error " << error;
    std::map<std::string, Entry> entries;
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(archive, i, 0, &st), 0);
        // The buffer is sized from the stated size, so the size check on the read below shows a
        // short read.
        Entry entry{std::string(st.size, '\0'), st.comp_method, st.mtime};
        zip_file_t* f = zip_fopen_index(archive, i, 0);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(zip_fread(f, entry.data.data(), st.size), static_cast<zip_int64_t>(st.size));
            EXPECT_EQ(zip_fclose(f), 0) << st.name;  // a CRC mismatch shows here
        }
        entries.emplace(st.name, std::move(entry));
    }
    zip_close(archive);
    return entries;
}

class LogArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_);
        fs::create_directories(desktop_);
    }

    // Creates the parent folders, so tests can name deep paths directly.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // A file of that size without the disk space (its bytes read as zeros).
    static void sparse(const fs::path& file, std::uintmax_t size) {
        write(file, "");
        fs::resize_file(file, size);
    }

    kv::test::TempFolder temp_;
    fs::path root_ = temp_.path();
    fs::path data_ = root_ / "data";
    fs::path desktop_ = root_ / "Desktop";
};

// Taken are top-level files of data/logs, under launcher/, and top-level files of each client's
// logs and crash-reports folders. Nested folders, other client folders, loose files under updates
// and the symlink to a file outside are all left out. Every entry is deflated and dated at the
// start of 1980.
TEST_F(LogArchiveTest, PacksLauncherLogsAndEachClientsLogsAndCrashReports) {
    write(data_ / "logs" / "launcher-trace.log", "  12 мс  старт\n");
    write(data_ / "logs" / "launcher.log", std::string(100'000, 'x'));
    write(data_ / "logs" / "old" / "nested.log", "not taken");
    write(data_ / "updates" / "Клиент 1" / "logs" / "latest.log", "game log");
    write(data_ / "updates" / "Клиент 1" / "logs" / "deep" / "debug.log", "not taken");
    write(data_ / "updates" / "Клиент 1" / "crash-reports" / "crash-1.txt", "crash");
    write(data_ / "updates" / "Клиент 1" / "mods" / "mod.jar", "not taken");
    write(data_ / "updates" / "java" / "release", "not taken");
    write(data_ / "updates" / "assets.txt", "not taken");
    write(root_ / "secret.txt", "outside");
    fs::create_symlink(root_ / "secret.txt", data_ / "logs" / "link.log");

    const fs::path archive = kv::write_log_archive(data_, desktop_);
    EXPECT_EQ(archive, desktop_ / "kestrova-logs.zip");
    const auto entries = read_archive(archive);
    std::map<std::string, std::string> contents;
    for (const auto& [name, entry] : entries) {
        contents[name] = entry.data;
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << name;
        // Zip times carry no time zone, so the date is checked in local time.
        const std::tm* t = std::localtime(&entry.mtime);
        EXPECT_EQ(t->tm_year + 1900, 1980) << name;
        EXPECT_EQ(t->tm_yday, 0) << name;
    }
    const std::map<std::string, std::string> expected{
        {"launcher/launcher-trace.log", "  12 мс  старт\n"},
        {"launcher/launcher.log", std::string(100'000, 'x')},
        {"Клиент 1/logs/latest.log", "game log"},
        {"Клиент 1/crash-reports/crash-1.txt", "crash"},
    };
    EXPECT_EQ(contents, expected);
    // 100,000 repeated bytes deflate far below 50,000 bytes, which stored entries could not do.
    EXPECT_LT(fs::file_size(archive), 50'000u);  // deflated
}

// The limit is exclusive: one byte under kLogFileLimit is packed, while the limit itself and
// anything larger are left out. Sparse files give these sizes without writing the bytes.
TEST_F(LogArchiveTest, FilesOfFiftyMebibytesOrMoreAreLeftOut) {
    const auto reports = data_ / "updates" / "client" / "crash-reports";
    sparse(reports / "just-under.txt", kv::kLogFileLimit - 1);
    sparse(reports / "at-limit.txt", kv::kLogFileLimit);
    sparse(reports / "60mb.txt", 60'000'000);
    const auto entries = read_archive(kv::write_log_archive(data_, desktop_));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "client/crash-reports/just-under.txt");
    EXPECT_EQ(entries.begin()->second.data.size(), kv::kLogFileLimit - 1);
}

TEST_F(LogArchiveTest, WithoutADesktopTheArchiveGoesIntoTheDataFolder) {
    write(data_ / "logs" / "a.log", "a");
    // Both an absent desktop and a desktop path that does not exist put the archive in the data
    // folder.
    for (const std::optional<fs::path>& desktop : {std::optional<fs::path>(), std::optional(root_ / "missing")}) {
        const fs::path archive = kv::write_log_archive(data_, desktop);
        EXPECT_EQ(archive, data_ / "kestrova-logs.zip");
        EXPECT_EQ(read_archive(archive).count("launcher/a.log"), 1u);
    }
}

// A run with nothing to pack still writes a valid empty archive at the same path, replacing the
// one that held a.log.
TEST_F(LogArchiveTest, NothingToPackGivesAnEmptyArchiveAndOverwritesTheLastOne) {
    write(data_ / "logs" / "a.log", "a");
    EXPECT_EQ(read_archive(kv::write_log_archive(data_, desktop_)).size(), 1u);
    fs::remove_all(data_ / "logs");
    const fs::path archive = kv::write_log_archive(data_, desktop_);
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_TRUE(read_archive(archive).empty());
}

// The error shown is the system's own text for a missing file.
TEST_F(LogArchiveTest, AMissingDataFolderFailsWithTheSystemText) {
    try {
        kv::write_log_archive(root_ / "nowhere", std::nullopt);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), std::error_code(ENOENT, std::generic_category()).message());
    }
}

// HOME points at the temp root, so the command's desktop is root_/Desktop. The configured folder
// has blanks around it that must be ignored for the archive to appear there.
TEST_F(LogArchiveTest, TheCommandPacksTheConfiguredDataFolderOntoTheDesktop) {
    kv::test::EnvGuard env;
    env.set("HOME", root_);
    env.set("XDG_CONFIG_HOME", root_ / "config");
    write(data_ / "logs" / "a.log", "a");
    kv::Config cfg = kv::default_config();
    cfg.settings.dir = "  " + data_.string() + " ";
    kv::AppState state(std::move(cfg), false);
    kv::Dispatcher dispatcher;
    kv::register_log_commands(dispatcher, state);
    kv::ShellSetup setup;
    setup.context.command_windows = {"main"};
    setup.commands = [&](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    kv::HeadlessApp app(std::move(setup));

    const auto answer = app.invoke("main", "collect_logs").get();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, kv::path_to_utf8(desktop_ / "kestrova-logs.zip"));
    EXPECT_EQ(read_archive(desktop_ / "kestrova-logs.zip").at("launcher/a.log").data, "a");

    fs::remove_all(desktop_);
    fs::remove_all(data_);
    // With both folders removed, the same command answers not ok.
    const auto failed = app.invoke("main", "collect_logs").get();
    EXPECT_FALSE(failed.ok);
}

// Each file is read when collect_logs_folder reaches it, not at finish. Renaming a.log afterwards,
// and growing b.log to 60 MB, leaves the archive with the original contents.
TEST_F(LogArchiveTest, EachFileIsPackedAtItsTurnAndLaterChangesDoNotReachTheArchive) {
    const fs::path logs = data_ / "logs";
    write(logs / "a.log", "alpha");
    write(logs / "b.log", "");
    const fs::path archive = root_ / "turn.zip";
    {
        const kv::platform::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        kv::ZipStreamWriter writer(fd.get(), "turn.zip");
        kv::collect_logs_folder(writer, logs, "launcher");
        // After their turn one log is rotated away and the other grows past the limit.
        fs::rename(logs / "a.log", logs / "a.log.1");
        sparse(logs / "b.log", 60'000'000);
        writer.finish();
    }
    const auto entries = read_archive(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("launcher/a.log").data, "alpha");
    EXPECT_EQ(entries.at("launcher/b.log").data, "");
}

// Lets every write of this process fail once a file would pass `bytes`, for one scope.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so passing the limit makes a write fail with EFBIG instead of
    // ending the process. The old handler and limit are kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Puts back the limit and then the handler, the reverse of the order in which they were
    // changed.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// Random bytes barely compress, so the second archive, which holds them again, passes the
// 20,000-byte limit. The failing run must leave the earlier archive byte for byte and nothing else
// in the desktop folder. Its error names the archive path followed by the EFBIG text.
TEST_F(LogArchiveTest, AFailedCollectionLeavesTheLastGoodArchiveAndNoTemporary) {
    std::string noise(50'000, '\0');
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    write(data_ / "logs" / "a.log", noise);
    const fs::path archive = kv::write_log_archive(data_, desktop_);
    const std::string good = *kv::read_file_bytes(archive);

    write(data_ / "logs" / "b.log", "more");
    try {
        FileSizeLimit limit(20'000);
        kv::write_log_archive(data_, desktop_);
        ADD_FAILURE() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), kv::path_to_utf8(archive) + ": " + std::strerror(EFBIG));
    }
    EXPECT_EQ(kv::read_file_bytes(archive), good);
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop_), fs::directory_iterator()), 1);
}

// The writer on its own: abandoned entries, and the zip64 records of large archives.
class ZipStreamWriterTest : public ::testing::Test {
protected:
    kv::test::TempFolder temp_;
    fs::path archive_ = temp_.path() / "a.zip";
    // Opened with O_TRUNC, so each test's writer starts from an empty file.
    kv::platform::UniqueFd fd_{::open(archive_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};

    static void add(kv::ZipStreamWriter& writer, const std::string& name, std::string_view data) {
        writer.begin(name);
        writer.write(data);
        writer.end();
    }
};

// abandon drops the entry that was begun with 300,000 bytes. The archive must hold just the two
// finished entries and still pass libzip's checks.
TEST_F(ZipStreamWriterTest, AnAbandonedEntryLeavesNothingBehind) {
    kv::ZipStreamWriter writer(fd_.get(), "a.zip");
    add(writer, "first.log", "one");
    writer.begin("dropped.log");
    writer.write(std::string(300'000, 'x'));
    writer.abandon();
    add(writer, "last.log", std::string(100'000, 'z'));
    writer.finish();
    const auto entries = read_archive(archive_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("first.log").data, "one");
    EXPECT_EQ(entries.at("last.log").data, std::string(100'000, 'z'));
}

// 70,000 entries are more than the 65,535 that the classic end record can count. Every thousandth
// entry holds one byte, so the contents are checked as well as the count.
TEST_F(ZipStreamWriterTest, ManyEntriesAndOffsetsBeyondFourGibibytesGetZip64Records) {
    {
        kv::ZipStreamWriter writer(fd_.get(), "a.zip");
        for (int i = 0; i < 70'000; ++i) add(writer, "e" + std::to_string(i), i % 1000 == 0 ? "x" : "");
        writer.finish();
    }
    const auto many = read_archive(archive_);
    EXPECT_EQ(many.size(), 70'000u);
    EXPECT_EQ(many.at("e69000").data, "x");

    // An archive that starts 4 GiB into its file (the space before it is a hole, not data).
    ASSERT_EQ(::ftruncate(fd_.get(), 0), 0);
    // 2^32 + 100 bytes, just past what a 32-bit offset can hold.
    const off_t start = (off_t{1} << 32) + 100;
    ASSERT_EQ(::lseek(fd_.get(), start, SEEK_SET), start);
    {
        kv::ZipStreamWriter writer(fd_.get(), "a.zip");
        add(writer, "far.log", "far away");
        // A non-ASCII path, and a body large enough that deflate output differs from the stored
        // size.
        add(writer, "Клиент/logs/latest.log", std::string(70'000, 'y'));
        writer.finish();
    }
    const auto far = read_archive(archive_);
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far.at("far.log").data, "far away");
    EXPECT_EQ(far.at("Клиент/logs/latest.log").data, std::string(70'000, 'y'));
}

}  // namespace
