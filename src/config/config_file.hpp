#pragma once
// Loading and saving "launcher.json".
//
// Threading: every save in the process is serialised by one process-wide lock (the live
// record, the starter's copy and the session-refresh endpoint's copy all save here), and
// each save replaces the file whole, so the file is never empty, partial or mixed.
// Loads take no lock: a load sees the old file or the new one.

#include "config/config.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>

namespace kv {

// The environment variable that points this run at another launcher server.
inline constexpr const char* kServerOverrideVariable = "KESTROVA_SERVER";

// Reads an environment variable; tests hand in their own.
using EnvReader = std::function<platform::EnvValue(const char* name)>;

// The record in a file as it stands (no clean-up, no override); the defaults when the file
// is missing, unreadable, not UTF-8 or refused by the reader.
Config read_config_file(const std::filesystem::path& file);

// The configuration for this run: the file's record with loopback presets, choice and
// endpoint cleaned up, then the KESTROVA_SERVER override. Never fails, creates nothing.
Config load_config();
Config load_config(const std::filesystem::path& file, const EnvReader& env = platform::read_env);

// Writes the whole record (while KESTROVA_SERVER is set, the file keeps its own "server",
// "host" and "port"). Throws kv::Error with the system's text of the failing step.
void save_config(const Config& config);
void save_config(const Config& config, const std::filesystem::path& file,
                 const EnvReader& env = platform::read_env);

}  // namespace kv
