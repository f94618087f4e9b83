// The running process: its executable and its environment.

#include "platform/platform.hpp"

#include "core/text.hpp"

#include <cstdlib>
#include <system_error>

namespace kv::platform {

// None when /proc/self/exe cannot be read, instead of throwing.
std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

// Unset gives the default EnvValue; set but not valid UTF-8 gives not_unicode without the text.
EnvValue read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return {};
    if (!is_valid_utf8(value)) return {EnvState::not_unicode, {}};
    return {EnvState::set, value};
}

// Overwrites an existing value; the std::string copy supplies the terminating zero.
void set_env(const char* name, std::string_view value) { ::setenv(name, std::string(value).c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace kv::platform
