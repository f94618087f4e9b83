#pragma once
// The argument file: a long command line of the module-based form handed to Java as "@file", so
// that the process's own command line stays short.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kArgumentFileName = "launch-args.txt";
// Above this many bytes (each argument counted with 3 more: its quotes and a separator) the
// command line goes into the file.
inline constexpr std::size_t kArgumentFileThreshold = 7000;

// Whether the arguments go into the file: only for the module-based form, and only when the sum
// over the arguments of (bytes + 3) exceeds 7000.
bool needs_argument_file(const std::vector<std::string>& args, std::string_view main_class);

// Each argument in double quotes, with every backslash doubled and then a backslash before every
// double quote, one argument per line, no line feed after the last.
std::string argument_file_text(const std::vector<std::string>& args);

// Writes the file (it holds the access token) readable and writable by the user only, through a
// temporary file of its own renamed over an old one, so no other user and no reader of a half
// file ever sees it. Throws kv::Error with the system's text, without context.
void write_argument_file(const std::filesystem::path& file, const std::vector<std::string>& args);

}  // namespace kv
