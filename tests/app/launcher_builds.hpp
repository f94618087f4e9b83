#pragma once
// Launcher "builds" for the self-update tests: executables in a folder of the test, put there
// with a chosen mode, and run to show that what stands at a path is a runnable program.

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// A build that only says which it is.
inline const std::string kOldBuild = "#!/bin/sh\necho old build\n";
// A build that, when started, records its working folder and its arguments (one per line) in
// "<its path>.args" and ends, saying nothing. The file appears whole (written aside, then moved).
inline const std::string kRecordingBuild =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.args-part\" && mv \"$0.args-part\" \"$0.args\"\n";

// Writes an executable with exactly this mode (the umask does not apply).
inline void install_build(const std::filesystem::path& path, const std::string& content, mode_t mode = 0750) {
    write_file(path, content);
    ::chmod(path.c_str(), mode);
}

inline mode_t file_mode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct ProgramRun {
    int exit_code = -1;  // -1 when it could not be started or did not exit normally
    std::string out;
};

// Runs the program with its standard output read whole.
inline ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args = {}) {
    ProgramRun run;
    Child child;
    try {
        child = spawn_with_stdout_pipe(program.string(), args);
    } catch (const std::exception&) {
        return run;
    }
    run.out = read_to_end(child.out);
    run.exit_code = wait_exit_code(child.pid, program.filename().string());
    return run;
}

// Waits up to `limit` for a file to appear.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kv::test
