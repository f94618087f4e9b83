#pragma once
// The texts of the download progress: sizes in МБ and ГБ and the status line with its file
// counter. Pure functions; the progress task feeds them the counters of the play.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Below 1 ГБ: whole МБ, halves rounded away from zero ("2 МБ" for 1.5 МБ); from 1 ГБ on, ГБ
// with one decimal and a comma ("4,7 ГБ").
std::string format_size(std::uint64_t bytes);

// МБ with one decimal and a comma ("12,3"), without the unit.
std::string format_mib(std::uint64_t bytes);

// value with one decimal as fixed-point text with a point, rounded from the exact double to the
// nearest tenth, ties to even; independent of the process locale.
std::string one_decimal(double value);

// The status line: when files_total is not 0 and a file is being fetched, the status without
// its trailing "…" followed by " · файл {n} из {files_total}" with n = min(files_done + 1,
// files_total); otherwise the status as it is.
std::string progress_status_line(std::string_view status, std::string_view current_file,
                                 std::uint64_t files_done, std::uint64_t files_total);

}  // namespace kv
