/*
 * Builds the login request text, sends it as a tagged login request to the given endpoint, and
 * parses the answer text into a SignedIn. Errors from the exchange or the parse propagate
 * unchanged.
 */
#include "account/auth_request.hpp"

#include "proto/exchange.hpp"

namespace kv {

boost::asio::awaitable<SignedIn> auth_request(LauncherEndpoint endpoint, std::string login, std::string password,
                                              proto::Timeouts timeouts) {
    std::string request = login_request_text(login, password);
    const std::string answer =
        co_await proto::tagged_request(std::move(endpoint), proto::RequestTag::login, std::move(request), timeouts);
    co_return parse_auth_answer(answer);
}

}  // namespace kv
