// Configuration saves from two processes against one process saving alone, SAVES saves each way.
//
//   bench_config_save [SAVES=1000] [ROUNDS=3]
//
// "alternating": two processes take turns (a byte passed through pipes), each save a record
// numbered one past the last; before its save a process reads the file back and counts the
// record as lost unless it is its partner's last one. At the end the file must hold the last
// record written. "updates": two processes apply SAVES increments at once with
// `update_config_file`, without taking turns; the counter must end at SAVES. Each is compared
// with one process doing the same alone (same reads, same saves). The four runs take turns
// ROUNDS times and each keeps its best time, since the disk's flushes vary with the machine's
// other work. Goal: nothing lost in either, and the alternating rate at least 0.8 of one
// process alone (the updaters' ratio is shown too).

#include "bench_util.hpp"
#include "config/config_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const kv::EnvReader no_override = [](const char*) { return kv::platform::EnvValue{}; };

// A record of the usual size: three accounts with tokens and saved logins.
kv::Config record(std::uint32_t number) {
    kv::Config config = kv::default_config();
    config.settings.ram = number;
    for (const char* name : {"Steve", "Alex", "Игрок"})
        config.accounts.push_back({name, std::string(96, 't'), std::string(64, 'l'), std::string(64, 'p')});
    config.current = "Steve";
    return config;
}

bool pass_turn(int fd) {
    char token = 't';
    return fd < 0 || ::write(fd, &token, 1) == 1;
}

bool wait_turn(int fd) {
    char token = 0;
    if (fd < 0) return true;
    for (;;) {
        const ssize_t got = ::read(fd, &token, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

// The worker: `bench_config_save --worker MODE FILE FIRST STEP COUNT IN OUT` (IN and OUT are
// pipe descriptors, -1 for none). Prints the number of lost records.
int worker(char** argv) {
    const std::string mode = argv[2];
    const fs::path file = argv[3];
    const long first = std::atol(argv[4]), step = std::atol(argv[5]), count = std::atol(argv[6]);
    const int in = std::atoi(argv[7]), out = std::atoi(argv[8]);
    long lost = 0;
    try {
        for (long i = 0; i < count; ++i) {
            if (mode == "update") {
                kv::update_config_file(file, [](kv::Config& c) { ++c.settings.ram; }, no_override);
                continue;
            }
            const long number = first + i * step;
            if (!wait_turn(in)) return 3;
            if (kv::read_config_file(file).settings.ram != static_cast<std::uint32_t>(number - 1)) ++lost;
            kv::save_config(record(static_cast<std::uint32_t>(number)), file, no_override);
            if (!pass_turn(out)) return 3;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save failed: %s\n", e.what());
        return 1;
    }
    std::printf("%ld\n", lost);
    return 0;
}

struct Outcome {
    double seconds = 0;
    long lost = 0;             // as the workers counted them
    std::uint32_t final = 0;   // the file's counter at the end
    int wrong_ends = 0;        // runs whose file did not end with the expected record
    bool failed = false;
};

// Runs workers with the given argument lists (after "--worker") and waits for all of them.
// The file starts with the record numbered `initial` and must end with the one numbered `last`.
Outcome run(const std::string& self, const fs::path& file, std::uint32_t initial, std::uint32_t last,
            const std::vector<std::vector<std::string>>& workers, const std::vector<int>& pipe_ends, int first_turn) {
    kv::save_config(record(initial), file, no_override);

    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    std::vector<kv::test::Child> children;
    for (const auto& args : workers) {
        std::vector<std::string> full{"--worker"};
        full.insert(full.end(), args.begin(), args.end());
        children.push_back(kv::test::spawn_with_stdout_pipe(self, full));
    }
    if (first_turn >= 0) pass_turn(first_turn);
    for (const auto& child : children) {
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        char text[64] = {};
        const ssize_t got = ::read(child.out, text, sizeof text - 1);
        ::close(child.out);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) outcome.failed = true;
        else outcome.lost += std::atol(text);
    }
    outcome.seconds = kv::bench::seconds_since(start);
    for (int fd : pipe_ends) ::close(fd);
    outcome.final = kv::read_config_file(file).settings.ram;
    outcome.wrong_ends = outcome.final == last ? 0 : 1;
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 9 && std::string(argv[1]) == "--worker") return worker(argv);
    const long saves = (argc > 1 ? std::atol(argv[1]) : 1000) / 2 * 2;  // an even number: half each
    if (saves < 2) {
        std::fprintf(stderr, "usage: bench_config_save [SAVES=1000]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string self = kv::platform::current_executable().value_or(argv[0]).string();
    kv::test::TempFolder temp;
    const fs::path file = temp.path() / "Kestrova" / "launcher.json";
    const std::string n = std::to_string(saves), half = std::to_string(saves / 2), f = file.string();
    // Save number 0 expects the record before it: number -1 as the file stores it.
    const auto before_first = static_cast<std::uint32_t>(-1);
    const auto last_save = static_cast<std::uint32_t>(saves - 1), all_updates = static_cast<std::uint32_t>(saves);

    Outcome solo, pair, solo_updates, pair_updates;
    const auto keep_best = [](Outcome& best, const Outcome& round) {
        const double seconds = best.seconds == 0 ? round.seconds : std::min(best.seconds, round.seconds);
        // Losses and failures of any round count; the last round's end is the one shown.
        best = {seconds, best.lost + round.lost, round.final, best.wrong_ends + round.wrong_ends,
                best.failed || round.failed};
    };
    for (int round = 0; round < rounds; ++round) {
        keep_best(solo, run(self, file, before_first, last_save, {{"save", f, "0", "1", n, "-1", "-1"}}, {}, -1));

        // Pipes A->B and B->A; the parent keeps every end open until both are done, so the last
        // turn passed never meets a closed pipe.
        int ab[2], ba[2];
        if (::pipe(ab) != 0 || ::pipe(ba) != 0) return 1;
        keep_best(pair, run(self, file, before_first, last_save,
                            {{"save", f, "0", "2", half, std::to_string(ba[0]), std::to_string(ab[1])},
                             {"save", f, "1", "2", half, std::to_string(ab[0]), std::to_string(ba[1])}},
                            {ab[0], ab[1], ba[0], ba[1]}, ba[1]));

        keep_best(solo_updates, run(self, file, 0, all_updates, {{"update", f, "0", "0", n, "-1", "-1"}}, {}, -1));
        keep_best(pair_updates, run(self, file, 0, all_updates,
                                    {{"update", f, "0", "0", half, "-1", "-1"}, {"update", f, "0", "0", half, "-1", "-1"}},
                                    {}, -1));
    }

    const auto rate = [&](const Outcome& o) { return static_cast<double>(saves) / o.seconds; };
    const auto trouble = [](const Outcome& o) {
        std::string text;
        if (o.wrong_ends > 0) text += "; WRONG RECORD AT THE END in " + std::to_string(o.wrong_ends) + " rounds";
        if (o.failed) text += "; A SAVE FAILED";
        return text;
    };
    std::printf("best of %d rounds each\n", rounds);
    std::printf("one process:   %ld saves in %.3f s, %.0f saves/s%s\n", saves, solo.seconds, rate(solo),
                trouble(solo).c_str());
    std::printf("alternating:   %ld saves in %.3f s, %.0f saves/s, ratio %.2f; lost %ld, last record read back %u "
                "(written last: %ld)%s\n",
                saves, pair.seconds, rate(pair), rate(pair) / rate(solo), pair.lost, pair.final, saves - 1,
                trouble(pair).c_str());
    std::printf("one updater:   %ld updates in %.3f s, %.0f updates/s%s\n", saves, solo_updates.seconds,
                rate(solo_updates), trouble(solo_updates).c_str());
    std::printf("two updaters:  %ld updates in %.3f s, %.0f updates/s, ratio %.2f; counter %u of %ld%s\n", saves,
                pair_updates.seconds, rate(pair_updates), rate(pair_updates) / rate(solo_updates), pair_updates.final,
                saves, trouble(pair_updates).c_str());
    const bool none_lost = pair.lost == 0 && trouble(solo).empty() && trouble(pair).empty() &&
                           trouble(solo_updates).empty() && trouble(pair_updates).empty();
    const bool met = none_lost && rate(pair) >= 0.8 * rate(solo);
    std::printf("goal (alternating: 0 lost, ratio >= 0.8; updaters: 0 lost): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
