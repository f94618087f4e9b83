/*
 * Tests login_account end to end against a reference server with four users and an AppState
 * pointed at it, with "Alex" current and "steve" holding old saved credentials. The checks cover
 * the returned accounts JSON, the saved config, the saved credentials and the session tokens, with
 * remember on and off, a new account, a wrong password and a save that fails.
 */
#include "account/login_command.hpp"

#include "account/account_commands.hpp"
#include "account/launcher_peer.hpp"
#include "account/protect.hpp"
#include "account/saved_accounts.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kv::json;
using kv::run_sync;

class LoginCommandTest : public ::testing::Test {
protected:
    LoginCommandTest() {
        kv::Config config = kv::default_config();
        config.host = "127.0.0.1";
        // server_ already exists here because default member initializers run before the
        // constructor body.
        config.port = server_->port();
        config.accounts.push_back({"Alex", kv::protect_secret("t"), std::nullopt, std::nullopt});
        config.accounts.push_back({"steve", kv::protect_secret("t"), kv::protect_secret("old"), kv::protect_secret("old")});
        config.current = "Alex";
        state_ = std::make_unique<kv::AppState>(std::move(config), false);
    }

    json login(std::string login, std::string password, bool remember) {
        return run_sync(kv::login_account(*state_, std::move(login), std::move(password), remember));
    }

    // The declaration order builds the folders, then the server inside them, then state_ in the
    // constructor.
    kv::test::ScopedKeyFolder folders_;
    std::unique_ptr<kv::devserver::DevServer> server_ = kv::test::launcher_peer(
        folders_.root() / "server", {{"steve@mail", "pw 1", "Steve", "tok-s"},
                                     {"new@mail", "pw", "Новый", "tok-n"},
                                     {"alex@mail", "pw", "Alex", "tok-a"},
                                     {"caps@mail", "pw", "STEVE", "tok-S"}});
    std::unique_ptr<kv::AppState> state_;
};

TEST_F(LoginCommandTest, RememberedSignInUpdatesTheAccountInPlaceAndSaves) {
    // Blanks around the login are trimmed, the password keeps its space, and "steve" is renamed in
    // place to the server's "Steve".
    EXPECT_EQ(login("  steve@mail\t", "pw 1", true), json::parse(R"({"accounts":["Alex","Steve"],"current":"Steve"})"));
    const kv::Config saved = kv::load_config(folders_.config_file());
    EXPECT_EQ(saved.current, "Steve");
    const auto credentials = kv::saved_credentials(saved.accounts, "Steve");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->login, "steve@mail");  // trimmed
    EXPECT_EQ(credentials->password, "pw 1");     // as given
    EXPECT_EQ(kv::unprotect_secret(saved.accounts[1].token), "tok-s");
    EXPECT_EQ(kv::session_tokens().find("Steve"), "tok-s");
}

TEST_F(LoginCommandTest, AnAccountReSpelledByTheServerLeavesNoOldSpellingInTheFile) {
    login("steve@mail", "pw 1", true);
    login("alex@mail", "pw", true);
    // "STEVE" replaces "Steve" at the same place instead of adding a second entry.
    EXPECT_EQ(login("caps@mail", "pw", true), json::parse(R"({"accounts":["Alex","STEVE"],"current":"STEVE"})"));
    const kv::Config saved = kv::load_config(folders_.config_file());
    ASSERT_EQ(saved.accounts.size(), 2u);
    EXPECT_EQ(saved.accounts[1].name, "STEVE");
    EXPECT_EQ(kv::unprotect_secret(saved.accounts[1].token), "tok-S");
    EXPECT_EQ(kv::saved_credentials(saved.accounts, "STEVE")->login, "caps@mail");
}

TEST_F(LoginCommandTest, WithoutRememberNothingIsWrittenAndCredentialsAreDropped) {
    EXPECT_EQ(login("steve@mail", "pw 1", false), json::parse(R"({"accounts":["Alex","Steve"],"current":"Steve"})"));
    // With remember false, nothing is written to disk.
    EXPECT_FALSE(std::filesystem::exists(folders_.config_file()));
    const auto config = state_->config.lock();
    EXPECT_EQ(config->accounts[1].login, std::nullopt);
    EXPECT_EQ(config->accounts[1].password, std::nullopt);
}

TEST_F(LoginCommandTest, ANewAccountIsAppended) {
    // Even without remember, a new name is appended in memory and made current.
    EXPECT_EQ(login("new@mail", "pw", false), json::parse(R"({"accounts":["Alex","steve","Новый"],"current":"Новый"})"));
}

TEST_F(LoginCommandTest, AFailedSignInChangesNothing) {
    const kv::Config before = state_->config.copy();
    try {
        login("steve@mail", "wrong", true);
        ADD_FAILURE();
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), "Неверный никнейм или пароль");
    }
    // The whole config compares equal to the copy taken before the attempt.
    EXPECT_EQ(state_->config.copy(), before);
    EXPECT_FALSE(std::filesystem::exists(folders_.config_file()));
}

TEST_F(LoginCommandTest, AFailedSaveKeepsTheChangeButNotTheSessionToken) {
    std::ofstream(folders_.root() / "not-a-folder") << "x";
    folders_.point("XDG_CONFIG_HOME", folders_.root() / "not-a-folder");
    kv::session_tokens().forget("Новый");  // the map lives as long as the process
    EXPECT_THROW(login("new@mail", "pw", true), kv::Error);
    EXPECT_EQ(state_->config.copy().current, "Новый");
    // The account change stays in memory, but no session token is kept for a sign-in whose save
    // failed.
    EXPECT_EQ(kv::session_tokens().find("Новый"), std::nullopt);
}

}  // namespace
