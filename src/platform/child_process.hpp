#pragma once
// Starting a program as a child process with its two output streams on pipes, and waiting for
// its end without holding a thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// What to start. The arguments go to the program one by one, exactly as given: no shell sees
// them, so blanks, quotes and "$(...)" reach the program verbatim.
struct SpawnSpec {
    std::filesystem::path program;         // a path; a relative one is taken from our working folder
    std::vector<std::string> args;         // without the program itself
    std::filesystem::path working_dir;     // the child's working folder
    std::vector<std::string> environment;  // "NAME=VALUE" entries: the child's whole environment
};

// The exit code of a child that a signal ended: the signal's number, negated (SIGKILL gives -9).
// A normal exit gives 0..255, so the two never meet, unlike the shells' 128 + signal.
int signal_exit_code(int signal_number);

// A started child. Its standard output and standard error are pipes read through the two
// streams; its standard input is ours. Dropping the handle neither stops the child nor leaves a
// zombie behind: a child still running is reaped in the background once it ends.
// One owner at a time; not for concurrent use.
class ChildProcess {
public:
    // Starts the program; throws kv::Error with the operating system's text when it cannot be
    // started (a missing or non-executable program included). The streams and the waits run on
    // `executor`.
    static ChildProcess spawn(const boost::asio::any_io_executor& executor, const SpawnSpec& spec);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // The process id; 0 once the child has been reaped by one of the waits.
    std::uint32_t id() const;

    // The read ends of the child's standard output and standard error. Each can be taken once;
    // a second take gives a closed pipe.
    boost::asio::readable_pipe take_stdout();
    boost::asio::readable_pipe take_stderr();

    // Waits for the child's end and gives its exit code (see `signal_exit_code` for a signal).
    // Once reaped, every further wait gives the same code at once. Throws kv::Error when the
    // system cannot tell (the child was reaped elsewhere).
    boost::asio::awaitable<int> wait();

    // The exit code when the child ends within `limit`, none when the time passes first (the
    // child keeps running). Throws like `wait`.
    boost::asio::awaitable<std::optional<int>> wait_for(std::chrono::steady_clock::duration limit);

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The environment of this process as "NAME=VALUE" entries, in the system's order.
std::vector<std::string> current_environment();

}  // namespace kv::platform
