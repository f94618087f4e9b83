/*
 * Each command changes the live configuration inside its own locked block and saves there, then
 * builds the answer with `accounts_json` once that lock is released. Sign-in is the one
 * asynchronous command and is delegated to `login_account`.
 */
#include "account/account_commands.hpp"

#include "account/account_list.hpp"
#include "account/login_command.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"

namespace kv {

json accounts_json(const AppState& state) {
    auto config = state.config.lock();
    return accounts_reply(*config);
}

json logout_account(AppState& state, std::string_view name) {
    {
        auto config = state.config.lock();
        remove_account(*config, name);
        // The save is given the removed name alongside the configuration; the account switch
        // passes none.
        save_live_record(*config, std::vector<std::string>{std::string(name)});
    }
    // Reached only when the save did not throw, so a failed save leaves the token in place.
    session_tokens().forget(name);
    return accounts_json(state);
}

json switch_account(AppState& state, std::string_view name) {
    {
        auto config = state.config.lock();
        select_account(*config, name);
        save_live_record(*config);
    }
    return accounts_json(state);
}

void register_account_commands(Dispatcher& dispatcher, AppState& state) {
    // Every handler captures `state` by reference, so the state must outlive the dispatcher's use
    // of these commands.
    dispatcher.add_async("login", [&state](Call& c) -> boost::asio::awaitable<json> {
        auto login = c.arg<std::string>("login");
        auto password = c.arg<std::string>("password");
        const bool remember = c.arg<bool>("remember");
        co_return co_await login_account(state, std::move(login), std::move(password), remember);
    });
    dispatcher.add_sync("logout", [&state](Call& c) { return logout_account(state, c.arg<std::string>("name")); });
    dispatcher.add_sync("switch_account",
                        [&state](Call& c) { return switch_account(state, c.arg<std::string>("name")); });
}

}  // namespace kv
