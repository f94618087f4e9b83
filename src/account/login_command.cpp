/*
 * Runs the server check first, then applies the result to the locked configuration, then records
 * the session token after the lock is released.
 */
#include "account/login_command.hpp"

#include "account/account_commands.hpp"
#include "account/account_list.hpp"
#include "account/auth_request.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "core/text.hpp"

namespace kv {

boost::asio::awaitable<json> login_account(AppState& state, std::string login, std::string password, bool remember,
                                           proto::Timeouts timeouts) {
    const LauncherEndpoint endpoint = active_server(state);
    const std::string trimmed(trim_unicode(login));
    // The trimmed login is what is sent and what is stored with `remember`; the password is
    // neither trimmed nor altered.
    const SignedIn signed_in = co_await auth_request(endpoint, trimmed, password, timeouts);
    {
        auto config = state.config.lock();
        apply_sign_in(*config, signed_in, trimmed, password, remember);
        if (remember) save_live_record(*config);
    }
    // Skipped when the save throws, because the exception leaves the coroutine before this line.
    remember_session(signed_in.name, signed_in.token);
    co_return accounts_json(state);
}

}  // namespace kv
