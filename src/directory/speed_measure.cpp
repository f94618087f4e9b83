/*
 * Pure helpers of the speed test: speed_candidates picks the files to fetch from cached profiles,
 * while counted_length, window_remaining and bytes_per_second bound and score one attempt; none of
 * them does I/O or keeps state.
 */
#include "directory/speed_measure.hpp"

#include <algorithm>

namespace kv {

std::string_view trim_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of('/');
    // For "/a/b/" first is 1 and last is 3, giving the 3 characters "a/b".
    return text.substr(first, last - first + 1);
}

std::vector<std::string> speed_candidates(const std::vector<ServerProfile>& cache, std::size_t max_candidates) {
    std::vector<std::string> candidates;
    const auto add = [&](std::string path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    };
    for (const auto& profile : cache) {
        const std::string_view archive = trim_slashes(profile.java_archive64);
        if (!archive.empty()) add(std::string(archive));
    }
    for (const auto& profile : cache) {
        const std::string_view folder = trim_slashes(profile.java_path64);
        if (folder.empty()) continue;
        add(std::string(folder) + "/jre/lib/rt.jar");
        add(std::string(folder) + "/lib/rt.jar");
    }
    // Truncating only after both passes lets every archive path outrank every derived rt.jar path.
    if (candidates.size() > max_candidates) candidates.resize(max_candidates);
    return candidates;
}

std::uint64_t counted_length(std::uint64_t announced, std::uint64_t max_bytes) {
    return std::min(announced, max_bytes);
}

std::optional<std::chrono::nanoseconds> window_remaining(std::chrono::steady_clock::time_point start,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::nanoseconds window) {
    const auto remaining = window - (now - start);
    // Elapsed time exactly equal to the window counts as closed; with a 2500 ms window and 1000 ms
    // gone, 1500 ms is returned.
    if (remaining <= std::chrono::nanoseconds::zero()) return std::nullopt;
    return remaining;
}

std::optional<double> bytes_per_second(std::uint64_t count, std::chrono::nanoseconds elapsed, double time_floor_seconds) {
    if (count == 0) return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The floor keeps tiny durations from inflating the figure: 1,048,576 bytes in 10 ms are
    // divided by 0.05 s, giving 20,971,520 bytes per second.
    return static_cast<double>(count) / std::max(seconds, time_floor_seconds);
}

}  // namespace kv
