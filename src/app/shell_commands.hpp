#pragma once
// The shell's own commands that start-up needs: leaving the starter for the launcher window and
// ending the application.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace kv {

void register_shell_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
