#include "app/commands.hpp"

#include "account/account_commands.hpp"
#include "app/settings_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/starter.hpp"
#include "directory/commands.hpp"
#include "gamelog/log_commands.hpp"

namespace kv {

void register_commands(Dispatcher& dispatcher, AppState& state) {
    register_shell_commands(dispatcher, state);
    register_starter_commands(dispatcher, state);
    register_settings_commands(dispatcher, state);
    register_directory_commands(dispatcher, state);
    register_account_commands(dispatcher, state);
    register_log_commands(dispatcher, state);
    // Still to come from their own modules: "play" and "cancel_play" (the play command), "start"
    // (the starter) and "server_images" (the server pictures).
}

}  // namespace kv
