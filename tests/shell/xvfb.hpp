#pragma once
// Gives GTK tests a display: when DISPLAY is unset, starts a private Xvfb that picks a free
// display number itself (-displayfd), and stops it again at the end, unsetting DISPLAY so that a
// later display in the same process starts its own server instead of finding the stopped one.
// Xvfb leads a process group of its own; the stop asks it with SIGTERM and, should it not end
// within the grace, kills the whole group and says so on stderr: no test waits on it for ever. A
// display server slow to go is the machine's trouble, not the test's, so it fails no test.

#include "support/child_process.hpp"

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kv::test {

class XvfbDisplay {
public:
    // How long Xvfb may take to give its display number.
    static constexpr std::chrono::seconds kStartLimit{60};

    XvfbDisplay() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) return;
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setpgid(0, 0);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   "+extension", "Composite", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);  // whichever of the two runs first
        close(fds[1]);
        std::string number;
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        for (char c = 0; c != '\n';) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{fds[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1 || read(fds[0], &c, 1) != 1) break;
            if (c != '\n') number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb gave no display number within " + std::to_string(kStartLimit.count()) + " s");
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~XvfbDisplay() { stop(); }

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_status_for(pid_, kStopGrace)) {
            std::fprintf(stderr, "%s did not end within %lld s of SIGTERM; killed\n",
                         describe_child("Xvfb", pid_).c_str(), static_cast<long long>(kStopGrace.count()));
            ::kill(-pid_, SIGKILL);
            if (!wait_status_for(pid_, kStopGrace))
                std::fprintf(stderr, "%s did not end even after SIGKILL\n", describe_child("Xvfb", pid_).c_str());
        }
        pid_ = -1;
        unsetenv("DISPLAY");
    }
    pid_t pid_ = -1;
};

}  // namespace kv::test
