/*
 * Builds the first-run configuration: the "auto" choice, the two default presets, and the primary
 * host as the active endpoint.
 */
#include "config/config.hpp"

#include "config/deployment.hpp"
#include "config/endpoint.hpp"

namespace kv {

std::vector<Preset> default_presets() {
    // Both presets share one port suffix, so each address ends in ":7241".
    const std::string port = ":" + std::to_string(kDefaultLauncherPort);
    return {
        Preset{"Основной", std::string(kPrimaryLauncherHost) + port},
        Preset{"Резервный", std::string(kBackupLauncherAddress) + port},
    };
}

Config default_config() {
    Config config;
    config.server = "auto";
    config.presets = default_presets();
    config.host = std::string(kPrimaryLauncherHost);
    config.port = kDefaultLauncherPort;
    return config;
}

}  // namespace kv
