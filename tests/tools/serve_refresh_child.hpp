#pragma once
// `kvctl serve-refresh ACCOUNT` as a child process of a test: the session-refresh endpoint a
// launch would open, for the game (or the test playing its part) to ask.

#include "support/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::test {

// A running `kvctl serve-refresh` with the test's environment and the given overrides
// ("NAME=value"), killed when the test ends.
class ServeRefresh {
public:
    ServeRefresh(const std::string& kvctl, const std::string& account, const std::vector<std::string>& overrides = {}) {
        std::vector<std::string> env = environment_with(overrides);
        const Child child = spawn_with_stdout_pipe(kvctl, {"serve-refresh", account}, c_strings(env).data());
        pid_ = child.pid;
        out_ = child.out;
    }
    ~ServeRefresh() {
        kill_child(pid_, "kvctl serve-refresh");
        ::close(out_);
    }

    // The first line of its output, waited for at most 10 s.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) throw std::runtime_error("no line from kvctl: " + line);
            const ssize_t got = ::read(out_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("kvctl ended: " + line);
            line += c;
        }
        line.pop_back();
        return line;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

}  // namespace kv::test
