#pragma once
// The changes that sign-in, sign-out and the account switch make to the configuration's
// accounts and current account, and the answer the pages get after each.
// Plain functions on a Config: the callers hold the configuration lock and save.

#include "account/sign_in_answer.hpp"
#include "config/config.hpp"
#include "core/json.hpp"

#include <string_view>

namespace kv {

// A successful sign-in: the first account whose name matches the answered name ignoring ASCII
// case takes the server's spelling, the protected token and, with `remember`, the protected login
// and password (without it, credentials saved earlier are dropped); otherwise a new account is
// appended. The answered name becomes current.
void apply_sign_in(Config& config, const SignedIn& signed_in, std::string_view login, std::string_view password,
                   bool remember);

// Removes every account of exactly that name; when it was current, the first remaining account
// (or none) becomes current.
void remove_account(Config& config, std::string_view name);

// Makes the account of exactly that name current; throws kv::Error "Аккаунт не найден" and
// changes nothing when there is none.
void select_account(Config& config, std::string_view name);

// {"accounts": the names in stored order, "current": the current name or null}.
json accounts_reply(const Config& config);

}  // namespace kv
