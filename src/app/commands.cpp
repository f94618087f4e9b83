/*
 * Fills one dispatcher with every module's commands. add_sync and add_async throw on a repeated
 * name, so a name shared by two modules fails here at start-up.
 */
#include "app/commands.hpp"

#include "account/account_commands.hpp"
#include "app/settings_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/starter.hpp"
#include "directory/commands.hpp"
#include "gamelog/log_commands.hpp"
#include "launch/play_commands.hpp"

namespace kv {

void register_commands(Dispatcher& dispatcher, AppState& state) {
    register_shell_commands(dispatcher, state);
    register_starter_commands(dispatcher, state);
    register_settings_commands(dispatcher, state);
    register_directory_commands(dispatcher, state);
    register_account_commands(dispatcher, state);
    register_log_commands(dispatcher, state);
    register_play_commands(dispatcher, state);
}

}  // namespace kv
