/*
 * Formats byte counts and the download status line with decimal commas and rounding that does not
 * depend on the locale. one_decimal is the shared rounding step that format_size and format_mib
 * build on; progress_status_line adds the file counter.
 */
#include "update/progress_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv {
namespace {

constexpr double kMib = 1'048'576.0;
constexpr double kGib = 1'073'741'824.0;
// The ellipsis is a multi-byte UTF-8 character, so it is removed by its whole byte length.
constexpr std::string_view kEllipsis = "\u2026";

std::string with_comma(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace

std::string one_decimal(double value) {
    // to_chars with a precision rounds the exact binary value like printf in the "C" locale,
    // whatever locale the windowing toolkit has set for the process.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

std::string format_size(std::uint64_t bytes) {
    // Below 2^30 bytes the result is whole МБ: 1,572,864 bytes is 1.5 МБ, which std::round makes
    // 2.
    if (bytes < 1'073'741'824ULL) {
        const double mib = static_cast<double>(bytes) / kMib;  // exact below 2^53 bytes
        return std::to_string(static_cast<long long>(std::round(mib))) + " МБ";
    }
    return with_comma(one_decimal(static_cast<double>(bytes) / kGib)) + " ГБ";
}

std::string format_mib(std::uint64_t bytes) { return with_comma(one_decimal(static_cast<double>(bytes) / kMib)); }

std::string progress_status_line(std::string_view status, std::string_view current_file,
                                 std::uint64_t files_done, std::uint64_t files_total) {
    if (files_total == 0 || current_file.empty()) return std::string(status);
    while (status.ends_with(kEllipsis)) status.remove_suffix(kEllipsis.size());
    // The counter shows the file being fetched, one past the done count and capped at the total: 3
    // of 10 done shows 4, and 10 of 10 shows 10.
    const std::uint64_t shown = files_done >= files_total ? files_total : files_done + 1;
    return std::string(status) + " · файл " + std::to_string(shown) + " из " + std::to_string(files_total);
}

}  // namespace kv
