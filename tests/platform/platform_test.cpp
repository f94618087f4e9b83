#include "platform/platform.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "platform/file_lock.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using kv::test::EnvGuard;

TEST(Platform, KnownFoldersFollowXdgVariables) {
    EnvGuard env;
    const kv::test::TempFolder temp;
    const fs::path home = temp / "home";
    fs::create_directories(home / "cfg");
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / ".config");
    EXPECT_EQ(kv::platform::desktop_dir(), home / "Desktop");

    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / ".config");

    env.set("XDG_CONFIG_HOME", (home / "cfg").c_str());
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n";
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / "cfg");
    EXPECT_EQ(kv::platform::desktop_dir(), home / "Рабочий стол");
    EXPECT_EQ(kv::platform::profile_dir(), home);
}

TEST(Platform, EnvironmentTellsUnsetFromNotUnicode) {
    EnvGuard env;
    env.set("KV_TEST_VAR", nullptr);
    EXPECT_EQ(kv::platform::read_env("KV_TEST_VAR").state, kv::platform::EnvState::unset);
    env.set("KV_TEST_VAR", "\xFF\xFE");
    EXPECT_EQ(kv::platform::read_env("KV_TEST_VAR").state, kv::platform::EnvState::not_unicode);
    env.set("KV_TEST_VAR", "хост:7241");
    const auto v = kv::platform::read_env("KV_TEST_VAR");
    EXPECT_EQ(v.state, kv::platform::EnvState::set);
    EXPECT_EQ(v.value, "хост:7241");
}

TEST(Platform, CurrentExecutableIsThisTest) {
    const auto exe = kv::platform::current_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "platform_tests");
}

TEST(Platform, TotalPhysicalMemoryIsTheKernelsMemTotal) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(256, '\n');
    ASSERT_TRUE(meminfo >> kib);
    EXPECT_EQ(kv::platform::total_physical_memory(), kib * 1024);
}

// The lock file is made on first use, owner-only, and stays; anything else at its name (a folder,
// a FIFO, a link) is refused at once instead of being waited on or followed.
TEST(Platform, FileLockTakesAPlainFileAndRefusesEverythingElse) {
    kv::test::TempFolder temp;
    const fs::path lock_file = temp / "launcher.json.lock";
    { const kv::platform::FileLock lock(lock_file); }
    { const kv::platform::FileLock again(lock_file); }
    struct stat info {};
    ASSERT_EQ(::stat(lock_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const fs::path other = temp / "other.lock";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"folder", [&] { fs::create_directory(other); }, std::system_category().message(EISDIR)},
        {"fifo", [&] { ::mkfifo(other.c_str(), 0600); }, kv::path_to_utf8(other) + ": не обычный файл"},
        {"link", [&] { fs::create_symlink(lock_file, other); }, std::system_category().message(ELOOP)},
    };
    for (const auto& c : cases) {
        c.make();
        try {
            const kv::platform::FileLock lock(other);
            ADD_FAILURE() << c.name << " taken as a lock file";
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), c.error) << c.name;
        }
        fs::remove_all(other);
    }
}

// The resident size of the one mapping that starts at `address`, from the process's own smaps.
std::size_t resident_kib(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') && std::isxdigit(line[0]))
            inside = line.starts_with(start);
        if (inside && line.starts_with("Rss:")) return std::stoul(line.substr(4));
    }
    return 0;
}

// File pages the process has read come back from the file when touched again, so they leave the
// process's resident set; the process goes on working as before.
TEST(Platform, IdleMemoryReleaseDropsFilePagesAndKeepsTheirBytes) {
    // A file beside this test's program: on the disk of the build, never in a memory-backed
    // temporary folder whose pages could not leave without swap, and mapped by nothing else (a
    // page that another mapping shares, such as the program's own code, is never handed back).
    const auto program = kv::platform::current_executable();
    ASSERT_TRUE(program.has_value());
    const fs::path file = program->parent_path() / ("idle-memory-" + std::to_string(::getpid()) + ".bin");
    constexpr std::size_t kSize = 8 << 20;
    std::ofstream(file, std::ios::binary) << std::string(kSize, 'k');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    fs::remove(file);  // the mapping keeps the pages reachable
    ASSERT_GE(fd, 0);
    auto* pages = static_cast<const char*>(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(pages, MAP_FAILED);
    long sum = 0;
    for (std::size_t i = 0; i < kSize; i += 4096) sum += pages[i];
    const std::size_t before = resident_kib(pages);
    ASSERT_GE(before, kSize / 1024 / 2);

    kv::platform::release_idle_memory();

    EXPECT_LT(resident_kib(pages), before / 4);
    long again = 0;
    for (std::size_t i = 0; i < kSize; i += 4096) again += pages[i];
    EXPECT_EQ(again, sum);
    ::munmap(const_cast<char*>(pages), kSize);
}

}  // namespace
