#pragma once
// Runs the test notification area (tray_host.cpp) on the display of the test for as long as the
// object lives, so that tray icons there are shown as on a desktop with a panel.

#include "support/child_process.hpp"

#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace kv::test {

class TrayHost {
public:
    explicit TrayHost(const std::string& program = KV_TRAY_HOST) {
        child_ = spawn_with_stdout_pipe(program, {});
        // Ready once it has written its line; it writes nothing else.
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{child_.out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(child_.out, &c, 1) != 1) break;
            line += c;
        }
        if (line != "ready\n") {
            stop();
            throw std::runtime_error("the test notification area did not start");
        }
    }
    ~TrayHost() { stop(); }

    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    void stop() {
        if (child_.pid <= 0) return;
        stop_child(child_.pid, "the test notification area");
        ::close(child_.out);
        child_ = {};
    }

    Child child_;
};

}  // namespace kv::test
