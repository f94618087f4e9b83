#pragma once
// The sign-in command: checks the login and password with the launcher server, then records
// the account in the live configuration and its token in `session_tokens`.

#include "app/app_state.hpp"
#include "core/json.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kv {

// The login is trimmed of white space, the password used as given. The request runs with no
// lock held; the configuration lock is held only for the account update and, with `remember`,
// the save (without it nothing is written now). Answers `accounts_json`. A failed request or
// save fails with its text; a failed save keeps the change in memory and leaves the session
// tokens alone.
boost::asio::awaitable<json> login_account(AppState& state, std::string login, std::string password, bool remember,
                                           proto::Timeouts timeouts = {});

}  // namespace kv
