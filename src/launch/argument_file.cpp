/*
 * Decides when a BootstrapLauncher command line goes into an argument file, renders the arguments
 * as quoted lines, and writes the file through a temporary file that is renamed into place.
 */
#include "launch/argument_file.hpp"

#include "launch/command_forms.hpp"
#include "platform/posix_fd.hpp"
#include "platform/temporary_file.hpp"

namespace kv {

// Each argument counts its bytes plus 3. Example: three arguments of 2,400 bytes give 7,209, which
// is over 7,000, so the file is used.
bool needs_argument_file(const std::vector<std::string>& args, std::string_view main_class) {
    if (main_class != kBootstrapLauncherClass) return false;
    std::size_t total = 0;
    for (const auto& arg : args) total += arg.size() + 3;
    return total > kArgumentFileThreshold;
}

std::string argument_file_text(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) text += '\n';
        text += '"';
        for (const char c : args[i]) {
            // Characters are escaped one at a time. Example: a"b\c becomes "a\"b\\c".
            if (c == '\\') text += "\\\\";
            else if (c == '"') text += "\\\"";
            else text += c;
        }
        text += '"';
    }
    return text;
}

void write_argument_file(const std::filesystem::path& file, const std::vector<std::string>& args) {
    const std::string text = argument_file_text(args);
    // Mode 0600 is set on the temporary file before the token is written. replace then renames it
    // over any old file.
    platform::TemporaryFile temporary(file, 0600);
    if (const int error = platform::write_all(temporary.fd(), text.data(), text.size()))
        throw platform::errno_error(error);
    temporary.replace(file);
}

}  // namespace kv
