#include "config/config_file.hpp"

#include "config/config_format.hpp"
#include "config/deployment.hpp"
#include "config/endpoint.hpp"
#include "config/file_replace.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/file_lock.hpp"

#include <algorithm>
#include <system_error>

namespace kv {

namespace {

bool override_is_set(const EnvReader& env) {
    return env(kServerOverrideVariable).state == platform::EnvState::set;
}

// Loopback endpoints belong to a developer's machine; a saved one must not stick.
void drop_loopback_endpoints(Config& config) {
    std::erase_if(config.presets, [](const Preset& preset) { return is_local_host(preset.addr); });
    if (config.presets.empty()) config.presets = default_presets();

    if (is_local_host(config.server)) config.server = "auto";

    if (is_local_host(config.host + ":" + std::to_string(config.port))) {
        config.host = std::string(kPrimaryLauncherHost);
        config.port = kDefaultLauncherPort;
    }
}

// KESTROVA_SERVER="host:port" points this run at that server. The value is taken as it
// stands; the port after the last ":" must be a valid port, or the variable is ignored.
void apply_server_override(Config& config, const EnvReader& env) {
    const platform::EnvValue variable = env(kServerOverrideVariable);
    if (variable.state != platform::EnvState::set) return;
    const auto colon = variable.value.rfind(':');
    if (colon == std::string::npos) return;
    const auto port = parse_port(std::string_view(variable.value).substr(colon + 1));
    if (!port) return;
    config.host = variable.value.substr(0, colon);
    config.port = *port;
    config.server = config.host + ":" + std::to_string(*port);
}

}  // namespace

Config read_config_file(const std::filesystem::path& file) {
    const auto bytes = read_file_bytes(file);
    if (!bytes || !is_valid_utf8(*bytes)) return default_config();
    try {
        return parse_config(*bytes);
    } catch (const std::exception&) {
        return default_config();
    }
}

Config load_config() { return load_config(config_path()); }

Config load_config(const std::filesystem::path& file, const EnvReader& env) {
    Config config = read_config_file(file);
    drop_loopback_endpoints(config);
    apply_server_override(config, env);
    return config;
}

namespace {

// Creates the folder of `file` and takes the save lock that lives in it, beside the file.
platform::FileLock lock_for_save(const std::filesystem::path& file) {
    if (const auto folder = file.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw Error::system(ec);
    }
    std::filesystem::path lock_file = file;
    lock_file += ".lock";
    return platform::FileLock(lock_file);
}

// The save itself; the caller holds the save lock.
void write_config(const Config& config, const std::filesystem::path& file, const EnvReader& env) {
    Config copy = config;
    // While the override is set, the endpoint of this run is not the user's: the file keeps
    // the choice and endpoint it already had.
    if (override_is_set(env)) {
        Config on_disk = read_config_file(file);
        copy.server = std::move(on_disk.server);
        copy.host = std::move(on_disk.host);
        copy.port = on_disk.port;
    }
    replace_file(file, serialize_config(copy));
}

}  // namespace

void save_config(const Config& config) { save_config(config, config_path()); }

void save_config(const Config& config, const std::filesystem::path& file, const EnvReader& env) {
    const platform::FileLock lock = lock_for_save(file);
    write_config(config, file, env);
}

void update_config_file(const ConfigChange& change) { update_config_file(config_path(), change); }

void update_config_file(const std::filesystem::path& file, const ConfigChange& change, const EnvReader& env) {
    const platform::FileLock lock = lock_for_save(file);
    Config current = load_config(file, env);
    change(current);
    write_config(current, file, env);
}

void save_live_record(const Config& live, const std::vector<std::string>& signed_out) {
    save_live_record(live, config_path(), platform::read_env, signed_out);
}

void save_live_record(const Config& live, const std::filesystem::path& file, const EnvReader& env,
                      const std::vector<std::string>& signed_out) {
    update_config_file(
        file,
        [&](Config& on_file) {
            std::vector<Account> others;
            for (Account& account : on_file.accounts) {
                // The same account as a live one by the sign-in's rule: a name re-spelled by the
                // server replaces its old spelling. A sign-out removes its exact name only.
                const bool known = std::any_of(live.accounts.begin(), live.accounts.end(), [&](const Account& mine) {
                    return ascii_iequals(mine.name, account.name);
                });
                const bool gone = std::find(signed_out.begin(), signed_out.end(), account.name) != signed_out.end();
                if (!known && !gone) others.push_back(std::move(account));
            }
            on_file = live;
            on_file.accounts.insert(on_file.accounts.end(), std::make_move_iterator(others.begin()),
                                    std::make_move_iterator(others.end()));
        },
        env);
}

}  // namespace kv
