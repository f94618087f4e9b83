/*
 * Tests text handling around sign-in. auth_error_text maps server error answers to messages for
 * the user. parse_auth_answer turns an "OK:name:token" answer into a SignedIn, or throws kv::Error
 * carrying a message. login_request_text builds the JSON login body.
 */
#include "account/sign_in_answer.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>

namespace {

using kv::SignedIn;

// One message shared by several different error answers below.
constexpr std::string_view kWrong = "Неверный никнейм или пароль";

TEST(AuthErrorText, CodesAndTheirMessages) {
    // Only exact codes map to their messages. The empty answer, answers beginning with "ERROR",
    // BAD_PASSWORD and USER_WRONG give kWrong. Anything else comes back unchanged, including codes
    // that differ only in case or length.
    const std::array<std::pair<std::string_view, std::string_view>, 17> cases{{
        {"AUTH_TIMEOUT", "Сервер авторизации не ответил, попробуй ещё раз"},
        {"INTERNAL_ERROR", "Ошибка сервера авторизации, попробуй позже"},
        {"AUTH_PARSE_ERROR", "Ошибка сервера авторизации, попробуй позже"},
        {"AUTH_INTERNAL_ERROR", "Ошибка сервера авторизации, попробуй позже"},
        {"AUTH_INVALID_DATA", "Введи никнейм и пароль"},
        {"", kWrong},
        {"ERROR", kWrong},
        {"ERROR: no such user", kWrong},
        {"BAD_PASSWORD", kWrong},
        {"USER_WRONG", kWrong},
        {"ERR", "ERR"},                          // only the first three letters of ERROR
        {"Bad password", "Bad password"},        // comparisons are case-sensitive
        {"AUTH_TIMEOUTX", "AUTH_TIMEOUTX"},
        {"auth_timeout", "auth_timeout"},
        {"ok:name:token", "ok:name:token"},
        {"Аккаунт заблокирован", "Аккаунт заблокирован"},
        {"wrong", "wrong"},
    }};
    for (const auto& [answer, message] : cases) EXPECT_EQ(kv::auth_error_text(answer), message) << answer;
}

// nullopt in the expectation: the message of the error instead.
TEST(ParseAuthAnswer, NameBeforeTheLastColonTokenAfterIt) {
    struct Case {
        std::string_view answer;
        std::optional<SignedIn> signed_in;
        std::string_view error;
    };
    // Answers are trimmed first. The split is at the last colon, so "OK:a:b:c" gives the name
    // "a:b". An empty name or token, or a missing part, is an unexpected answer. A lower-case "ok"
    // or a bare "OK" is not a success, and its error message is the answer itself.
    const std::array<Case, 12> cases{{
        {"OK:Steve:abc123", SignedIn{"Steve", "abc123"}, ""},
        {"  OK:Steve:abc123\r\n", SignedIn{"Steve", "abc123"}, ""},
        {"OK:a:b:c", SignedIn{"a:b", "c"}, ""},
        {"OK:Стив:токен", SignedIn{"Стив", "токен"}, ""},
        {"OK:Steve", std::nullopt, "неожиданный ответ авторизации"},
        {"OK::token", std::nullopt, "неожиданный ответ авторизации"},
        {"OK:Steve:", std::nullopt, "неожиданный ответ авторизации"},
        {"OK:", std::nullopt, "неожиданный ответ авторизации"},
        {"ok:Steve:abc", std::nullopt, "ok:Steve:abc"},
        {"OK", std::nullopt, "OK"},
        {"  WRONG_PASSWORD ", std::nullopt, kWrong},
        {"   ", std::nullopt, kWrong},
    }};
    for (const auto& c : cases) {
        if (c.signed_in) {
            EXPECT_EQ(kv::parse_auth_answer(c.answer), *c.signed_in) << c.answer;
            continue;
        }
        // A rejected answer must throw kv::Error, and display() must give the expected message.
        try {
            kv::parse_auth_answer(c.answer);
            ADD_FAILURE() << "accepted: " << c.answer;
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.display(), c.error) << c.answer;
        }
    }
}

TEST(LoginRequest, CompactWithLoginFirst) {
    EXPECT_EQ(kv::login_request_text("Steve", "p\"ss w"), R"({"login":"Steve","password":"p\"ss w"})");
    EXPECT_EQ(kv::login_request_text("Стив", ""), R"({"login":"Стив","password":""})");
}

}  // namespace
