#pragma once
// Loading and saving "launcher.json".
//
// Threading: every save, from any thread of any process (a second launcher, kvctl), holds the
// save lock, a lock file beside the configuration file ("launcher.json.lock"), and replaces the
// file whole, so saves never collide and the file is never empty, partial or mixed. Loads take
// no lock: a load sees the old file or the new one.

#include "config/config.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
// "host" and "port"). Throws kv::Error with the system's text of the failing step; a path that
// names a folder or a FIFO is refused.
void save_config(const Config& config);
void save_config(const Config& config, const std::filesystem::path& file,
                 const EnvReader& env = platform::read_env);

// One change to a configuration record.
using ConfigChange = std::function<void(Config&)>;

// Applies `change` to the record as the file holds it at this moment (loaded as `load_config`
// loads it) and saves the result like `save_config`, all under the save lock. For every holder
// of a private copy (the session-refresh endpoint, the starter): its copy may be a minute old
// by the time it saves, and saving it whole would drop what others saved meanwhile.
void update_config_file(const ConfigChange& change);
void update_config_file(const std::filesystem::path& file, const ConfigChange& change,
                        const EnvReader& env = platform::read_env);

// Saves a process's live record whole, like `save_config`, except that accounts the file holds
// under names the record does not know (in any ASCII letter case, as a sign-in matches them) are
// kept, after the record's own: another process (a second launcher, kvctl) signed them in
// meanwhile, and this process has nothing to say about them. Accounts named exactly in
// `signed_out` are the exception: this process has just removed them, and they leave the file
// too. Under the save lock; the record itself is not changed.
void save_live_record(const Config& live, const std::vector<std::string>& signed_out = {});
void save_live_record(const Config& live, const std::filesystem::path& file,
                      const EnvReader& env = platform::read_env, const std::vector<std::string>& signed_out = {});

}  // namespace kv
