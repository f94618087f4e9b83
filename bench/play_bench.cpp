// From "play" to the game process started, with every file current, on the in-process reference
// server: the whole time, the time of the file checks (from the launch's start to its first
// "start" progress event, which it sends once the three update runs are over), and the rest: the
// launcher's own work (session probe, endpoint, command line, bridge, refresh endpoint, logs, the
// start itself). The client has FILES files and an empty verify list; its check alone, timed again
// right after each play, is the second figure. The fixed waits (window wait, tray pause) come
// after the start and are not counted.
//
//   bench_play [FILES=5000] [ROUNDS=5]

#include "account/protect.hpp"
#include "app/app_state.hpp"
#include "bench_util.hpp"
#include "devserver/devserver.hpp"
#include "launch/play.hpp"
#include "shell/headless_app.hpp"
#include "update/run_update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// The milliseconds of the trace line that begins with `message`.
double trace_ms(const fs::path& trace, const std::string& message) {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" мс  ");
        if (at != std::string::npos && line.compare(at + 7, message.size(), message) == 0) return std::stod(line.substr(0, at));
    }
    std::fprintf(stderr, "no trace line \"%s\"\n", message.c_str());
    std::exit(1);
}

boost::asio::awaitable<void> timed_launch(Clock::time_point* entered, kv::AppHandle& app, kv::LaunchInputs in,
                                          kv::LaunchOptions options) {
    *entered = Clock::now();
    co_await kv::run_launch(app, std::move(in), std::move(options));
}

// The client's update run, as the launch makes it, on its own: seconds.
double client_check(kv::HeadlessApp& app, const fs::path& updates, const kv::LauncherEndpoint& endpoint) {
    const std::vector<std::string> empty;
    auto run = [&](std::string folder, std::optional<std::string> archive, const std::vector<std::string>* verify) {
        kv::UpdateJob job;
        job.verify_list = verify;
        job.archive = std::move(archive);
        job.updates_dir = updates;
        job.folder = std::move(folder);
        job.endpoint = endpoint;
        job.control = std::make_shared<kv::PlayControl>();
        job.blocking_pool = &app.runtime().blocking_pool();
        const auto start = Clock::now();
        const auto fetched =
            boost::asio::co_spawn(app.runtime().executor(), kv::run_update(std::move(job)), boost::asio::use_future).get();
        if (!fetched.empty()) {
            std::fprintf(stderr, "a file was not current\n");
            std::exit(1);
        }
        return kv::bench::seconds_since(start);
    };
    return run("Client", std::nullopt, &empty);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    const fs::path work = fs::temp_directory_path() / ("kv-bench-play-" + std::to_string(::getpid()));
    const fs::path root = work / "root";
    const fs::path data = work / "data";
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "share").c_str(), 1);
    ::unsetenv("KESTROVA_SERVER");

    // The stand-in game only has to start.
    write(root / "java/bin/java", "#!/bin/sh\nexec sleep 1\n");
    write(root / "java/release", "JAVA_VERSION=\"8\"");
    write(root / "asset1.0/indexes/1.0.json", "{}");
    write(root / "Client/minecraft.jar", "jar");
    const std::string content(1024, 'c');
    for (int i = 0; i < files; ++i)
        write(root / "Client/data" / std::to_string(i % 50) / ("file-" + std::to_string(i) + ".dat"), content);
    write(work / "users.json", R"([{"login":"demo","password":"pw","name":"demo","token":"tok"}])");
    // Every file current: the client as the server has it.
    fs::create_directories(data / "updates");
    fs::copy(root, data / "updates", fs::copy_options::recursive);

    int status = 0;
    {
        kv::devserver::DevServer server({.root = root, .users_file = work / "users.json"});
        kv::Config config = kv::default_config();
        config.settings.dir = data.string();
        config.host = "127.0.0.1";
        config.port = server.port();
        config.server = server.endpoint().address();
        config.accounts = {kv::Account{"demo", kv::protect_secret("tok"), std::nullopt, std::nullopt}};
        config.current = "demo";
        kv::AppState state(config, false);
        kv::ServerProfile profile;
        profile.name = "Client";
        profile.version = "1.0";
        profile.main_class = "demo.Main";
        profile.java_path64 = "java";
        profile.extra_members["key"] = "bench";
        state.server_cache.replace({profile});
        kv::HeadlessApp app{kv::ShellSetup{}};
        std::atomic<Clock::time_point> downloads_over{};
        app.set_event_sink([&](const kv::RecordedEvent& e) {
            if (e.name == "launch" && e.payload["st"] == "start" && e.payload["p"] == 95.0)
                downloads_over = Clock::now();
        });

        Clock::time_point entered;
        kv::PlayOptions options;
        options.launch.timings.window.limit = 0ms;
        options.launch.timings.tray_pause = 0ms;
        options.launch.timings.game_exit_pause = 0ms;
        options.launch.tray = {};
        options.run_launch = [&](kv::AppHandle& a, kv::LaunchInputs in) {
            return timed_launch(&entered, a, std::move(in), options.launch);
        };

        std::printf("play of a current client of %d files (+ Java, assets), %d rounds\n", files, rounds);
        double best_own = 1e9, best_client = 1e9;
        for (int round = 0; round <= rounds; ++round) {
            const auto start = Clock::now();
            boost::asio::co_spawn(app.runtime().executor(), kv::play(app, state, "bench", options),
                                  boost::asio::use_future)
                .get();
            app.sync();
            const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
            const double before_launch = ms(entered - start);
            const double launch_to_start = trace_ms(data / "logs/launcher-trace.log", "Java запущена");
            const double checks = ms(downloads_over.load() - entered);
            const double total = before_launch + launch_to_start;
            const double own = total - checks;
            const double client = client_check(app, data / "updates", server.endpoint()) * 1000;
            if (round == 0) continue;  // the first round warms the caches
            best_own = std::min(best_own, own);
            best_client = std::min(best_client, client);
            std::printf("round %d: play to game started %.1f ms, file checks %.1f ms, own work %.1f ms; "
                        "client check alone %.1f ms\n",
                        round, total, checks, own, client);
        }
        std::printf("best own work %.1f ms (goal < 300 ms); best check of the client %.1f ms (goal < 1000 ms)\n",
                    best_own, best_client);
        status = best_own < 300 && best_client < 1000 ? 0 : 1;
    }
    fs::remove_all(work);
    return status;
}
