#pragma once
// The session-refresh endpoint's re-login: the account's saved login and password from a copy
// of the configuration file, a login request, and the new token stored in the file.

#include "account/refresh_endpoint.hpp"
#include "proto/frame.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// Renews with the configuration file at `config_file` (the real one unless a test says
// otherwise). Reads a copy of its own: the live configuration is never touched or locked. The
// new token goes into the record the file holds when it arrives; a failed save is ignored. The
// token is recorded in `session_tokens` too.
SessionRenewal saved_login_renewal(std::filesystem::path config_file, proto::Timeouts timeouts = {});

// The renewal of a real launch: the configuration file at its usual place.
SessionRenewal saved_login_renewal();

// Opens a launch's endpoint for `account_name`, renewing through `endpoint` (the play's active
// launcher server) with the saved login. None when the listener cannot be bound.
std::optional<RefreshListener> open_session_refresh(boost::asio::any_io_executor executor, std::string account_name,
                                                    LauncherEndpoint endpoint);

}  // namespace kv
