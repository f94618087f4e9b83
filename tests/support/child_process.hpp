#pragma once
// Starting a helper program from a test with its standard output on a pipe, and ending it again:
// every wait on a child has a limit, and a child that outlives it is killed and reported by name
// (a test failure in a test program, a line on standard error in a benchmark).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef KV_TEST_PROGRAM
#include <gtest/gtest.h>
#endif

extern char** environ;

namespace kv::test {

// This process's environment with the given "NAME=value" entries in place of their names' own.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env = overrides;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view item(*e);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return item.substr(0, item.find('=') + 1) == o.substr(0, o.find('=') + 1);
        });
        if (!replaced) env.emplace_back(item);
    }
    return env;
}

// The null-terminated pointer list of `strings`, which must outlive it: an argv or envp.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output; the caller closes it
};

// Starts `program` with `args` (argv[0] is the program itself) and the environment `envp`.
inline Child spawn_with_stdout_pipe(const std::string& program, const std::vector<std::string>& args,
                                    char* const* envp = environ) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(storage);
    Child child;
    const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    child.out = pipe_fds[0];
    return child;
}

// Where a child of spawn_with_output_files starts.
struct SpawnPlace {
    std::string working_dir{};  // empty: the test's own
    bool own_group = false;     // leads a process group of its own, so that what it starts in turn can
                                // be stopped with it (stop_child's `group`)
};

// Starts `program` (looked up in PATH when it names no folder) with `args` (argv[0] is the program
// itself) and the environment `envp`, its standard output and standard error going to the files
// `out` and `err` (created or emptied), where the programs it starts in turn write too. The caller
// waits for it (`wait_exit_code`).
inline pid_t spawn_with_output_files(const std::string& program, const std::vector<std::string>& args,
                                     char* const* envp, const std::string& out, const std::string& err,
                                     const SpawnPlace& place = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!place.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, place.working_dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (place.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(storage);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// How long a test waits for a child that should end by itself before it counts as stuck: far
// beyond any run of ours, even under a sanitizer on a busy machine, and well inside CTest's limit.
inline constexpr std::chrono::seconds kChildLimit{120};

// How long a child has to end after it was asked to (a signal) before it is killed.
inline constexpr std::chrono::seconds kStopGrace{10};

inline void report_stuck_child(const std::string& what) {
#ifdef KV_TEST_PROGRAM
    ADD_FAILURE() << what;
#else
    std::fprintf(stderr, "%s\n", what.c_str());
#endif
}

// The child's wait status once it has ended within `limit`; none while it still runs. A pid
// that is not (or no longer) our child gives -1.
inline std::optional<int> wait_status_for(pid_t pid, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(pause);
    }
}

inline std::string describe_child(std::string_view name, pid_t pid) {
    return std::string(name) + " (pid " + std::to_string(pid) + ")";
}

// Ends a child: sends `signal`, gives it `grace` to end, then kills it with SIGKILL and waits a
// bounded time more; both signals go to its whole process group when `group` (for a child that
// leads one). A child that outlives the grace is reported as stuck, by `name`. Gives its wait
// status (-1 when it could not be reaped).
inline int stop_child(pid_t pid, std::string_view name, int signal = SIGTERM,
                      std::chrono::steady_clock::duration grace = kStopGrace, bool group = false) {
    ::kill(group ? -pid : pid, signal);
    if (const auto status = wait_status_for(pid, grace)) return *status;
    report_stuck_child(describe_child(name, pid) + " did not end within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(grace).count()) +
                       " s of signal " + std::to_string(signal) + "; killed");
    ::kill(group ? -pid : pid, SIGKILL);
    if (const auto status = wait_status_for(pid, kStopGrace)) return *status;
    report_stuck_child(describe_child(name, pid) + " did not end even after SIGKILL; left behind");
    return -1;
}

// Kills a child on purpose and reaps it (a bounded wait).
inline int kill_child(pid_t pid, std::string_view name) { return stop_child(pid, name, SIGKILL); }

// Waits for a child that ends by itself: its exit code, or -1 when a signal ended it. A child
// still running after `limit` is reported as stuck by `name`, and killed (with its process group
// when `group`).
inline int wait_exit_code(pid_t pid, std::string_view name, std::chrono::steady_clock::duration limit = kChildLimit,
                          bool group = false) {
    std::optional<int> status = wait_status_for(pid, limit);
    if (!status) {
        report_stuck_child(describe_child(name, pid) + " still ran after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                           " s; killed");
        status = stop_child(pid, name, SIGKILL, kStopGrace, group);
    }
    return *status != -1 && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Reads `fd` to its end (a pipe: until every writer has closed it), then closes it. Gives up,
// with what came so far, once `limit` has passed: a writer that never ends holds no test.
inline std::string read_to_end(int fd, std::chrono::steady_clock::duration limit = kChildLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The first line `fd` gives (without its line break), waited for at most `limit`; what came so
// far when the writer ends or the time passes first.
inline std::string read_line(int fd, std::chrono::steady_clock::duration limit = kChildLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return line;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
}

// A child that is stopped (`stop_child` with `signal`) when this goes out of scope, however the
// test leaves it, unless the test stopped it before.
class StopAtEnd {
public:
    StopAtEnd(pid_t pid, std::string name, int signal = SIGTERM) : pid_(pid), name_(std::move(name)), signal_(signal) {}
    ~StopAtEnd() { stop(); }
    StopAtEnd(const StopAtEnd&) = delete;
    StopAtEnd& operator=(const StopAtEnd&) = delete;

    // Stops it now: its wait status (-1 when it was stopped before or could not be reaped).
    int stop() {
        if (pid_ <= 0) return -1;
        const int status = stop_child(pid_, name_, signal_);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    std::string name_;
    int signal_;
};

struct KilledRun {
    std::string out;  // what the program wrote after its first byte
    int status = 0;   // as waitpid gives it
};

// Starts `program`, waits (at most kChildLimit) for the first byte it writes (it says it is
// ready), lets it run for `delay`, kills it with SIGKILL and collects the rest of its output.
inline KilledRun run_until_killed(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::microseconds delay) {
    const Child child = spawn_with_stdout_pipe(program, args);
    pollfd p{child.out, POLLIN, 0};
    char ready = 0;
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kChildLimit).count())) == 1) {
        while (::read(child.out, &ready, 1) < 0 && errno == EINTR) {
        }
        std::this_thread::sleep_for(delay);
    } else {
        report_stuck_child(describe_child(program, child.pid) + " did not say it was ready");
    }
    KilledRun run;
    run.status = kill_child(child.pid, program);
    run.out = read_to_end(child.out);
    return run;
}

}  // namespace kv::test
