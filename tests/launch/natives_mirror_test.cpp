// The natives folder and its ASCII mirror: which folder the command line names, which files are
// copied where, and that a copy never changes a file a running game may have loaded.

#include "launch/natives_mirror.hpp"
#include "support/env_guard.hpp"
#include "launch/folder_facts.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::EnvGuard;
using kv::test::read_file;
using kv::test::names_in;
using kv::test::stat_of;
using kv::test::TempFolder;

// Each UTF-8 character outside ASCII letters, digits and dash becomes one underscore, whatever its
// byte length, and each byte that is not valid UTF-8 counts on its own, so names of equal length
// with other letters share a mirror folder.
TEST(NativesMirrorName, OneUnderscorePerCharacterOutsideAsciiLettersDigitsAndDash) {
    const struct {
        const char* client;
        const char* mirror;
    } cases[] = {
        {"Сервер", "______"},
        {"Выжить", "______"},  // same length, other letters: the same mirror folder
        {"Мой-Server 2", "___-Server_2"},
        {"a.b/c_d", "a_b_c_d"},
        {"日本", "__"},
        {"\xF0\x9F\x98\x80x", "_x"},  // one character of four bytes
        {"\xFF\xFEz", "__z"},         // bytes that are no UTF-8
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::natives_mirror_name(c.client), c.mirror) << c.client;
}

// The subfolder of natives whose name contains 64 is picked; a file such as lib64.so does not
// count, and a missing client folder still yields its natives path.
TEST(PickNativesFolder, FirstSubfolderNamedWith64ElseTheNativesFolder) {
    TempFolder root;
    fs::create_directories(root / "a" / "natives" / "linux");
    fs::create_directories(root / "a" / "natives" / "natives-x64");
    EXPECT_EQ(kv::pick_natives_folder(root / "a"), root / "a" / "natives" / "natives-x64");

    fs::create_directories(root / "b" / "natives" / "linux");
    root.write("b/natives/lib64.so", "x");  // a file, not a folder
    EXPECT_EQ(kv::pick_natives_folder(root / "b"), root / "b" / "natives");

    EXPECT_EQ(kv::pick_natives_folder(root / "missing"), root / "missing" / "natives");
}

// The fixture is a client folder with a non-ASCII name whose linux64 natives hold two libraries
// and one nested file, with TMPDIR and ProgramData pointed inside the temporary root so that every
// mirror location lies there.
class NativesMirror : public testing::Test {
protected:
    void SetUp() override {
        client_ = root_ / "updates" / "Сервер";
        natives_ = client_ / "natives" / "linux64";
        root_.write(fs::path("updates") / "Сервер" / "natives" / "linux64" / "liblwjgl.so", "lwjgl");
        root_.write(fs::path("updates") / "Сервер" / "natives" / "linux64" / "libopenal.so", "openal!");
        root_.write(fs::path("updates") / "Сервер" / "natives" / "linux64" / "sub" / "nested.so", "x");
        fs::create_directories(root_ / "tmp");
        env_.set("TMPDIR", root_ / "tmp");
        env_.set("ProgramData", root_ / "pd");
    }

    // Asks which natives folder the command line should name for this client, creating or
    // refreshing the mirror on the way.
    fs::path mirror() const { return kv::natives_for_command_line(natives_, "Сервер"); }

    TempFolder root_;
    EnvGuard env_;
    fs::path client_;
    fs::path natives_;
};

// A path that is all ASCII is returned as given, and no mirror folder is created.
TEST_F(NativesMirror, AnAsciiFolderIsUsedAsItIs) {
    root_.write("updates/Plain/natives/libx.so", "x");
    EXPECT_EQ(kv::natives_for_command_line(root_ / "updates" / "Plain" / "natives", "Plain"),
              root_ / "updates" / "Plain" / "natives");
    EXPECT_FALSE(fs::exists(root_ / "tmp" / "kestrova-natives"));
}

// Only the top-level files are copied, with their contents; the nested sub folder is left out.
TEST_F(NativesMirror, CopiesTheFilesButNotTheFoldersIntoTheTemporaryFolder) {
    const fs::path expected = root_ / "tmp" / "kestrova-natives" / "______";
    EXPECT_EQ(mirror(), expected);
    EXPECT_THAT(names_in(expected), testing::ElementsAre("liblwjgl.so", "libopenal.so"));
    EXPECT_EQ(read_file(expected / "liblwjgl.so"), "lwjgl");
    EXPECT_EQ(read_file(expected / "libopenal.so"), "openal!");
}

// Locations are tried in order: TMPDIR, then ProgramData, then the natives folder itself. A
// non-ASCII TMPDIR is passed over without anything being created in it.
TEST_F(NativesMirror, FallsBackToProgramDataWhenTheTemporaryFolderIsNotAsciiOrNotUsable) {
    const fs::path in_program_data = root_ / "pd" / "Kestrova" / "updates" / "natives" / "______";

    fs::create_directories(root_ / "врем");
    env_.set("TMPDIR", root_ / "врем");
    EXPECT_EQ(mirror(), in_program_data);
    EXPECT_EQ(read_file(in_program_data / "libopenal.so"), "openal!");
    EXPECT_TRUE(fs::is_empty(root_ / "врем"));

    fs::remove_all(in_program_data);
    // write returns the file's path, so TMPDIR now names a regular file.
    env_.set("TMPDIR", root_.write("a-file", "x"));  // nothing can be created below a file
    EXPECT_EQ(mirror(), in_program_data);

    env_.set("ProgramData", root_ / "данные");  // neither can be used: the folder itself
    EXPECT_EQ(mirror(), natives_);
}

TEST_F(NativesMirror, OnlyFoldersOfOursThatNobodyElseCanWriteHoldTheMirror) {
    // Someone else's folder in the shared temporary folder, or a link to one, is passed over.
    const fs::path shared = root_ / "tmp" / "kestrova-natives";
    const fs::path in_program_data = root_ / "pd" / "Kestrova" / "updates" / "natives" / "______";
    fs::create_directories(root_ / "planted");
    // The shared folder is replaced by a symlink to another folder; the mirror must go elsewhere
    // and leave that folder empty.
    fs::create_directory_symlink(root_ / "planted", shared);
    EXPECT_EQ(mirror(), in_program_data);
    EXPECT_TRUE(fs::is_empty(root_ / "planted"));
    fs::remove(shared);

    // Only root can give the folder to another owner (uid 65534 here), so this case runs only as
    // root; a folder owned by someone else is passed over too.
    if (::geteuid() == 0) {
        fs::create_directories(shared);
        ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
        EXPECT_EQ(mirror(), in_program_data);
        EXPECT_TRUE(fs::is_empty(shared));
        fs::remove(shared);
    }

    // One of ours that the umask left open to others is closed, then used.
    fs::create_directories(shared / "______");
    // Our own folder is opened to everyone; the call must strip group and other write bits and
    // then use it.
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    EXPECT_EQ(mirror(), shared / "______");
    EXPECT_EQ(fs::status(shared).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

TEST_F(NativesMirror, UnlistableNativesGiveTheFolderItselfAndCreateNothing) {
    // A natives folder that cannot be listed is returned as it is, and no mirror folder is
    // created.
    EXPECT_EQ(kv::natives_for_command_line(client_ / "natives" / "absent", "Сервер"), client_ / "natives" / "absent");
    EXPECT_FALSE(fs::exists(root_ / "tmp" / "kestrova-natives"));
}

// An empty natives folder still gets a mirror in the first location, TMPDIR.
TEST_F(NativesMirror, AnEmptyNativesFolderMakesTheFirstCandidateTheMirror) {
    fs::create_directories(client_ / "natives" / "empty");
    EXPECT_EQ(kv::natives_for_command_line(client_ / "natives" / "empty", "Сервер"),
              root_ / "tmp" / "kestrova-natives" / "______");
}

TEST_F(NativesMirror, ASecondPlayCopiesNothingUntilSizeOrTimeSaySo) {
    const fs::path copy = mirror() / "liblwjgl.so";
    // The copy's stat after the first play, compared after a second play with nothing changed.
    const struct stat first = stat_of(copy);

    ASSERT_EQ(mirror() / "liblwjgl.so", copy);
    const struct stat second = stat_of(copy);
    // The same inode and the same nanosecond mtime show that the copy was not rewritten.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

    // A game started before keeps reading the library it opened, whatever the next play copies.
    const int loaded = ::open(copy.c_str(), O_RDONLY);
    ASSERT_GE(loaded, 0);

    // Same size, newer source: copied again.
    root_.write(natives_.lexically_relative(root_.path()) / "liblwjgl.so", "LWJGL");
    const auto later = fs::last_write_time(copy) + std::chrono::seconds(10);
    fs::last_write_time(natives_ / "liblwjgl.so", later);
    mirror();
    EXPECT_EQ(read_file(copy), "LWJGL");

    // Other size, older source: copied again.
    root_.write(natives_.lexically_relative(root_.path()) / "liblwjgl.so", "lwjgl 3.3");
    // A different length with an older time is copied again as well, so size alone is enough.
    fs::last_write_time(natives_ / "liblwjgl.so", fs::last_write_time(copy) - std::chrono::hours(1));
    mirror();
    EXPECT_EQ(read_file(copy), "lwjgl 3.3");

    char seen[16] = {};
    // The descriptor opened before still reads the first content, so each refresh puts a new file
    // in place instead of writing into the opened one.
    EXPECT_EQ(::pread(loaded, seen, sizeof seen, 0), 5);
    EXPECT_EQ(std::string(seen), "lwjgl");
    ::close(loaded);
}

TEST_F(NativesMirror, LaunchersCopyingAtOnceEachGetACompleteMirror) {
    // A 2 MiB library makes each copy long enough for the eight calls to overlap.
    const std::string big(2 << 20, 'n');
    root_.write(natives_.lexically_relative(root_.path()) / "libbig.so", big);
    std::vector<fs::path> results(8);
    {
        std::vector<std::jthread> launchers;
        for (auto& result : results) launchers.emplace_back([&] { result = mirror(); });
    }
    const fs::path expected = root_ / "tmp" / "kestrova-natives" / "______";
    for (const auto& result : results) EXPECT_EQ(result, expected);
    // Every call returns the same mirror, which ends with exactly the three files and the big one
    // intact.
    EXPECT_THAT(names_in(expected), testing::ElementsAre("libbig.so", "liblwjgl.so", "libopenal.so"));
    EXPECT_EQ(read_file(expected / "libbig.so"), big);
}

}  // namespace
