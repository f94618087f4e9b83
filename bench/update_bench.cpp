// Benchmarks of the update engine's disk work, run on demand:
//   update_bench check   <work folder>   hashing a fully current folder vs xxhsum -H1 (xargs -P8)
//   update_bench extract <work folder>   unpacking a deflate zip of files from /usr vs bsdtar -xf
// Each prints both figures and their ratio, measured in the same run.

#include "core/runtime.hpp"
#include "update/check_stage.hpp"
#include "update/extract_archive.hpp"
#include "update/xxh64_file.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The file count of the check folder, and also the most files taken from /usr for the extraction
// archive.
constexpr int kFiles = 5'000;
constexpr std::uint64_t kCheckBytes = 1ULL << 30;
// Each figure reported is the fastest of three rounds, so a single slow round from cold caches or
// other load does not count.
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A child's result: seconds is wall time from just before fork to after its reaping, peak_kib is
// ru_maxrss (KiB on Linux), and status is the raw wait status, zero only for a normal exit with
// code 0.
struct ChildRun {
    double seconds;
    long peak_kib;
    int status;
};

// Runs work in a child process, so that its time and peak resident memory are its own.
template <class Work>
ChildRun in_child(Work work) {
    // The clock starts before fork, so both tools pay the same fork and reap cost.
    const auto start = Clock::now();
    const pid_t pid = fork();
    // The child ends with _exit and work()'s return value, so it never returns into the parent's
    // code and runs no atexit handlers.
    if (pid == 0) _exit(work());
    int status = 0;
    rusage usage{};
    // wait4 reports the rusage of this child alone, so its peak memory is separate from the
    // parent's.
    wait4(pid, &status, 0, &usage);
    return {seconds_since(start), usage.ru_maxrss, status};
}

// Returns the shell's wait status, which is 0 only when the command exits with 0.
int run_shell(const std::string& command) {
    return std::system(command.c_str());
}

// ---- check phase ---------------------------------------------------------------------------

std::vector<fs::path> make_check_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    // Sizes vary around the mean so that the folder holds exactly 1 GiB in 5,000 files.
    std::mt19937_64 random(42);
    // Sizes are drawn from 1 to twice the mean of about 214,748 bytes; when their sum falls short
    // of 1 GiB the last file takes the difference, and std::min keeps the unsigned addition at
    // zero otherwise.
    std::vector<std::uint64_t> sizes(kFiles);
    std::uint64_t total = 0;
    for (auto& size : sizes) total += size = 1 + random() % (2 * kCheckBytes / kFiles);
    sizes.back() += kCheckBytes - std::min(total, kCheckBytes);
    // With the "done" marker from an earlier run the files are not rewritten; the fixed seed and
    // names give the same paths again.
    const bool exists = fs::exists(folder / "done");
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(random());
    for (int i = 0; i < kFiles; ++i) {
        // Files spread over 50 folders by index: f1234.jar goes into d34.
        const fs::path path = folder / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i) + ".jar");
        files.push_back(path);
        if (exists) continue;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t left = sizes[static_cast<std::size_t>(i)]; left > 0;) {
            // Each file's bytes start at offset i % 4096 of the random block, so files differ;
            // e.g. file 4097 starts at offset 1 and writes pieces of at most 1,048,575 bytes.
            const auto piece = std::min<std::uint64_t>(left, block.size() - static_cast<std::size_t>(i % 4096));
            out.write(block.data() + i % 4096, static_cast<std::streamsize>(piece));
            left -= piece;
        }
    }
    // The marker is written only after every file, so an interrupted run rebuilds the folder next
    // time.
    std::ofstream(folder / "done") << "ready\n";
    return files;
}

// Eight threads take file indices from a shared atomic counter, so each file is hashed exactly
// once and faster threads take more; XOR-ing into mix keeps each digest used.
double hash_all(const std::vector<fs::path>& files) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> mix{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
                mix ^= static_cast<std::uint64_t>(kv::xxh64_file(files[i]));
        });
    for (auto& thread : threads) thread.join();
    return seconds_since(start);
}

int check(const fs::path& work) {
    const fs::path folder = work / "check";
    const auto files = make_check_folder(folder);
    const std::string list = (work / "check-files.txt").string();
    {
        std::ofstream out(list, std::ios::binary);
        // Paths end with NUL to match xargs -0, so names with spaces or newlines stay whole.
        for (const auto& file : files) out << file.string() << '\0';
    }
    // Up to 8 xxhsum processes run at once on 100 files each; output goes to /dev/null so only
    // hashing is timed.
    const std::string xxhsum = "xargs -0 -P8 -n 100 xxhsum -H1 < " + list + " > /dev/null 2>&1";
    hash_all(files);  // bring every file into the page cache
    // An untimed run of xxhsum too, so its first timed round also finds the files cached.
    run_shell(xxhsum);
    // The whole check stage as a run uses it: every file hashed against its listed digest.
    std::vector<kv::UpdateItem> items;
    // Each expected digest is taken from the file itself, so check_items must report nothing
    // missing unless a file changed in between.
    for (const auto& file : files) items.push_back({kv::xxh64_file(file), file.string(), file});
    kv::Runtime runtime(2, 8);
    const auto check_stage = [&] {
        const auto start = Clock::now();
        // use_future makes co_spawn return a future; get() blocks here until the coroutine ends
        // and rethrows any exception it threw.
        const auto missing = boost::asio::co_spawn(runtime.executor(),
                                                   kv::check_items(items, nullptr, false, runtime.blocking_pool()),
                                                   boost::asio::use_future)
                                 .get();
        if (!missing.empty()) throw std::runtime_error("the folder is not current");
        return seconds_since(start);
    };
    // Starting at 1e9 s lets the first round's time win each minimum.
    double ours = 1e9, theirs = 1e9, stage = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, hash_all(files));
        stage = std::min(stage, check_stage());
        const auto start = Clock::now();
        if (run_shell(xxhsum) != 0) return std::cerr << "xxhsum failed\n", 1;
        theirs = std::min(theirs, seconds_since(start));
    }
    // gib is 1.0 for the 1 GiB folder, so GiB/s is simply 1 / seconds.
    const double gib = static_cast<double>(kCheckBytes) / (1 << 30);
    std::printf("check: %d files, %.2f GiB, page cache warm, best of %d\n", kFiles, gib, kRounds);
    std::printf("  xxh64_file, 8 threads:                %.3f s  %.2f GiB/s\n", ours, gib / ours);
    std::printf("  check_items (8 checks on the blocking pool): %.3f s  %.2f GiB/s\n", stage, gib / stage);
    std::printf("  %s:  %.3f s  %.2f GiB/s\n", xxhsum.c_str(), theirs, gib / theirs);
    // Above 1 means ours is faster: xxhsum at 0.50 s against ours at 0.40 s gives 1.25.
    std::printf("  throughput ratio ours/xxhsum: %.2f xxh64_file, %.2f check_items (goal >= 1.0)\n", theirs / ours,
                theirs / stage);
    return 0;
}

// ---- extraction ------------------------------------------------------------------------------

std::vector<fs::path> pick_usr_files() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An error while walking stops the walk, keeping the candidates found so far.
        if (ec) break;
        // is_regular_file follows links, so the symlink test drops links that point at regular
        // files.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const auto size = it->file_size(ec);
        if (!ec && size >= 48 * 1024 && size <= 4 * 1024 * 1024) candidates.push_back(it->path());
    }
    // Sorting makes the pick independent of directory order, so the same system gives the same
    // archive.
    std::sort(candidates.begin(), candidates.end());
    std::vector<fs::path> picked;
    // The stride spreads picks over the whole sorted list: 20,000 candidates give stride 4 and
    // indices 0, 4, 8 and on; fewer than 5,000 give stride 1 and all of them.
    const double stride = std::max(1.0, static_cast<double>(candidates.size()) / kFiles);
    for (double at = 0; picked.size() < kFiles && at < static_cast<double>(candidates.size()); at += stride)
        picked.push_back(candidates[static_cast<std::size_t>(at)]);
    return picked;
}

// An existing archive is reused; a new one is written under ".part" and renamed only after
// zip_close succeeds, so an interrupted build is never taken as finished.
fs::path make_archive(const fs::path& work) {
    const fs::path archive = work / "usr.zip";
    if (fs::exists(archive)) return archive;
    const auto files = pick_usr_files();
    int error = 0;
    zip_t* zip = zip_open((archive.string() + ".part").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create the archive");
    for (const auto& file : files) {
        zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
        // Dropping the leading "/" makes entry names relative, e.g. "usr/lib/...".
        const std::string name = file.string().substr(1);  // "usr/..."
        const auto index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("cannot add " + name);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write the archive");
    fs::rename(archive.string() + ".part", archive);
    return archive;
}

int extract(const fs::path& work) {
    const fs::path archive = make_archive(work);
    // Uncompressed sizes are summed from the central directory only for the report.
    std::uint64_t unpacked = 0;
    zip_int64_t entries = 0;
    {
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        entries = zip_get_num_entries(zip, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_stat_t stat;
            zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
            unpacked += stat.size;
        }
        zip_discard(zip);
    }
    const fs::path ours_dir = work / "out-ours";
    const fs::path theirs_dir = work / "out-bsdtar";
    // Each run unpacks into an emptied folder, so neither tool finds files already in place.
    const auto fresh = [](const fs::path& dir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::sync();  // earlier runs' dirty pages must not be written back during the next one
    };
    std::vector<ChildRun> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        fresh(ours_dir);
        // A failed extract_archive maps to exit code 1, which the status check below catches.
        ours.push_back(in_child([&] {
            try {
                kv::extract_archive(archive, ours_dir);
                return 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "extract_archive: %s\n", e.what());
                return 1;
            }
        }));
        fresh(theirs_dir);
        theirs.push_back(in_child([&] {
            // execlp searches PATH; 127 is returned only when bsdtar cannot be started.
            execlp("bsdtar", "bsdtar", "-xf", archive.c_str(), "-C", theirs_dir.c_str(), static_cast<char*>(nullptr));
            return 127;
        }));
        // Any failed round ends the benchmark with no figures printed.
        if (ours.back().status != 0 || theirs.back().status != 0) return std::cerr << "a run failed\n", 1;
    }
    // Time comes from the fastest round, while peak memory is the highest over all rounds, so the
    // two may come from different rounds.
    const auto best = [](const std::vector<ChildRun>& runs) {
        return *std::min_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    };
    const auto peak = [](const std::vector<ChildRun>& runs) {
        long kib = 0;
        for (const auto& run : runs) kib = std::max(kib, run.peak_kib);
        return kib;
    };
    const ChildRun a = best(ours), b = best(theirs);
    std::printf("extract: %lld entries, %.2f GiB unpacked, archive %.2f GiB, best of %d\n",
                static_cast<long long>(entries), static_cast<double>(unpacked) / (1 << 30),
                static_cast<double>(fs::file_size(archive)) / (1 << 30), kRounds);
    std::printf("  extract_archive:  %.3f s  peak RSS %.1f MiB\n", a.seconds, peak(ours) / 1024.0);
    std::printf("  bsdtar -xf:       %.3f s  peak RSS %.1f MiB\n", b.seconds, peak(theirs) / 1024.0);
    // Below 1 means ours is faster: 1.2 s against 1.5 s gives 0.80.
    std::printf("  time ratio ours/bsdtar: %.2f (goal <= 1.0)\n", a.seconds / b.seconds);
    // Only the output folders are removed; usr.zip stays for later runs.
    fs::remove_all(ours_dir);
    fs::remove_all(theirs_dir);
    return 0;
}

}  // namespace

// Exit code 2 is for wrong usage; otherwise the chosen mode's own code is returned.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: update_bench check|extract <work folder>\n";
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path work = argv[2];
    fs::create_directories(work);
    if (mode == "check") return check(work);
    if (mode == "extract") return extract(work);
    std::cerr << "unknown mode " << mode << '\n';
    return 2;
}
