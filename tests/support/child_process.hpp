#pragma once
// Starting a helper program from a test with its standard output on a pipe.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Starts `program` with `args` (argv[0] is the program itself) and the environment `envp`, its
// standard output and standard error going to the files `out` and `err` (created or emptied),
// where the programs it starts in turn write too. The caller waits for it (`wait_exit_code`).
inline pid_t spawn_with_output_files(const std::string& program, const std::vector<std::string>& args,
                                     char* const* envp, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(storage);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// Waits for a child's end: its exit code, or -1 when a signal ended it.
inline int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads `fd` to its end (a pipe: until every writer has closed it), then closes it.
inline std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

struct KilledRun {
    std::string out;  // what the program wrote after its first byte
    int status = 0;   // as waitpid gives it
};

// Starts `program`, waits for the first byte it writes (it says it is ready), lets it run for
// `delay`, kills it with SIGKILL and collects the rest of its output.
inline KilledRun run_until_killed(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::microseconds delay) {
    const Child child = spawn_with_stdout_pipe(program, args);
    char ready = 0;
    while (::read(child.out, &ready, 1) < 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(delay);
    ::kill(child.pid, SIGKILL);
    KilledRun run;
    while (::waitpid(child.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.out = read_to_end(child.out);
    return run;
}

}  // namespace kv::test
