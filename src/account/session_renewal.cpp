#include "account/session_renewal.hpp"

#include "account/auth_request.hpp"
#include "account/saved_accounts.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "config/folders.hpp"
#include "core/text.hpp"

namespace kv {

namespace {

using Status = RenewalOutcome::Status;

boost::asio::awaitable<RenewalOutcome> renew(const RefreshContext& context, std::filesystem::path file,
                                             proto::Timeouts timeouts) {
    Config copy = load_config(file);
    auto credentials = saved_credentials(copy.accounts, context.account_name);
    if (!credentials) co_return RenewalOutcome{Status::no_saved_password, {}};

    SignedIn signed_in;
    try {
        signed_in = co_await auth_request(context.endpoint, std::move(credentials->login),
                                          std::move(credentials->password), timeouts);
    } catch (const std::exception&) {
        co_return RenewalOutcome{Status::auth_failed, {}};
    }
    if (!ascii_iequals(signed_in.name, context.account_name)) co_return RenewalOutcome{Status::wrong_account, {}};

    // The copy is as old as the login request: the token goes into the file as it stands now,
    // so a sign-in, a logout or a settings change saved meanwhile stays.
    try {
        update_config_file(file, [&](Config& current) {
            set_account_token(current.accounts, context.account_name, signed_in.token);
        });
    } catch (const std::exception&) {
        // The game still gets its token; the file keeps the older one.
    }
    remember_session(context.account_name, signed_in.token);
    co_return RenewalOutcome{Status::renewed, std::move(signed_in.token)};
}

}  // namespace

SessionRenewal saved_login_renewal(std::filesystem::path config_file, proto::Timeouts timeouts) {
    return [file = std::move(config_file), timeouts](const RefreshContext& context) {
        return renew(context, file, timeouts);
    };
}

SessionRenewal saved_login_renewal() { return saved_login_renewal(config_path()); }

std::optional<RefreshListener> open_session_refresh(boost::asio::any_io_executor executor, std::string account_name,
                                                    LauncherEndpoint endpoint) {
    RefreshContext context;
    context.account_name = std::move(account_name);
    context.endpoint = std::move(endpoint);
    context.renew = saved_login_renewal();
    return open_refresh_listener(std::move(executor), std::move(context));
}

}  // namespace kv
