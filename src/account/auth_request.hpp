#pragma once
// Sign-in with the launcher server: the login request (tag 0) and its answer.

#include "account/sign_in_answer.hpp"
#include "config/endpoint.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kv {

// Sends {"login","password"} as the login request and reads the answer. Transport failures and
// refusals by status come back unchanged; a negative answer fails with `auth_error_text` and a
// positive one that cannot be split with "неожиданный ответ авторизации".
// The login is sent as given (callers trim it when they want it trimmed).
boost::asio::awaitable<SignedIn> auth_request(LauncherEndpoint endpoint, std::string login, std::string password,
                                              proto::Timeouts timeouts = {});

}  // namespace kv
