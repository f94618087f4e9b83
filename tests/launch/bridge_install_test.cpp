// Installing the bridge archive: left alone when it holds the bytes, replaced in one step when
// it does not, and a clear error when the folder takes no file.

#include "core/error.hpp"
#include "launch/bridge_install.hpp"
#include "launch/folder_facts.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::read_file;
using kv::test::names_in;
using kv::test::stat_of;
using kv::test::TempFolder;

// Every case installs and compares against this exact string, so a changed, missing or extra byte
// anywhere shows as a mismatch.
const std::string kArchive = "PK\x03\x04 a small stand-in for the bridge archive";

// The span covers the string's size() characters and no terminator, and it borrows the string's
// buffer, so the string must outlive the call; kArchive and the local `big` both do.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

TEST(InstallBridgeArchive, CreatesTheFolderAndWritesTheArchive) {
    TempFolder root;
    const fs::path folder = root / "data" / "bridge";
    // The returned path is the folder joined with the fixed archive name, and the missing parent
    // "data" is created on the way.
    EXPECT_EQ(kv::install_bridge_archive(folder, bytes_of(kArchive)), folder / "kestrova-bridge.jar");
    EXPECT_EQ(read_file(folder / "kestrova-bridge.jar"), kArchive);
    // A listing with the archive alone shows that no temporary file from the write stayed in the
    // folder.
    EXPECT_THAT(names_in(folder), testing::ElementsAre("kestrova-bridge.jar"));
}

TEST(InstallBridgeArchive, LeavesAnEqualFileAlone) {
    TempFolder root;
    const fs::path file = root.write("bridge/kestrova-bridge.jar", kArchive);
    // Backdating the modification time by a day makes any rewrite visible, even one that happens
    // within the same second as the original write.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    const struct stat before = stat_of(file);

    kv::install_bridge_archive(root / "bridge", bytes_of(kArchive));
    const struct stat after = stat_of(file);
    // The same inode and the same mtime down to the nanosecond show that the file was neither
    // replaced by a rename nor written over in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(InstallBridgeArchive, ReplacesAnyOtherContentInOneStep) {
    std::string one_byte_off = kArchive;
    // Flipping the lowest bit of the middle byte keeps the size equal, so a size-only check would
    // miss it; the other cases are one byte shorter, one byte longer, empty, and 1 << 20 = 1048576
    // bytes.
    one_byte_off[kArchive.size() / 2] ^= 1;
    const std::string cases[] = {one_byte_off, kArchive.substr(0, kArchive.size() - 1), kArchive + "x", "",
                                 std::string(1 << 20, 'x')};
    for (const std::string& old : cases) {
        TempFolder root;
        const fs::path file = root.write("bridge/kestrova-bridge.jar", old);
        // A game that opened the old archive keeps reading it whole.
        const int reader = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);

        kv::install_bridge_archive(root / "bridge", bytes_of(kArchive));
        EXPECT_EQ(read_file(file), kArchive) << old.size();
        EXPECT_THAT(names_in(root / "bridge"), testing::ElementsAre("kestrova-bridge.jar"));
        struct stat held {};
        ::fstat(reader, &held);
        // The descriptor opened before the install still reports the old size, so the new content
        // went into a new file that took over the name, rather than being written into the old
        // one.
        EXPECT_EQ(static_cast<std::size_t>(held.st_size), old.size());
        ::close(reader);
    }
}

TEST(InstallBridgeArchive, AFolderThatTakesNoFileIsAnErrorNamingTheBridge) {
    TempFolder root;
    // A regular file stands where the folder must be created, so creating the folder fails.
    root.write("data/bridge", "a file where the folder should be");
    try {
        kv::install_bridge_archive(root / "data" / "bridge", bytes_of(kArchive));
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        ASSERT_EQ(e.chain().size(), 2u);  // the context over the system's own text
        // The first link is the installer's own context; the second link holds the system's text.
        EXPECT_EQ(e.chain().front(), "не удалось подготовить мост авторизации");
    }

    // The archive's name held by a folder: the rename fails, and no temporary file stays behind.
    root.write("other/kestrova-bridge.jar/keep", "x");
    try {
        kv::install_bridge_archive(root / "other", bytes_of(kArchive));
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_THAT(e.display(), testing::StartsWith("не удалось подготовить мост авторизации: "));
        EXPECT_EQ(e.chain().size(), 2u);
    }
    // The folder that holds the archive's name is kept with its content, and the folder lists
    // nothing else.
    EXPECT_THAT(names_in(root / "other"), testing::ElementsAre("kestrova-bridge.jar"));
    EXPECT_EQ(read_file(root / "other" / "kestrova-bridge.jar" / "keep"), "x");
}

TEST(InstallBridgeArchive, LaunchersInstallingAtOnceLeaveOneWholeArchive) {
    TempFolder root;
    root.write("bridge/kestrova-bridge.jar", "an older bridge");
    // 4 << 20 = 4194304 filler bytes make each write long enough for the eight threads' installs
    // to overlap.
    const std::string big = kArchive + std::string(4 << 20, 'b');
    {
        // The jthreads join when this block closes, so the checks below run only after every
        // install has returned.
        std::vector<std::jthread> launchers;
        for (int i = 0; i < 8; ++i)
            launchers.emplace_back([&] { EXPECT_NO_THROW(kv::install_bridge_archive(root / "bridge", bytes_of(big))); });
    }
    EXPECT_EQ(read_file(root / "bridge" / "kestrova-bridge.jar"), big);
    EXPECT_THAT(names_in(root / "bridge"), testing::ElementsAre("kestrova-bridge.jar"));
}

}  // namespace
