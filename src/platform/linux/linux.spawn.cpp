// Child processes: posix_spawn with the output streams on pipes, and the wait for the child's end
// through a pidfd watched by the run time.
//
// Why a pidfd: it becomes readable when the child ends, so the wait is one more descriptor in the
// run time's reactor; no thread blocks in waitpid and no SIGCHLD handler (which GLib, the test
// runner or a library might own) is needed. Kernels before 5.3 lack pidfd_open; there the wait
// polls waitpid(WNOHANG) on a timer instead.

#include "platform/child_process.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/race.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::platform {

namespace asio = boost::asio;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);  // only without pidfd

int decode_status(int status) {
    if (WIFSIGNALED(status)) return signal_exit_code(WTERMSIG(status));
    return WEXITSTATUS(status);
}

// The child's exit code when it has ended (it is reaped then), none while it runs.
std::optional<int> try_reap(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return decode_status(status);
        if (got == 0) return std::nullopt;
        if (errno == EINTR) continue;
        throw errno_error(errno);
    }
}

// Waits until the child has ended and reaps it.
asio::awaitable<int> await_exit(pid_t pid, asio::posix::stream_descriptor* exit_watch) {
    for (;;) {
        if (auto code = try_reap(pid)) co_return *code;
        if (exit_watch) {
            co_await exit_watch->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
        } else {
            asio::steady_timer timer(co_await asio::this_coro::executor, kPollInterval);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
}

// Reaps a child whose handle was dropped while it ran, so it leaves no zombie.
asio::awaitable<void> reap_in_background(pid_t pid, std::unique_ptr<asio::posix::stream_descriptor> exit_watch) {
    try {
        co_await await_exit(pid, exit_watch.get());
    } catch (...) {
        // Reaped elsewhere or the run time is going down: nothing is left to do.
    }
}

std::optional<asio::posix::stream_descriptor> open_exit_watch(const asio::any_io_executor& executor, pid_t pid) {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;  // ENOSYS on old kernels: poll instead (the fd is close-on-exec)
    return asio::posix::stream_descriptor(executor, fd);
#else
    (void)executor;
    (void)pid;
    return std::nullopt;
#endif
}

// posix_spawn's C structures, released on every path.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// A pipe whose read end the run time owns from the start; the write end goes to the child.
std::pair<asio::readable_pipe, UniqueFd> make_pipe(const asio::any_io_executor& executor) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw errno_error(errno);
    UniqueFd write_end(fds[1]);
    return {asio::readable_pipe(executor, fds[0]), std::move(write_end)};
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

int signal_exit_code(int signal_number) { return -signal_number; }

struct ChildProcess::State {
    asio::any_io_executor executor;
    pid_t pid = 0;
    bool reaped = false;
    int exit_code = 0;
    std::unique_ptr<asio::posix::stream_descriptor> exit_watch;  // none without pidfd_open
    asio::readable_pipe out;
    asio::readable_pipe err;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!state_ || state_->reaped) return;
    if (auto code = [&]() -> std::optional<int> {
            try {
                return try_reap(state_->pid);
            } catch (...) {
                return 0;  // not ours to reap any more
            }
        }())
        return;
    asio::co_spawn(state_->executor, reap_in_background(state_->pid, std::move(state_->exit_watch)), asio::detached);
}

ChildProcess ChildProcess::spawn(const asio::any_io_executor& executor, const SpawnSpec& spec) {
    auto [out_read, out_write] = make_pipe(executor);
    auto [err_read, err_write] = make_pipe(executor);

    SpawnActions sa;
    posix_spawn_file_actions_adddup2(&sa.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&sa.actions, err_write.get(), STDERR_FILENO);
    if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, spec.working_dir.c_str());
    // Every descriptor of ours that someone opened without close-on-exec stays out of the game.
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, STDERR_FILENO + 1);
    // Signal dispositions we ignore (SIGPIPE) and signals we block would otherwise be inherited.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&sa.attributes, &all);
    posix_spawnattr_setsigmask(&sa.attributes, &none);
    posix_spawnattr_setflags(&sa.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The working folder changes before the program is looked up; a relative program path means
    // ours.
    const std::filesystem::path program =
        spec.program.is_relative() && !spec.program.empty() ? std::filesystem::absolute(spec.program) : spec.program;
    std::vector<std::string> argv_texts{program.string()};
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> env_texts = spec.environment;
    auto argv = c_strings(argv_texts);
    auto envp = c_strings(env_texts);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attributes, argv.data(), envp.data());
    out_write.close();
    err_write.close();
    if (rc != 0) throw errno_error(rc);

    auto state =
        std::make_unique<State>(State{executor, pid, false, 0, nullptr, std::move(out_read), std::move(err_read)});
    if (auto watch = open_exit_watch(executor, pid))
        state->exit_watch = std::make_unique<asio::posix::stream_descriptor>(std::move(*watch));
    return ChildProcess(std::move(state));
}

std::uint32_t ChildProcess::id() const {
    return state_ && !state_->reaped ? static_cast<std::uint32_t>(state_->pid) : 0;
}

asio::readable_pipe ChildProcess::take_stdout() {
    return std::exchange(state_->out, asio::readable_pipe(state_->executor));
}

asio::readable_pipe ChildProcess::take_stderr() {
    return std::exchange(state_->err, asio::readable_pipe(state_->executor));
}

asio::awaitable<int> ChildProcess::wait() {
    if (!state_->reaped) {
        state_->exit_code = co_await await_exit(state_->pid, state_->exit_watch.get());
        state_->reaped = true;
        state_->exit_watch.reset();
    }
    co_return state_->exit_code;
}

asio::awaitable<std::optional<int>> ChildProcess::wait_for(std::chrono::steady_clock::duration limit) {
    co_return co_await race_first(wait(), detail::deadline(limit));
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
    return out;
}

}  // namespace kv::platform
