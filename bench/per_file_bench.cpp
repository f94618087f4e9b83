// The per-file stage of an update run: 40 small files from the in-process reference server on
// loopback, with the launcher's own timings (three at a time, request starts 250 ms apart).
// The 40th request cannot start before 40 x 250 ms after the stage began; that is the floor.
// Prints each round's time, its ratio to the floor (goal <= 1.1), and the same stage without
// the spacing, which is what the code itself costs.
//
//   bench_per_file [FILES=40] [ROUNDS=3] [FILE_BYTES=4096]

#include "bench_util.hpp"
#include "core/runtime.hpp"
#include "devserver/devserver.hpp"
#include "update/transfers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double run_stage(kv::Runtime& runtime, const kv::LauncherEndpoint& endpoint, const std::vector<kv::MissingFile>& files,
                 const kv::TransferTimings& timings) {
    for (const auto& file : files) fs::remove_all(file.local_path.parent_path());
    auto control = std::make_shared<kv::PlayControl>();
    const auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(runtime.executor(), kv::fetch_missing_files(files, endpoint, control, timings),
                          boost::asio::use_future)
        .get();
    const double seconds = kv::bench::seconds_since(start);
    if (control->files_done != files.size()) {
        std::fprintf(stderr, "only %llu of %zu files fetched\n", static_cast<unsigned long long>(control->files_done.load()),
                     files.size());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t file_bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4096;

    const fs::path work = fs::temp_directory_path() / ("kv-bench-per-file-" + std::to_string(::getpid()));
    const fs::path root = work / "root";
    const fs::path updates = work / "updates";
    std::mt19937 random(42);
    std::vector<kv::MissingFile> files;
    for (int i = 0; i < count; ++i) {
        const std::string server_path = "Client/mods/m" + std::to_string(i) + ".jar";
        fs::create_directories((root / server_path).parent_path());
        std::string bytes(file_bytes, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(root / server_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back({server_path, updates / server_path, {}});
    }

    kv::devserver::DevServer server({.root = root});
    kv::Runtime runtime;  // the launcher's run time: a worker per core and the blocking pool
    const kv::TransferTimings timings;  // 250 ms spacing, as the launcher runs it
    const double floor = static_cast<double>(count) * std::chrono::duration<double>(timings.request_spacing).count();

    std::printf("per-file stage: %d files of %zu bytes, 3 at a time, %.0f ms spacing; floor %.3f s\n", count,
                file_bytes, std::chrono::duration<double>(timings.request_spacing).count() * 1000, floor);
    double worst = 0;
    for (int round = 0; round < rounds; ++round) {
        const double seconds = run_stage(runtime, server.endpoint(), files, timings);
        worst = std::max(worst, seconds / floor);
        std::printf("round %d: %.3f s, ratio to the floor %.4f\n", round + 1, seconds, seconds / floor);
    }

    kv::TransferTimings unspaced;
    unspaced.request_spacing = 0ms;
    double code_only = 1e9;
    for (int round = 0; round < rounds; ++round)
        code_only = std::min(code_only, run_stage(runtime, server.endpoint(), files, unspaced));
    std::printf("same stage without spacing (the code's own cost): %.3f s\n", code_only);
    std::printf("worst ratio %.4f (goal <= 1.1): %s\n", worst, worst <= 1.1 ? "met" : "NOT met");

    fs::remove_all(work);
    return worst <= 1.1 ? 0 : 1;
}
