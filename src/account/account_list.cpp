/*
 * Edits a Config's account vector and current name in place. Sign-in matches names ignoring ASCII
 * case, while removal and selection match them exactly.
 */
#include "account/account_list.hpp"

#include "account/protect.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace kv {

void apply_sign_in(Config& config, const SignedIn& signed_in, std::string_view login, std::string_view password,
                   bool remember) {
    // Login and password start as absent, so replacing an existing account without `remember`
    // erases credentials it saved before.
    Account updated{signed_in.name, protect_secret(signed_in.token), std::nullopt, std::nullopt};
    if (remember) {
        updated.login = protect_secret(login);
        updated.password = protect_secret(password);
    }
    // Only the first case-insensitive match is replaced: stored "player" matches an answered
    // "Player", and any later duplicates stay untouched.
    const auto existing = std::find_if(config.accounts.begin(), config.accounts.end(),
                                       [&](const Account& a) { return ascii_iequals(a.name, signed_in.name); });
    if (existing != config.accounts.end())
        *existing = std::move(updated);
    else
        config.accounts.push_back(std::move(updated));
    config.current = signed_in.name;
}

void remove_account(Config& config, std::string_view name) {
    // Exact comparison: removing "Player" leaves an account stored as "player".
    std::erase_if(config.accounts, [&](const Account& a) { return a.name == name; });
    if (config.current && *config.current == name)
        config.current = config.accounts.empty() ? std::nullopt : std::optional<std::string>(config.accounts.front().name);
}

void select_account(Config& config, std::string_view name) {
    const bool known =
        std::any_of(config.accounts.begin(), config.accounts.end(), [&](const Account& a) { return a.name == name; });
    // The check comes before the assignment, so a missing name leaves `current` as it was.
    if (!known) throw Error("Аккаунт не найден");
    config.current = std::string(name);
}

json accounts_reply(const Config& config) {
    json names = json::array();
    for (const auto& a : config.accounts) names.push_back(a.name);
    return json{{"accounts", std::move(names)}, {"current", config.current ? json(*config.current) : json(nullptr)}};
}

}  // namespace kv
