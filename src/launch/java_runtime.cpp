/*
 * Finds a runtime's Java executable with std::filesystem and makes it startable with POSIX stat,
 * chmod and access, turning each failure into kv::Error.
 */
#include "launch/java_runtime.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix_fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

fs::path find_java(const fs::path& java_folder) {
    const std::string executable(platform::kJavaExecutable);
    // bin is tried before jre/bin, so a runtime that has both uses the top-level one.
    for (const fs::path& candidate : {java_folder / "bin" / executable, java_folder / "jre" / "bin" / executable}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    throw Error("не найдена Java в " + path_to_utf8(java_folder));
}

void ensure_runnable(const fs::path& java) {
    const auto fail = [&](int error) { return platform::errno_error(error).context("не удалось запустить " + path_to_utf8(java)); };
    struct stat st {};
    if (::stat(java.c_str(), &st) != 0) throw fail(errno);
    // A folder is reported as EISDIR and any other non-regular file as EACCES, so the message
    // names a fitting cause.
    if (!S_ISREG(st.st_mode)) throw fail(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    // Only the owner's execute bit is added, and the 07777 mask keeps every other permission bit;
    // for example 0644 becomes 0744.
    if ((st.st_mode & S_IXUSR) == 0 && ::chmod(java.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) throw fail(errno);
    // The bit alone is not enough: the file may belong to someone else or lie where nothing runs.
    if (::access(java.c_str(), X_OK) != 0) throw fail(errno);
}

}  // namespace kv
