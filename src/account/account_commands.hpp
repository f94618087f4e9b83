#pragma once
// The page commands of the accounts: sign-in (asynchronous, login_command.hpp), sign-out and the
// account switch (synchronous, inside the dispatcher call), and their common answer.
//
// Lock order: the configuration lock is released before `session_tokens` is touched, and
// `accounts_json` takes the configuration lock itself, so it is called with it released.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"

#include <string_view>

namespace kv {

// {"accounts": names in stored order, "current": name or null} of the live configuration.
json accounts_json(const AppState& state);

// Removes every account of exactly that name, moves `current` when it was that account, saves,
// then forgets the name's session token. A failed save fails with its text; the removal stays in
// memory and the session token is kept.
json logout_account(AppState& state, std::string_view name);

// Makes the account of exactly that name current and saves. "Аккаунт не найден" without such an
// account (nothing changes); a failed save fails with its text, the new choice stays in memory.
json switch_account(AppState& state, std::string_view name);

// Registers "login" (arguments "login", "password", "remember"), "logout" and "switch_account"
// (argument "name").
void register_account_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
