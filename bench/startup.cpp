// Start-up benchmark: the launcher from process start to its first window's page loaded, and
// the memory of the launcher with its web processes (sum of PSS over the process tree), against
// a minimal GTK + WebKitGTK window showing one page. Both run alternately in the same session;
// the ratio launcher / minimal is printed (goal: within 1.2).
//
//   bench_startup [rounds]      (starts its own Xvfb when DISPLAY is unset)

#include "proc_tree.hpp"
#include "shell/xvfb.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kv::bench::pss_kib;
using kv::bench::tree;
using Clock = std::chrono::steady_clock;

struct Sample {
    double start_ms = 0;
    double pss_mib = 0;
    int processes = 0;
};

// Starts the program, waits for its "page-loaded" line, lets it settle, measures, ends it.
Sample measure(const std::string& program, const std::vector<std::string>& args, const std::string& home) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string got;
    Sample s;
    pollfd pfd{out[0], POLLIN, 0};
    while (got.find("page-loaded") == std::string::npos) {
        if (poll(&pfd, 1, 60000) <= 0) throw std::runtime_error(program + ": no page loaded within 60 s");
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) throw std::runtime_error(program + " ended before its page loaded");
        got.append(buf, static_cast<std::size_t>(n));
    }
    s.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Let the web processes finish their first layout and paint before memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    long kib = 0;
    for (int p : tree(pid)) {
        kib += pss_kib(p);
        ++s.processes;
    }
    s.pss_mib = kib / 1024.0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    // Web processes end with their parent; give them a moment so they do not count next time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    kv::test::XvfbDisplay display;
    const std::string dir = std::filesystem::path(argv[0]).parent_path().string();
    const std::string launcher = dir + "/bench_startup_launcher";
    const std::string minimal = dir + "/bench_startup_minimal";
    const std::string home = (std::filesystem::temp_directory_path() / ("kv-bench-home-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(home);

    std::vector<double> lt, lm, mt, mm;
    // One unmeasured run of each warms the file cache.
    measure(launcher, {}, home);
    measure(minimal, {}, home);
    for (int i = 0; i < rounds; ++i) {
        const Sample l = measure(launcher, {}, home);
        const Sample m = measure(minimal, {}, home);
        std::printf("round %d: launcher %.0f ms %.1f MiB (%d processes) | minimal %.0f ms %.1f MiB (%d processes)\n",
                    i + 1, l.start_ms, l.pss_mib, l.processes, m.start_ms, m.pss_mib, m.processes);
        lt.push_back(l.start_ms);
        lm.push_back(l.pss_mib);
        mt.push_back(m.start_ms);
        mm.push_back(m.pss_mib);
    }
    std::filesystem::remove_all(home);
    const double t_ratio = median(lt) / median(mt);
    const double m_ratio = median(lm) / median(mm);
    std::printf("start to page loaded (median): launcher %.0f ms, minimal %.0f ms, ratio %.2f (goal <= 1.2)\n",
                median(lt), median(mt), t_ratio);
    std::printf("memory, PSS of the process tree (median): launcher %.1f MiB, minimal %.1f MiB, ratio %.2f (goal <= 1.2)\n",
                median(lm), median(mm), m_ratio);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_startup: %s\n", e.what());
    return 1;
}
