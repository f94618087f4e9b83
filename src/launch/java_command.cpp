/*
 * Resolves the folders under updates that a launch needs, then builds the arguments through one of
 * two forms that share one CommandInputs bundle. The Java folder and the client folder both come
 * from the update's folder-name rule. The client folder is checked before anything is written. The
 * natives folder is picked and may be mirrored, and the bridge archive is installed before the
 * arguments are built, because the bridge's path is one of the inputs. The second overload only
 * supplies the archive compiled into the launcher.
 */
#include "launch/java_command.hpp"

#include "config/folders.hpp"
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "launch/bridge_archive.hpp"
#include "launch/bridge_install.hpp"
#include "launch/command_forms.hpp"
#include "launch/java_runtime.hpp"
#include "launch/natives_mirror.hpp"
#include "update/update_steps.hpp"

#include <system_error>

namespace kv {

namespace fs = std::filesystem;

std::string client_folder_name(std::string_view key, std::string_view name) {
    return std::string(name.empty() ? key : name);
}

JavaCommand build_java_command(const Config& config, const fs::path& updates, std::string_view key,
                               const ServerProfile& profile, std::string_view account, std::string_view token,
                               std::span<const std::byte> bridge_archive) {
    // Both folders are the ones the update filled, found by the same rule: a name from the
    // server that could lead out of "updates" is refused here as it is there.
    const std::string java_name = update_folder_name(profile.java_path64);
    // When update_folder_name gives an empty name, Java is looked for in updates itself, that is
    // in updates/bin and updates/jre/bin.
    const fs::path java_folder = java_name.empty() ? updates : update_folder_path(updates, java_name);
    const fs::path java = find_java(java_folder);

    const std::string client_name = client_folder_name(key, profile.name);
    const fs::path client = update_folder_path(updates, client_name);
    std::error_code ec;
    // The error code is not read: a folder that cannot be checked counts as not downloaded and
    // gives the same throw.
    if (!fs::is_directory(client, ec)) throw Error("клиент не скачан: " + path_to_utf8(client));

    const fs::path natives = natives_for_command_line(pick_natives_folder(client), client_name);
    // This runs only after the client check, so a client that was not downloaded throws before the
    // data folder's bridge is touched.
    const fs::path bridge = install_bridge_archive(data_dir(config.settings.dir) / "bridge", bridge_archive);

    const CommandInputs inputs{config, updates, profile, account, token, client, path_to_utf8(natives), bridge};
    // Only an exact match with kBootstrapLauncherClass chooses the module-based form; every other
    // value goes to the launch-wrapper form.
    std::vector<std::string> args = profile.main_class == kBootstrapLauncherClass ? bootstrap_launcher_args(inputs)
                                                                                   : launch_wrapper_args(inputs);
    // The client folder also becomes game_dir, the game's working folder.
    return JavaCommand{java, std::move(args), client};
}

JavaCommand build_java_command(const Config& config, const fs::path& updates, std::string_view key,
                               const ServerProfile& profile, std::string_view account, std::string_view token) {
    return build_java_command(config, updates, key, profile, account, token, bridge_archive());
}

}  // namespace kv
