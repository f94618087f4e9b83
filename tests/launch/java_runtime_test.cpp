// Making a Java executable runnable, and the error that names it when that cannot be.

#include "core/error.hpp"
#include "launch/java_runtime.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kv::test::TempFolder;

// Each case writes a fresh file with the given mode and expects only owner_exec added: owner
// read-write plus group read becomes owner_all plus group read, an already executable file stays
// as it is, and none becomes exactly owner_exec.
TEST(EnsureRunnable, AddsTheUsersExecuteBitWhenMissing) {
    TempFolder root;
    const struct {
        fs::perms before;
        fs::perms after;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
         fs::perms::owner_all | fs::perms::group_read},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
        {fs::perms::none, fs::perms::owner_exec},
    };
    for (const auto& c : cases) {
        const fs::path java = root.write("bin/java", "#!/bin/sh\n");
        fs::permissions(java, c.before);
        EXPECT_NO_THROW(kv::ensure_runnable(java));
        EXPECT_EQ(fs::status(java).permissions(), c.after);
        fs::remove(java);
    }
}

// A missing path and a folder must both throw kv::Error whose display is the fixed prefix, the
// path, a colon and the system's message for that case.
TEST(EnsureRunnable, AMissingOrNonFileJavaIsAnErrorNamingIt) {
    TempFolder root;
    fs::create_directories(root / "folder");
    const struct {
        fs::path java;
        const char* cause;
    } cases[] = {
        {root / "missing", "No such file or directory"},
        {root / "folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            kv::ensure_runnable(c.java);
            // Reached only if ensure_runnable returned normally, which counts as a failure.
            ADD_FAILURE() << "no error for " << c.java;
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), "не удалось запустить " + c.java.string() + ": " + c.cause);
        }
    }
}

}  // namespace
