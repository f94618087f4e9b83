#pragma once
// The settings dialog's commands: "save_settings" stores the settings and the launcher-server
// choice, "pick_dir" asks the user for the data folder.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "config/config.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace kv {

inline constexpr const char* kPickDirTitle = "Папка для клиентов Kestrova";
inline constexpr const char* kUnknownServerChoice = "Выбери сервер лаунчера из списка";

// The data folder for a folder the user picked: the folder itself when its name is "kestrova" in
// any ASCII letter case, else that folder joined with "kestrova".
std::filesystem::path client_folder_for(const std::filesystem::path& picked);

// Stores the settings whole and the choice trimmed ("auto", exactly a preset's address, or the
// choice in force as it stands), saves, re-resolves the endpoint when the choice changed and saves
// again. Answers {"settings", "srv"}. Fails with kUnknownServerChoice or kFolderTextWithNul
// (nothing changed) or with the text of a failed save.
boost::asio::awaitable<json> save_settings(AppState& st, Settings settings, std::string server);

// Registers "save_settings" (arguments "settings" and "server") and "pick_dir".
void register_settings_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
