// Kills a process that keeps saving the configuration at 1,000 random moments and checks
// after each kill that "launcher.json" is whole: the old record or the new one, never empty,
// partial or mixed, and never missing once a save has completed; and that the temporary files
// of killed saves do not pile up.

#include "config/config_file.hpp"
#include "config/config_format.hpp"
#include "save_loop_records.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <random>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kKills = 1000;
constexpr int kKillsPerFreshFolder = 10;  // then the folder is removed: the first save runs again

struct HelperRun {
    int completed_saves = 0;
    int signal = 0;  // what ended the helper (SIGKILL when it was still saving)
};

// Starts the helper, waits until it is about to save, lets it run for `delay`, kills it.
HelperRun run_and_kill(const fs::path& file, std::chrono::microseconds delay) {
    const kv::test::KilledRun killed = kv::test::run_until_killed(KV_SAVE_LOOP_PROGRAM, {file.string()}, delay);
    HelperRun run;
    run.completed_saves = static_cast<int>(std::count(killed.out.begin(), killed.out.end(), 's'));
    run.signal = WIFSIGNALED(killed.status) ? WTERMSIG(killed.status) : 0;
    return run;
}

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Times one save of the large record (mostly the flush to the disk).
std::chrono::microseconds typical_save_time(const fs::path& folder) {
    const auto start = std::chrono::steady_clock::now();
    kv::save_config(kv::test::large_record(), folder / "probe.json", [](const char*) { return kv::platform::EnvValue{}; });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::max(std::chrono::duration_cast<std::chrono::microseconds>(elapsed), std::chrono::microseconds(200));
}

TEST(ConfigSaveKill, FileIsAlwaysWhole) {
    kv::test::TempFolder temp;
    const fs::path folder = temp.path() / "Kestrova";
    const fs::path file = folder / "launcher.json";
    const kv::Config small = kv::test::small_record();
    const kv::Config large = kv::test::large_record();

    const auto save_time = typical_save_time(temp.path());
    std::mt19937 random(std::random_device{}());
    // Kills spread over about two saves: some before the first save of a fresh folder ends,
    // most in the middle of a later one.
    std::uniform_int_distribution<long> delay_us(0, std::min<long>(2 * save_time.count(), 10'000));
    std::printf("one save takes about %ld us\n", static_cast<long>(save_time.count()));

    int torn = 0, present = 0, saves_total = 0, saves_in_folder = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        if (kill % kKillsPerFreshFolder == 0) {
            fs::remove_all(folder);
            saves_in_folder = 0;
        }
        const HelperRun run = run_and_kill(file, std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(run.signal, SIGKILL) << "the helper ended on its own; see its output";
        saves_in_folder += run.completed_saves;
        saves_total += run.completed_saves;

        // A killed save may leave its temporary file; the next save removes it, so they never pile up.
        if (fs::exists(folder)) {
            const auto temporaries = std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                                   [](const auto& e) { return e.path().extension() == ".tmp"; });
            if (temporaries > 1) ADD_FAILURE() << "kill " << kill << ": " << temporaries << " temporary files";
        }

        const auto text = read_text(file);
        if (!text) {
            if (saves_in_folder > 0) {
                ++torn;
                ADD_FAILURE() << "kill " << kill << ": the file is gone after " << saves_in_folder << " saves";
            }
            continue;
        }
        ++present;
        std::optional<kv::Config> saved;
        try {
            saved = kv::parse_config(*text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "kill " << kill << ": unreadable file (" << e.what() << "), " << text->size() << " bytes";
        }
        if (!saved || (*saved != small && *saved != large)) {
            ++torn;
            if (saved) ADD_FAILURE() << "kill " << kill << ": the file holds neither record";
        }
    }
    std::printf("%d kills, %d torn files (%d kills with the file present, %d saves completed)\n", kKills, torn,
                present, saves_total);
    EXPECT_EQ(torn, 0);
    // The kills did land while files were being replaced. Saves on a busy disk can take far longer
    // than the one measured at the start, so only a quarter is asked for.
    EXPECT_GT(present, kKills / 4);
}

}  // namespace
