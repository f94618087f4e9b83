/*
 * Tests protect_secret and unprotect_secret and the per-user key file they rely on. Secrets
 * round-trip as Base64 of sealed bytes; the key file lives in a folder under a temporary root and
 * must be a private 32-byte file owned by the current user. Damaged, foreign or non-UTF-8 values
 * read as absent, reading never creates a key, and sealing with an unusable key returns an empty
 * string instead of clear text.
 */
#include "account/protect.hpp"

#include "core/base64.hpp"
#include "platform/secret_store.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ProtectTest : public ::testing::Test {
protected:
    fs::path key_file() const { return keys_ / kv::platform::detail::kKeyFileName; }

    kv::test::TempFolder temp_;
    fs::path root_ = temp_.path();
    // The "share" level matches the XDG_DATA_HOME test, which points the default key folder here.
    fs::path keys_ = root_ / "share" / "kestrova";
};

TEST_F(ProtectTest, RoundTripsAnyText) {
    // Covers empty text, non-ASCII, an embedded NUL (kept by the s suffix) and a 10000-byte text.
    const std::array<std::string, 5> texts{"", "token-123", "пароль с пробелом", "a\0b"s, std::string(10000, 'x')};
    for (const auto& text : texts) {
        const std::string sealed = kv::protect_secret(text, keys_);
        ASSERT_FALSE(sealed.empty());
        const auto bytes = kv::base64_decode(sealed);
        ASSERT_TRUE(bytes) << sealed;
        if (!text.empty()) {
            // The plain text must not appear anywhere in the decoded bytes.
            EXPECT_EQ(bytes->find(text), std::string::npos) << "stored in clear";
        }
        EXPECT_EQ(kv::unprotect_secret(sealed, keys_), text);
    }
    // A fresh nonce each time: equal secrets do not look equal at rest.
    EXPECT_NE(kv::protect_secret("same", keys_), kv::protect_secret("same", keys_));
}

TEST_F(ProtectTest, KeyFileIsPrivateAndReused) {
    const std::string sealed = kv::protect_secret("token", keys_);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // Mode 0600, owned by the effective user, 32 bytes long; the folder itself is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(fs::status(keys_).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto before = fs::last_write_time(key_file());
    EXPECT_EQ(kv::unprotect_secret(kv::protect_secret("again", keys_), keys_), "again");
    // A second sealing reuses the key: its modification time is unchanged.
    EXPECT_EQ(fs::last_write_time(key_file()), before);
    EXPECT_EQ(kv::unprotect_secret(sealed, keys_), "token");
    // Only the key file is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(keys_), fs::directory_iterator()), 1);
}

TEST_F(ProtectTest, DamagedOrForeignValuesReadAsAbsent) {
    const std::string sealed = kv::protect_secret("secret", keys_);
    std::string flipped = sealed;
    // Whatever character sits at index 10, it is replaced by a different one.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const fs::path other_user = root_ / "other";
    // A second key folder, so a value sealed under keys_ can be tried with a key that is not its
    // own.
    kv::protect_secret("their own key", other_user);

    const std::array<std::pair<const char*, std::string>, 7> cases{{
        {"one character changed", flipped},
        {"cut short", sealed.substr(0, sealed.size() - 4)},
        {"length not a multiple of four", sealed.substr(1)},
        {"contains a space", sealed.substr(0, 8) + " " + sealed.substr(9)},
        {"Base64 of plain text", kv::base64_encode("secret")},
        {"empty", ""},
        {"sealed as another machine",
         kv::base64_encode(*kv::platform::detail::seal_for_user("secret", keys_, "another-machine"))},
    }};
    for (const auto& [what, text] : cases) EXPECT_EQ(kv::unprotect_secret(text, keys_), std::nullopt) << what;
    EXPECT_EQ(kv::unprotect_secret(sealed, other_user), std::nullopt) << "another user's key";
}

TEST_F(ProtectTest, SealedBytesThatAreNotUtf8ReadAsAbsent) {
    const auto sealed = kv::platform::seal_for_user("\xFF\xFE", keys_);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(kv::platform::open_for_user(*sealed, keys_), "\xFF\xFE");
    // open_for_user hands back the raw bytes, but unprotect_secret also requires UTF-8, so these
    // read as absent.
    EXPECT_EQ(kv::unprotect_secret(kv::base64_encode(*sealed), keys_), std::nullopt);
}

TEST_F(ProtectTest, ReadingNeverCreatesAKey) {
    // A well-formed Base64 value is tried with no key present; the key folder must stay uncreated.
    EXPECT_EQ(kv::unprotect_secret("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", keys_), std::nullopt);
    EXPECT_FALSE(fs::exists(keys_));
}

// An unsafe key file is never used, for sealing or for opening; the secret is then not
// stored at all rather than stored in clear.
TEST_F(ProtectTest, UnsafeKeyFilesAreRefused) {
    const std::string sealed = kv::protect_secret("secret", keys_);
    const std::string key = [&] {
        std::ifstream in(key_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Each case starts from the saved key bytes rewritten with mode 0600, so only its own spoiling
    // differs.
    auto reset = [&] {
        fs::remove(key_file());
        std::ofstream(key_file(), std::ios::binary) << key;
        fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases{
        {"readable by the group", [&] { fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::add); }},
        {"readable by others", [&] { fs::permissions(key_file(), fs::perms::others_read, fs::perm_options::add); }},
        {"wrong size", [&] { std::ofstream(key_file(), std::ios::binary | std::ios::app) << "x"; }},
        {"a symbolic link", [&] {
             fs::rename(key_file(), keys_ / "real.key");
             fs::create_symlink(keys_ / "real.key", key_file());
         }},
        {"a folder", [&] { fs::remove(key_file()); fs::create_directory(key_file()); }},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil();
        EXPECT_EQ(kv::unprotect_secret(sealed, keys_), std::nullopt) << c.what;
        const std::string again = kv::protect_secret("secret", keys_);
        // With an unsafe key, sealing returns "" rather than making a new key or storing clear
        // text.
        EXPECT_EQ(again, "") << c.what;
        EXPECT_EQ(kv::unprotect_secret(again, keys_), std::nullopt) << c.what;
        // remove_all because the folder case leaves a directory where the key file was.
        fs::remove_all(key_file());
        fs::remove(keys_ / "real.key");
    }
}

TEST_F(ProtectTest, KeyFileOfAnotherUserIsRefused) {
    // Handing the file to another owner with chown needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    const std::string sealed = kv::protect_secret("secret", keys_);
    ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(kv::unprotect_secret(sealed, keys_), std::nullopt);
    EXPECT_EQ(kv::protect_secret("secret", keys_), "");
}

TEST_F(ProtectTest, NoKeyFolderMeansNothingIsStored) {
    std::ofstream(root_ / "a-file") << "x";
    // No folder can be created below a regular file, so sealing there stores nothing.
    const fs::path impossible = root_ / "a-file" / "kestrova";
    EXPECT_EQ(kv::protect_secret("secret", impossible), "");
}

TEST_F(ProtectTest, ConcurrentFirstUseAgreesOnOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::string> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { sealed[i] = kv::protect_secret("secret " + std::to_string(i), keys_); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(kv::unprotect_secret(sealed[i], keys_), "secret " + std::to_string(i));
}

TEST_F(ProtectTest, DefaultKeyFolderFollowsXdgDataHome) {
    kv::test::EnvGuard env;
    env.set("XDG_DATA_HOME", root_ / "share");
    // The default overloads use local_data_dir, which follows XDG_DATA_HOME.
    EXPECT_EQ(kv::platform::local_data_dir(), keys_);
    const std::string sealed = kv::protect_secret("secret");
    EXPECT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(kv::unprotect_secret(sealed), "secret");
}

}  // namespace
