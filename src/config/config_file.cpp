#include "config/config_file.hpp"

#include "config/config_format.hpp"
#include "config/deployment.hpp"
#include "config/endpoint.hpp"
#include "config/file_replace.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace kv {

namespace {

// One lock for every save in the process: all writers share the temporary file name.
std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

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

void save_config(const Config& config) { save_config(config, config_path()); }

void save_config(const Config& config, const std::filesystem::path& file, const EnvReader& env) {
    const std::lock_guard lock(save_mutex());

    if (const auto folder = file.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw Error::system(ec);
    }

    Config copy = config;
    // While the override is set, the endpoint of this run is not the user's: the file keeps
    // the choice and endpoint it already had.
    if (override_is_set(env)) {
        Config on_disk = read_config_file(file);
        copy.server = std::move(on_disk.server);
        copy.host = std::move(on_disk.host);
        copy.port = on_disk.port;
    }

    std::filesystem::path temporary = file;
    temporary += ".tmp";
    replace_file(file, temporary, serialize_config(copy));
}

}  // namespace kv
