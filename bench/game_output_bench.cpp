// The game's output path under load: `cat FILE` of LINES game log lines into a pipe, read by
// pipe_reader_task with classification, the console store and a "log" event per line (the console
// window open), against the same `cat` drained by a plain read loop in the same run. Best of
// ROUNDS each. The shell is the headless one, which records each event it delivers. Then the peak resident-size growth
// while a game prints 8 lines of 10 MiB each.
//
//   bench_game_output [LINES=1000000] [ROUNDS=3]
//
// Goal: at least 200,000 lines per second through the reader.

#include "bench_util.hpp"
#include "gamelog/console.hpp"
#include "launch/pipe_reader.hpp"
#include "platform/child_process.hpp"
#include "shell/headless_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "6f1c0ffee0ddba11";

// Writes the file and gives the size its launch log must have (carriage returns dropped, the token
// masked).
std::uintmax_t write_game_log(const fs::path& file, long lines) {
    std::ofstream out(file, std::ios::binary);
    std::string text;
    std::uintmax_t expected = 0;
    for (long i = 0; i < lines; ++i) {
        switch (i % 8) {
            case 0:
                text += "[12:34:56] [Render thread/INFO]: Loaded texture minecraft:block/stone_" + std::to_string(i) +
                        ".png\n";
                break;
            case 1:
                text +=
                    "[12:34:56] [Worker-Main-3/WARN]: Missing model for variant facing=north,n=" + std::to_string(i) +
                    "\n";
                break;
            case 2:
                text += "java.lang.IllegalStateException: chunk " + std::to_string(i) + " not loaded\r\n";
                break;
            case 3:
                text += "\tat net.minecraft.client.renderer.LevelRenderer.renderLevel(LevelRenderer.java:" +
                        std::to_string(i % 2000) + ")\n";
                break;
            case 4:
                text += "[INFO] [STDOUT]: Стройка " + std::to_string(i) + " готова\n";
                break;
            case 5:
                text += i % 1000 == 5 ? std::string("[main/INFO]: args --accessToken ") + kToken + " --uuid x\n"
                                      : "[main/INFO]: tick " + std::to_string(i) + "\n";
                break;
            case 6:
                text += "Caused by: java.io.IOException: Connection reset " + std::to_string(i) + "\n";
                break;
            default:
                text += "[12:34:57] [Server thread/ERROR]: Entity " + std::to_string(i) + " moved wrongly\n";
                break;
        }
        if (i % 8 == 2) expected -= 1;
        if (i % 1000 == 5) expected -= std::string_view(kToken).size() - std::string_view("<token>").size();
        if (text.size() > (1 << 20)) {
            expected += text.size();
            out << std::exchange(text, {});
        }
    }
    expected += text.size();
    out << text;
    return expected;
}

// `cat FILE` into a pipe drained by plain reads of 8192 bytes; the seconds it takes.
double plain_cat(const fs::path& file) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[8192];
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(got);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    const double took = kv::bench::seconds_since(start);
    if (total == 0) std::abort();
    return took;
}

// `cat FILE` started as the game, both streams read by pipe_reader_task, until the last event
// has reached the console window of the headless shell; the seconds it takes.
double through_reader(kv::HeadlessApp& app, const fs::path& file, const fs::path& log_file) {
    kv::console_lines().clear();
    auto log = kv::LaunchLog::create(log_file);
    auto executor = app.runtime().executor();
    const auto start = std::chrono::steady_clock::now();
    auto game = kv::platform::ChildProcess::spawn(executor, {"/bin/cat", {file.string()}, fs::current_path(), {}});
    auto out = asio::co_spawn(executor, kv::pipe_reader_task(game.take_stdout(), log, app, kToken), asio::use_future);
    auto err = asio::co_spawn(executor, kv::pipe_reader_task(game.take_stderr(), log, app, kToken), asio::use_future);
    out.get();
    err.get();
    app.sync();
    app.sync();
    const double took = kv::bench::seconds_since(start);
    asio::co_spawn(executor, game.wait(), asio::use_future).get();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::stol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("kv-game-output-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "game.log";
    const auto expected_log = write_game_log(file, lines);

    double best_cat = 1e9, best_reader = 1e9;
    std::size_t events = 0;
    for (int r = 0; r < rounds; ++r) {
        best_cat = std::min(best_cat, plain_cat(file));
        kv::HeadlessApp app{kv::ShellSetup{}};  // a fresh one: it records every event it delivers
        app.build_window({"console", "console.html", 920, 560});
        best_reader = std::min(best_reader, through_reader(app, file, dir / "launch.log"));
        events = app.events().size();
    }
    const bool same = fs::file_size(dir / "launch.log") == expected_log;
    std::printf("lines: %ld (%.1f MiB), rounds: %d\n", lines, fs::file_size(file) / 1048576.0, rounds);
    std::printf("cat into a plain reader:   %8.3f s  %12.0f lines/s\n", best_cat, lines / best_cat);
    std::printf("cat into pipe_reader_task: %8.3f s  %12.0f lines/s  (goal >= 200000)\n", best_reader,
                lines / best_reader);
    std::printf("ratio reader/plain: %.3f; \"log\" events sent in the last round: %ld; launch log complete: %s\n",
                best_cat / best_reader, events, same ? "yes" : "NO");

    // Memory: lines far longer than anything kept.
    const fs::path long_file = dir / "long.log";
    {
        std::ofstream out(long_file, std::ios::binary);
        const std::string line(10 << 20, 'x');
        for (int i = 0; i < 8; ++i) out << line << '\n';
    }
    kv::HeadlessApp app{kv::ShellSetup{}};
    app.build_window({"console", "console.html", 920, 560});
    kv::console_lines().clear();
    const auto rss_before = kv::bench::status_kib("VmRSS");
    kv::bench::reset_peak_rss();
    const double took = through_reader(app, long_file, dir / "launch-long.log");
    const auto peak = kv::bench::status_kib("VmHWM");
    std::printf("8 lines of 10 MiB: %.3f s, launch log %s, peak resident growth %.1f MiB\n", took,
                fs::file_size(dir / "launch-long.log") == fs::file_size(long_file) ? "complete" : "INCOMPLETE",
                (static_cast<double>(peak) - static_cast<double>(rss_before)) / 1024.0);
    fs::remove_all(dir);
    return 0;
}
