#pragma once
// The arithmetic of the download-speed test, apart from its network work: which files are
// measured, how many bytes count, the measuring window and the speed of one attempt.

#include "directory/server_profile.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The test's bounds. Tests shorten the times; the program uses these values.
struct SpeedLimits {
    std::size_t max_candidates = 4;
    std::uint64_t max_bytes = 8'388'608;              // counted per candidate (8 MiB)
    std::chrono::nanoseconds window = std::chrono::milliseconds(2500);  // after the answer header
    std::chrono::nanoseconds attempt = std::chrono::seconds(6);         // one whole candidate attempt
    std::size_t buffer_size = 131'072;
    double time_floor_seconds = 0.05;  // a shorter measurement counts as this long
};

// The text with every "/" removed from both ends.
std::string_view trim_slashes(std::string_view text);

// Server paths of large files named by the cached list, in cache order: first every distinct
// "javaArchive64", then for every "javaPath64" its "jre/lib/rt.jar" and "lib/rt.jar" (no path
// listed twice, empty ones skipped); at most `max_candidates` of them.
std::vector<std::string> speed_candidates(const std::vector<ServerProfile>& cache,
                                          std::size_t max_candidates = SpeedLimits{}.max_candidates);

// The bytes an attempt waits for: the announced length, at most `max_bytes`.
std::uint64_t counted_length(std::uint64_t announced, std::uint64_t max_bytes = SpeedLimits{}.max_bytes);

// What is left of the measuring window that began at `start`; none when nothing is left.
std::optional<std::chrono::nanoseconds> window_remaining(std::chrono::steady_clock::time_point start,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::nanoseconds window = SpeedLimits{}.window);

// Bytes per second of an attempt that counted `count` bytes in `elapsed`; the time never
// counts as less than the floor. None when nothing was counted (the attempt failed).
std::optional<double> bytes_per_second(std::uint64_t count, std::chrono::nanoseconds elapsed,
                                       double time_floor_seconds = SpeedLimits{}.time_floor_seconds);

}  // namespace kv
