/*
 * Finds the first account whose name equals the given one byte for byte. It then either unprotects
 * that account's saved login and password, or stores a protected token in it. Both act only on the
 * vector the caller passes in.
 */
#include "account/saved_accounts.hpp"

#include "account/protect.hpp"

#include <algorithm>

namespace kv {

namespace {

// Templated so one lookup serves both the const vector of saved_credentials and the mutable one of
// set_account_token.
template <typename Accounts>
auto find_exact(Accounts& accounts, std::string_view name) {
    return std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.name == name; });
}

}  // namespace

std::optional<Credentials> saved_credentials(const std::vector<Account>& accounts, std::string_view name) {
    const auto account = find_exact(accounts, name);
    if (account == accounts.end() || !account->login || !account->password) return std::nullopt;
    auto login = unprotect_secret(*account->login);
    auto password = unprotect_secret(*account->password);
    if (!login || !password) return std::nullopt;
    return Credentials{std::move(*login), std::move(*password)};
}

void set_account_token(std::vector<Account>& accounts, std::string_view name, std::string_view token) {
    const auto account = find_exact(accounts, name);
    if (account != accounts.end()) account->token = protect_secret(token);
}

}  // namespace kv
