/*
 * Turns a Config back into JSON text, always in the object form that read_config accepts by key,
 * with members in the same order as the reader's field table. serialize_config builds each preset,
 * each account and the settings as ordered objects, then dumps the whole with two-space
 * indentation. serialize_settings gives the settings alone as a json value.
 */
#include "config/config_format.hpp"

namespace kv {

namespace {

// The key names must match settings_fields in the reader, or a saved value will not be read back.
ordered_json settings_object(const Settings& settings) {
    ordered_json object = ordered_json::object();
    object["ram"] = settings.ram;
    object["dir"] = settings.dir;
    object["fullscreen"] = settings.fullscreen;
    object["debug"] = settings.debug;
    object["redownload"] = settings.redownload;
    return object;
}

}  // namespace

std::string serialize_config(const Config& config) {
    ordered_json presets = ordered_json::array();
    for (const auto& preset : config.presets) {
        ordered_json object = ordered_json::object();
        object["name"] = preset.name;
        object["addr"] = preset.addr;
        presets.push_back(std::move(object));
    }

    ordered_json accounts = ordered_json::array();
    for (const auto& account : config.accounts) {
        ordered_json object = ordered_json::object();
        object["name"] = account.name;
        object["token"] = account.token;
        // Absent secrets are left out, not written as null.
        if (account.login) object["login"] = *account.login;
        if (account.password) object["password"] = *account.password;
        accounts.push_back(std::move(object));
    }

    ordered_json root = ordered_json::object();
    root["server"] = config.server;
    root["presets"] = std::move(presets);
    root["host"] = config.host;
    root["port"] = config.port;
    root["settings"] = settings_object(config.settings);
    root["accounts"] = std::move(accounts);
    // An absent current is written as null, which read_optional_string reads back as none.
    root["current"] = config.current ? ordered_json(*config.current) : ordered_json(nullptr);

    // Plain UTF-8 (no \u escapes); a string that is somehow not UTF-8 must not make the
    // save throw, so such bytes become U+FFFD.
    return root.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

json serialize_settings(const Settings& settings) {
    return json{
        {"ram", settings.ram},
        {"dir", settings.dir},
        {"fullscreen", settings.fullscreen},
        {"debug", settings.debug},
        {"redownload", settings.redownload},
    };
}

}  // namespace kv
