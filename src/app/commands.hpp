#pragma once
// The launcher's whole command table: every module's commands, registered in one place so that
// the launcher and the command-line driver dispatch exactly the same set.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace kv {

void register_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
