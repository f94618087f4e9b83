/*
 * Tests auth_request against a reference launcher server started from a scratch folder with three
 * users: a plain one, one whose name contains colons and one with an empty token. run_sync drives
 * each request to its end, and every error text is checked for leaked passwords.
 */
#include "account/auth_request.hpp"

#include "account/launcher_peer.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using kv::SignedIn;
using kv::run_sync;

class AuthRequestTest : public ::testing::Test {
protected:
    kv::test::ScopedKeyFolder scratch_;
    // Declared after scratch_, so the server's folder is created inside an existing scratch root.
    std::unique_ptr<kv::devserver::DevServer> server_ = kv::test::launcher_peer(
        scratch_.root() / "server", {{"steve@mail", "pw-1", "Steve", "tok-1"},
                                     {"colon", "pw-2", "Name:With:Colons", "tok-2"},
                                     {"notoken", "pw-3", "Steve", ""}});

    std::string error_of(std::string login, std::string password) {
        return error_at(server_->endpoint(), std::move(login), std::move(password));
    }

    static std::string error_at(kv::LauncherEndpoint endpoint, std::string login, std::string password) {
        try {
            run_sync(kv::auth_request(std::move(endpoint), std::move(login), std::move(password)));
        } catch (const kv::Error& e) {
            // Every test password starts with "pw-", so this catches any of them in an error text.
            EXPECT_EQ(e.display().find("pw-"), std::string::npos) << "password in an error text";
            return e.display();
        }
        return "";
    }
};

TEST_F(AuthRequestTest, SuccessfulSignInsSplitAtTheLastColon) {
    EXPECT_EQ(run_sync(kv::auth_request(server_->endpoint(), "steve@mail", "pw-1")), (SignedIn{"Steve", "tok-1"}));
    // The name keeps its colons because only the last colon separates name from token.
    EXPECT_EQ(run_sync(kv::auth_request(server_->endpoint(), "colon", "pw-2")),
              (SignedIn{"Name:With:Colons", "tok-2"}));
}

TEST_F(AuthRequestTest, FailuresCarryTheirOwnTexts) {
    EXPECT_EQ(error_of("steve@mail", "wrong"), "Неверный никнейм или пароль");
    EXPECT_EQ(error_of("", ""), "Введи никнейм и пароль");
    // A user whose token is empty gives the unexpected-reply error, not a sign-in.
    EXPECT_EQ(error_of("notoken", "pw-3"), "неожиданный ответ авторизации");

    // From here the server refuses with "техработы", which must surface as a server refusal.
    server_->set_faults({kv::devserver::Fault{.tag = 0u, .refuse = "техработы"}});
    EXPECT_EQ(error_of("steve@mail", "pw-1"), "сервер ответил ошибкой: техработы");
    try {
        run_sync(kv::auth_request(server_->endpoint(), "steve@mail", "pw-1"));
        ADD_FAILURE();
    } catch (const kv::Error& e) {
        // This flag is what transfer_may_retry reads to tell refusals from other failures.
        EXPECT_TRUE(e.is_server_refusal());
    }
}

TEST_F(AuthRequestTest, TransportFailuresComeBackUnchanged) {
    kv::LauncherEndpoint endpoint = server_->endpoint();
    // Destroying the server first makes the connection attempt fail.
    server_.reset();
    const std::string text = error_at(endpoint, "steve@mail", "pw-1");
    // Only the prefix with the endpoint's address is fixed; the system's text follows the colon.
    EXPECT_TRUE(text.starts_with("не удалось подключиться к серверу лаунчера (" + endpoint.address() + "): ")) << text;
}

}  // namespace
