/*
 * Registers the log page commands; collect_logs reads the data folder under the configuration
 * lock, then packs the logs and answers the archive's path in UTF-8.
 */
#include "gamelog/log_commands.hpp"

#include "config/folders.hpp"
#include "core/path_text.hpp"
#include "gamelog/console.hpp"
#include "gamelog/log_archive.hpp"
#include "platform/platform.hpp"

namespace kv {

std::string collect_logs(AppState& state) {
    // The lambda drops the configuration lock before the archive is written.
    const std::filesystem::path data = [&] {
        auto config = state.config.lock();
        return data_dir(config->settings.dir);
    }();
    return path_to_utf8(write_log_archive(data, platform::desktop_dir()));
}

void register_log_commands(Dispatcher& dispatcher, AppState& state) {
    dispatcher.add_sync("collect_logs", [&state](Call&) { return json(collect_logs(state)); });
    dispatcher.add_sync("console_backlog", [](Call&) { return console_backlog(); });
}

}  // namespace kv
