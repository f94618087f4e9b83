#pragma once
// The text side of a sign-in: the request body sent to the launcher server and the grammar of
// its answer ("OK:" name ":" token, or an error code).

#include <string>
#include <string_view>

namespace kv {

// The account name and plain session token of a successful sign-in.
struct SignedIn {
    std::string name;
    std::string token;
    bool operator==(const SignedIn&) const = default;
};

// The message shown to the user for a failed sign-in's (trimmed) answer.
std::string auth_error_text(std::string_view answer);

// Reads the answer of a sign-in. White space around it is ignored. An answer that does not
// begin with "OK:" throws kv::Error with `auth_error_text`; a positive answer without a
// non-empty name and token split at its last ":" throws "неожиданный ответ авторизации".
SignedIn parse_auth_answer(std::string_view answer);

// {"login": login, "password": password}, compact, keys in this order.
std::string login_request_text(std::string_view login, std::string_view password);

}  // namespace kv
