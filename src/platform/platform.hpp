#pragma once
// The platform layer: everything the launcher needs from the operating system, behind one header.
// Linux implementations live in linux/ (files named linux.*.cpp); a Windows one comes later.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// Known folders. None when the system cannot say.
std::optional<std::filesystem::path> roaming_app_data_dir();  // $XDG_CONFIG_HOME, else ~/.config
std::optional<std::filesystem::path> profile_dir();           // $HOME
std::optional<std::filesystem::path> desktop_dir();           // XDG desktop folder, else ~/Desktop
std::filesystem::path temp_dir();                             // $TMPDIR, else /tmp
std::filesystem::path program_data_dir();                     // $ProgramData when set, else our fallback

// The running executable's own path; none when it cannot be determined.
std::optional<std::filesystem::path> current_executable();

// The total physical memory in bytes; 0 when the system cannot say.
std::uint64_t total_physical_memory();

// Environment variables.
enum class EnvState { unset, not_unicode, set };
struct EnvValue {
    EnvState state = EnvState::unset;
    std::string value;  // valid UTF-8 when state == set
};
EnvValue read_env(const char* name);  // tells "unset" apart from "set but not valid Unicode"
void set_env(const char* name, std::string_view value);
void unset_env(const char* name);

// Whether the locale of that name (as LANG or LC_ALL would give it) has UTF-8 as its character
// set; false for a locale the system does not have.
bool locale_is_utf8(const std::string& name);

// Whether the file system takes names that differ only in letter case for one file. Here it does
// not: "m1.jar" and "M1.JAR" are two files, and code that matches names on disk compares them
// exactly.
inline constexpr bool kFileNamesIgnoreCase = false;

// Hands the memory the process holds but does not need right now back to the system: freed heap,
// and the resident pages of its mappings, which come back from their files (or from swap) when they
// are touched again. Called once the launcher has gone into the tray, so that a game started from
// it finds the memory free. Slow on large processes (it walks every mapping): not for the first
// thread. Never fails; whatever the system refuses stays as it was.
void release_idle_memory();

// The platform's spelling of the Java executable and of the class-path separator.
inline constexpr std::string_view kJavaExecutable = "java";
inline constexpr char kClassPathSeparator = ':';

}  // namespace kv::platform
