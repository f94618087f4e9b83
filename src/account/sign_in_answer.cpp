/*
 * Builds the login request body and reads the server's answer. Text starting with "OK:" is split
 * into name and token; anything else throws kv::Error with the message from auth_error_text.
 */
#include "account/sign_in_answer.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kv {

namespace {
constexpr std::string_view kWrongCredentials = "Неверный никнейм или пароль";
}  // namespace

std::string auth_error_text(std::string_view answer) {
    if (answer == "AUTH_TIMEOUT") return "Сервер авторизации не ответил, попробуй ещё раз";
    if (answer == "INTERNAL_ERROR" || answer == "AUTH_PARSE_ERROR" || answer == "AUTH_INTERNAL_ERROR")
        return "Ошибка сервера авторизации, попробуй позже";
    if (answer == "AUTH_INVALID_DATA") return "Введи никнейм и пароль";
    // Tested after the specific codes: an empty answer, or one beginning ERROR or BAD, or
    // containing WRONG, means wrong credentials. Unknown codes are shown as they are.
    if (answer.empty() || answer.starts_with("ERROR") || answer.starts_with("BAD") ||
        answer.find("WRONG") != std::string_view::npos)
        return std::string(kWrongCredentials);
    return std::string(answer);
}

SignedIn parse_auth_answer(std::string_view answer) {
    answer = trim_unicode(answer);
    if (!answer.starts_with("OK:")) throw Error(auth_error_text(answer));
    const std::string_view rest = answer.substr(3);
    // Split at the last colon, so a name holding ':' survives: "OK:a:b:tok" gives name "a:b" and
    // token "tok".
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size())
        throw Error("неожиданный ответ авторизации");
    return SignedIn{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::string login_request_text(std::string_view login, std::string_view password) {
    // Written member by member so the order never depends on how JSON objects order keys.
    return "{\"login\":" + dump_compact(json(login)) + ",\"password\":" + dump_compact(json(password)) + "}";
}

}  // namespace kv
