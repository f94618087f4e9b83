// The launcher's self-update from the in-process reference server on loopback, from the file
// list to the new build started (the command `start`: list, hash of the running build, download,
// hash of the new one, swap with its flushes to the disk, start), against `download_file` of the
// same file alone in the same run: on the launcher's run time, where the command runs its own
// download (the goal: ratio >= 0.5), and for comparison on a private single-threaded loop.
//
//   bench_self_update [SIZE_MIB=20] [ROUNDS=5]

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/starter.hpp"
#include "bench_util.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "proto/download.hpp"
#include "shell/headless_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// A build of `size` bytes that starts and ends at once: a script whose first lines end it,
// followed by bytes no two builds share.
void make_build(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    const std::string head = "#!/bin/sh\nexit 0\n";
    std::string bytes(size, '\0');
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::memcpy(bytes.data(), head.data(), head.size());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 20) << 20;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    // The temporary folder should be on a disk, as a launcher's folder is: the swap's flushes count.
    const fs::path dir = fs::temp_directory_path() / ("kv-bench-self-update-" + std::to_string(::getpid()));
    fs::create_directories(dir / "root/launcher");
    fs::create_directories(dir / "bin");
    make_build(dir / "root/launcher/Kestrova.exe", size, 1);
    make_build(dir / "old-build", size, 2);

    kv::devserver::DevServer server({.root = dir / "root"});
    ::setenv("KESTROVA_SERVER", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("KESTROVA_NO_UPDATE");

    kv::AppState state(kv::default_config(), false);
    kv::StarterOptions options;
    const fs::path exe = dir / "bin/kestrova";
    options.running_executable = [exe] { return exe; };
    kv::Dispatcher dispatcher;
    dispatcher.add_async("start", [&](kv::Call& c) { return kv::start(c.app(), state, options); });
    kv::ShellSetup setup;
    setup.context.command_windows = {"starter"};
    setup.commands = [&](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    kv::HeadlessApp app(std::move(setup));

    double best_alone = 1e9, best_private = 1e9, best_update = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        boost::asio::co_spawn(app.runtime().executor(),
                              kv::proto::download_file(server.endpoint(), "launcher/Kestrova.exe", dir / "alone.bin"),
                              boost::asio::use_future)
            .get();
        best_alone = std::min(best_alone, kv::bench::seconds_since(start));
        fs::remove(dir / "alone.bin");

        start = std::chrono::steady_clock::now();
        kv::run_sync(kv::proto::download_file(server.endpoint(), "launcher/Kestrova.exe", dir / "alone.bin"));
        best_private = std::min(best_private, kv::bench::seconds_since(start));
        fs::remove(dir / "alone.bin");

        // The running build is put back as an installer would: copied beside, renamed over.
        fs::copy_file(dir / "old-build", dir / "bin/copy", fs::copy_options::overwrite_existing);
        fs::rename(dir / "bin/copy", exe);
        fs::remove(dir / "bin/kestrova.old.exe");
        ::sync();

        start = std::chrono::steady_clock::now();
        const kv::CommandAnswer answer = app.invoke("starter", "start").get();
        const double took = kv::bench::seconds_since(start);
        if (!answer.ok || answer.value != "restart") {
            std::fprintf(stderr, "start answered %s\n", answer.value.dump().c_str());
            return 1;
        }
        best_update = std::min(best_update, took);
    }
    app.request_exit(0);
    app.wait_exit();
    fs::remove_all(dir);

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MiB, best of %d rounds\n", mib, rounds);
    std::printf("download_file alone, run time:      %8.1f MiB/s\n", mib / best_alone);
    std::printf("download_file alone, private loop:  %8.1f MiB/s\n", mib / best_private);
    std::printf("self-update, list to restart:       %8.1f MiB/s\n", mib / best_update);
    std::printf("ratio self-update/download:         %8.2f (goal >= 0.50; against the run time's download)\n",
                best_alone / best_update);
    std::printf("ratio self-update/private download: %8.2f\n", best_private / best_update);
    return 0;
}
