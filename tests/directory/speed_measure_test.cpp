/*
 * Checks the pure helpers behind the download-speed measurement. They cover the ordered list of
 * download paths built from cached server profiles, slash trimming, the clamp on a counted length,
 * the time left in the measuring window, and the bytes-per-second figure with its time floor. Each
 * test feeds fixed inputs and compares exact results, so nothing touches the network or waits on
 * the clock.
 */
#include "directory/speed_measure.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Builds a profile with only the two Java fields set, the ones the candidate list reads.
ServerProfile profile(std::string archive, std::string folder) {
    ServerProfile p;
    p.java_archive64 = std::move(archive);
    p.java_path64 = std::move(folder);
    return p;
}

// Archives come first in profile order, then each runtime folder as jre/lib/rt.jar and lib/rt.jar.
// Paths are trimmed of slashes, empty or all-slash values are dropped, and a path repeated after
// trimming appears once. The list stops at four entries, so the fifth profile adds nothing.
TEST(SpeedCandidates, ArchivesFirstThenRuntimeFolders) {
    const struct {
        std::vector<ServerProfile> cache;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}},
        {{profile("", ""), profile("/", "///")}, {}},
        {{profile("", "/java/jre8/")}, {"java/jre8/jre/lib/rt.jar", "java/jre8/lib/rt.jar"}},
        {{profile("", "j8"), profile("/j.zip", "j11")}, {"j.zip", "j8/jre/lib/rt.jar", "j8/lib/rt.jar", "j11/jre/lib/rt.jar"}},
        {{profile("j.zip", "j8"), profile("j.zip/", "/j8"), profile("//j.zip", "")},
         {"j.zip", "j8/jre/lib/rt.jar", "j8/lib/rt.jar"}},
        {{profile("1", ""), profile("2", ""), profile("3", ""), profile("4", ""), profile("5", "j")},
         {"1", "2", "3", "4"}},
        {{profile("a/b", "x/"), profile("", "x")}, {"a/b", "x/jre/lib/rt.jar", "x/lib/rt.jar"}},
    };
    for (const auto& c : cases) EXPECT_EQ(speed_candidates(c.cache), c.expected);
}

TEST(SpeedCandidates, TrimSlashes) {
    EXPECT_EQ(trim_slashes("//a/b//"), "a/b");
    EXPECT_EQ(trim_slashes("a"), "a");
    EXPECT_EQ(trim_slashes("////"), "");
    EXPECT_EQ(trim_slashes(""), "");
}

// Lengths above 8,388,608 (8 MiB) clamp to it, and UINT64_MAX shows that the clamp does not
// overflow.
TEST(SpeedArithmetic, CountedLengthIsClamped) {
    EXPECT_EQ(counted_length(0), 0u);
    EXPECT_EQ(counted_length(1000), 1000u);
    EXPECT_EQ(counted_length(8'388'608), 8'388'608u);
    EXPECT_EQ(counted_length(8'388'609), 8'388'608u);
    EXPECT_EQ(counted_length(UINT64_MAX), 8'388'608u);
}

// The default window is 2500 ms: 1000 ms elapsed leaves 1500 ms, and at or past 2500 ms nothing is
// left (nullopt).
TEST(SpeedArithmetic, MeasuringWindow) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    EXPECT_EQ(window_remaining(start, start), milliseconds(2500));
    EXPECT_EQ(window_remaining(start, start + milliseconds(1000)), milliseconds(1500));
    EXPECT_EQ(window_remaining(start, start + milliseconds(2500)), std::nullopt);
    EXPECT_EQ(window_remaining(start, start + seconds(3)), std::nullopt);
}

// Times under 50 ms count as 50 ms, so 1,048,576 bytes give 1,048,576 / 0.05 = 20,971,520 for both
// 10 ms and 50 ms. Two seconds give 524,288, and zero bytes give no figure at all.
TEST(SpeedArithmetic, SpeedHasATimeFloor) {
    using namespace std::chrono;
    EXPECT_EQ(bytes_per_second(1'048'576, milliseconds(10)), 20'971'520.0);
    EXPECT_EQ(bytes_per_second(1'048'576, milliseconds(50)), 20'971'520.0);
    EXPECT_EQ(bytes_per_second(1'048'576, seconds(2)), 524'288.0);
    EXPECT_EQ(bytes_per_second(0, seconds(2)), std::nullopt);
}

}  // namespace
}  // namespace kv
