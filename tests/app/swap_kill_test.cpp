// Kills a process that keeps swapping builds into one path, the way the self-update does, at
// random moments, and checks after each kill that the path holds one whole build with the running
// build's mode, which runs.

#include "app/launcher_builds.hpp"
#include "app/swap_builds.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the helper, lets it swap for `delay`, kills it; the swaps it completed.
int run_and_kill(const fs::path& dir, std::chrono::microseconds delay) {
    const kv::test::KilledRun run = kv::test::run_until_killed(KV_SWAP_LOOP_PROGRAM, {dir.string()}, delay);
    EXPECT_TRUE(WIFSIGNALED(run.status)) << "the helper ended on its own: a swap failed";
    return static_cast<int>(std::count(run.out.begin(), run.out.end(), 's'));
}

TEST(SwapKill, ThePathAlwaysHoldsOneWholeRunnableBuild) {
    kv::test::TempFolder temp;
    const fs::path exe = temp / "kestrova";
    const std::string a = kv::test::swap_build('A'), b = kv::test::swap_build('B');
    kv::test::install_build(exe, a, 0750);

    // How long one swap takes here (mostly the flushes to the disk) sets the span of the kills.
    const int swaps = std::max(1, run_and_kill(temp.path(), 300ms));
    const auto swap_time = std::chrono::microseconds(300'000 / swaps);
    std::printf("one swap takes about %lld us\n", static_cast<long long>(swap_time.count()));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay_us(0, std::min<long long>(4 * swap_time.count(), 20'000));
    int total = 0;
    for (int kill = 0; kill < 200; ++kill) {
        total += run_and_kill(temp.path(), std::chrono::microseconds(delay_us(random)));
        const std::string content = kv::test::read_file(exe);
        ASSERT_TRUE(content == a || content == b) << "kill " << kill << ": " << content.size() << " bytes at the path";
        ASSERT_EQ(kv::test::file_mode(exe), 0750) << "kill " << kill;
        ASSERT_EQ(kv::test::run_program(exe).out, content == a ? "A\n" : "B\n") << "kill " << kill;
    }
    std::printf("%d swaps completed between the kills\n", total);
    EXPECT_GT(total, 0);
}

}  // namespace
