// Tray memory benchmark: the memory of the launcher's processes (the launcher and every web or
// network process it started: its whole process tree) with the launcher window open, and again
// once the launcher sits in the tray as it does while a game runs. Goal: in the tray at most a
// third of the figure with the window open.
//
//   bench_tray_memory [SETTLE_S=10]      (starts its own Xvfb when DISPLAY is unset, and a
//                                         notification area on the display)
//
// It runs the launcher's own start-up in its benchmark build (bench_startup_launcher), which
// moves into the tray and back on the lines "tray" and "restore" of its standard input.

#include "proc_tree.hpp"
#include "shell/tray_host.hpp"
#include "shell/xvfb.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Figure {
    // Each resident page of the tree once, and the part the kernel cannot drop (root only).
    std::optional<double> together_mib;
    std::optional<double> unreclaimable_mib;
    double pss_mib = 0;
    double rss_mib = 0;
    std::string processes;  // names with their PSS in MiB, the launcher first
};

Figure measure_tree(int root) {
    Figure f;
    const std::vector<int> pids = kv::bench::tree(root);
    long pss = 0, rss = 0;
    for (int pid : pids) {
        const long p = kv::bench::rollup_kib(pid, "Pss:");
        pss += p;
        rss += kv::bench::rollup_kib(pid, "Rss:");
        char own[32];
        std::snprintf(own, sizeof own, " %.0f", p / 1024.0);
        if (!f.processes.empty()) f.processes += ", ";
        f.processes += kv::bench::process_name(pid) + own;
    }
    f.pss_mib = pss / 1024.0;
    f.rss_mib = rss / 1024.0;
    if (auto pages = kv::bench::tree_pages(pids)) {
        f.together_mib = pages->resident_kib / 1024.0;
        f.unreclaimable_mib = pages->unreclaimable_kib / 1024.0;
    }
    return f;
}

class Launcher {
public:
    Launcher(const std::string& program, const std::string& home) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
            execl(program.c_str(), program.c_str(), "--from-starter", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Launcher() {
        close(to_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(from_);
    }

    int pid() const { return pid_; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("the launcher does not read its input");
    }

    // Waits for a line of the launcher's output that starts with `prefix`.
    void wait_for(const std::string& prefix) {
        const auto end = Clock::now() + 60s;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                const std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd pfd{from_, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0)
                throw std::runtime_error("no \"" + prefix + "\" from the launcher within 60 s");
            char buf[256];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the launcher ended before \"" + prefix + "\"");
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

std::string mib(std::optional<double> v) {
    char text[32];
    if (!v) return "     -";
    std::snprintf(text, sizeof text, "%6.1f", *v);
    return text;
}

void print(const std::string& what, const Figure& f) {
    std::printf("%-24s together %s MiB (unreclaimable %s)  PSS %s  RSS %s MiB  [%s]\n", what.c_str(),
                mib(f.together_mib).c_str(), mib(f.unreclaimable_mib).c_str(), mib(f.pss_mib).c_str(),
                mib(f.rss_mib).c_str(), f.processes.c_str());
}

}  // namespace

int main(int argc, char** argv) try {
    const int settle_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    kv::test::XvfbDisplay display;
    // The launcher window goes only for a tray icon that a notification area shows.
    kv::test::TrayHost tray_host;
    const std::string launcher = std::filesystem::path(argv[0]).parent_path().string() + "/bench_startup_launcher";
    const auto home = std::filesystem::temp_directory_path() / ("kv-bench-tray-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    struct RemoveHome {
        std::filesystem::path p;
        ~RemoveHome() { std::filesystem::remove_all(p); }
    } remove_home{home};

    Figure window, tray, back;
    {
        Launcher l(launcher, home.string());
        l.wait_for("page-loaded main");
        // Let the web process finish its first layout and paint before memory is read.
        std::this_thread::sleep_for(2s);
        window = measure_tree(l.pid());
        print("window open:", window);

        l.send("tray");
        l.wait_for("in-tray");
        for (int s = 1; s <= settle_s; ++s) {
            std::this_thread::sleep_for(1s);
            tray = measure_tree(l.pid());
            if (s == 1 || s == settle_s || s % 5 == 0) print("in the tray, after " + std::to_string(s) + " s:", tray);
        }

        l.send("restore");
        l.wait_for("page-loaded main");
        std::this_thread::sleep_for(2s);
        back = measure_tree(l.pid());
        print("window back:", back);
    }
    const auto ratio = [](std::optional<double> tray_mib, std::optional<double> window_mib) {
        char text[96];
        if (!tray_mib || !window_mib) return std::string("     - (needs root)");
        std::snprintf(text, sizeof text, "%6.1f / %6.1f MiB = %.2f", *tray_mib, *window_mib, *tray_mib / *window_mib);
        return std::string(text);
    };
    std::printf("in the tray / window open (goal <= 0.33):\n");
    std::printf("  together       %s\n", ratio(tray.together_mib, window.together_mib).c_str());
    std::printf("  unreclaimable  %s\n", ratio(tray.unreclaimable_mib, window.unreclaimable_mib).c_str());
    std::printf("  PSS            %s\n", ratio(tray.pss_mib, window.pss_mib).c_str());
    std::printf("  RSS            %s\n", ratio(tray.rss_mib, window.rss_mib).c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tray_memory: %s\n", e.what());
    return 1;
}
