#pragma once
// The persisted configuration: everything the launcher remembers between runs.
// Plain values; the live record is guarded by its owner (the application state).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// One known launcher-server endpoint.
struct Preset {
    std::string name;  // display name
    std::string addr;  // host, ":" and port

    bool operator==(const Preset&) const = default;
};

// The user settings.
struct Settings {
    std::uint32_t ram = 2048;  // MiB for the game
    std::string dir;           // chosen data folder; empty = the default one
    bool fullscreen = false;
    bool debug = false;        // open the console window at each launch
    bool redownload = false;   // force a full re-check on the next play

    bool operator==(const Settings&) const = default;
};

// One signed-in account; the secrets are kept in protected form.
struct Account {
    std::string name;  // the player name the server returned; the key of the account
    std::string token;
    std::optional<std::string> login;     // only while the user chose to be remembered
    std::optional<std::string> password;  // only while the user chose to be remembered

    bool operator==(const Account&) const = default;
};

// The whole record, in the order of its file.
struct Config {
    std::string server;  // "auto" or the addr of one preset (or "host:port" from the environment)
    std::vector<Preset> presets;
    std::string host;    // the active launcher server
    std::uint16_t port = 0;
    Settings settings;
    std::vector<Account> accounts;  // in the order they were first added
    std::optional<std::string> current;

    bool operator==(const Config&) const = default;
};

// "Основной" on the primary host and "Резервный" on the backup address, both at port 7241.
std::vector<Preset> default_presets();

// The configuration of a first run; also the source of every value a file leaves out.
Config default_config();

}  // namespace kv
