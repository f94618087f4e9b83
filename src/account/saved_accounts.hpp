#pragma once
// The account operations on the configuration's account list that sign-in, the play command and
// the session-refresh endpoint share. Names match exactly (byte for byte); the first account of
// a name is the one that counts.

#include "config/config.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A saved login and password, in plain text. Never log or show either.
struct Credentials {
    std::string login;
    std::string password;
};

// The saved login and password of the first account of that name; none when there is no such
// account, it saved none, or either does not read back.
std::optional<Credentials> saved_credentials(const std::vector<Account>& accounts, std::string_view name);

// Stores `token` (protected) in the first account of that name; nothing changes without one.
// The caller saves.
void set_account_token(std::vector<Account>& accounts, std::string_view name, std::string_view token);

}  // namespace kv
