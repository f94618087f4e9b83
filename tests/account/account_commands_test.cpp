/*
 * Tests the account commands against an AppState seeded with three protected accounts, "Steve"
 * current, and a scoped folder holding the config file and keys. The checks cover the JSON each
 * command returns, what reaches the config file, the session-token map, names that differ only in
 * case and saves that fail. The last test drives the commands through a Dispatcher inside a
 * HeadlessApp, as a window would.
 */
#include "account/account_commands.hpp"

#include "account/account_list.hpp"
#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "core/error.hpp"
#include "shell/headless_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using kv::json;

class AccountCommandsTest : public ::testing::Test {
protected:
    // Each account gets a protected token, login and password, so file and memory agree only once
    // something has been saved.
    static kv::Config three_accounts() {
        kv::Config c = kv::default_config();
        for (const char* name : {"Alex", "Steve", "Zoe"})
            c.accounts.push_back({name, kv::protect_secret("t"), kv::protect_secret("l"), kv::protect_secret("p")});
        c.current = "Steve";
        return c;
    }

    std::string file_text() const {
        std::ifstream in(folders_.config_file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Returns the display text of a kv::Error thrown by body, or "" when nothing is thrown; other
    // exception types propagate and fail the test.
    std::string error_of(const std::function<void()>& body) {
        try {
            body();
        } catch (const kv::Error& e) {
            return e.display();
        }
        return "";
    }

    kv::test::ScopedKeyFolder folders_;
    // Members are built in declaration order, so the key folder exists before three_accounts calls
    // protect_secret.
    kv::AppState state_{three_accounts(), false};
};

TEST_F(AccountCommandsTest, LogoutOfTheCurrentAccountSavesAndForgetsItsToken) {
    kv::remember_session("Steve", "fresh");
    // Removing the current account moves current to the first remaining one, "Alex".
    EXPECT_EQ(kv::logout_account(state_, "Steve"), json::parse(R"({"accounts":["Alex","Zoe"],"current":"Alex"})"));
    const kv::Config saved = kv::load_config(folders_.config_file());
    EXPECT_EQ(saved.accounts.size(), 2u);
    EXPECT_EQ(saved.current, "Alex");
    EXPECT_EQ(kv::session_tokens().find("Steve"), std::nullopt);
}

// Another process (a second launcher, kvctl) signed "Kim" in meanwhile: saving this process's
// accounts keeps Kim in the file, and an account this process signed out does not come back.
TEST_F(AccountCommandsTest, SavesKeepAccountsAnotherProcessSignedInAndDropTheSignedOut) {
    // The file first holds the three accounts; Kim is then added to the file only, as another
    // process would.
    kv::save_config(three_accounts(), folders_.config_file());
    kv::update_config_file(folders_.config_file(), [](kv::Config& file) {
        file.accounts.push_back({"Kim", kv::protect_secret("t"), std::nullopt, std::nullopt});
    });
    const auto names_on_file = [&] {
        std::vector<std::string> names;
        for (const auto& a : kv::load_config(folders_.config_file()).accounts) names.push_back(a.name);
        return names;
    };

    kv::switch_account(state_, "Zoe");
    // The save done by switch_account keeps Kim, after this process's own accounts.
    EXPECT_EQ(names_on_file(), (std::vector<std::string>{"Alex", "Steve", "Zoe", "Kim"}));
    kv::logout_account(state_, "Steve");
    EXPECT_EQ(names_on_file(), (std::vector<std::string>{"Alex", "Zoe", "Kim"}));
    EXPECT_EQ(kv::load_config(folders_.config_file()).current, "Zoe");
}

TEST_F(AccountCommandsTest, LogoutOfAnUnknownNameStillSaves) {
    // "steve" matches no account because names compare exactly, yet the file is still written with
    // all three.
    EXPECT_EQ(kv::logout_account(state_, "steve"),
              json::parse(R"({"accounts":["Alex","Steve","Zoe"],"current":"Steve"})"));
    EXPECT_EQ(kv::load_config(folders_.config_file()).accounts.size(), 3u);
}

TEST_F(AccountCommandsTest, AFailedSaveKeepsTheChangeInMemoryAndTheToken) {
    // A plain file stands where the config folder should be, so the save below it throws.
    std::ofstream(folders_.root() / "not-a-folder") << "x";
    folders_.point("XDG_CONFIG_HOME", folders_.root() / "not-a-folder");
    kv::remember_session("Zoe", "fresh");
    EXPECT_NE(error_of([&] { kv::logout_account(state_, "Zoe"); }), "");
    EXPECT_EQ(kv::accounts_json(state_), json::parse(R"({"accounts":["Alex","Steve"],"current":"Steve"})"));
    // The remembered token survives a failed save.
    EXPECT_EQ(kv::session_tokens().find("Zoe"), "fresh");

    EXPECT_NE(error_of([&] { kv::switch_account(state_, "Alex"); }), "");
    // A switch whose save fails still changes current in memory.
    EXPECT_EQ(state_.config.copy().current, "Alex");
}

TEST_F(AccountCommandsTest, SwitchNeedsAnExactName) {
    EXPECT_EQ(error_of([&] { kv::switch_account(state_, "zoe"); }), "Аккаунт не найден");
    EXPECT_EQ(state_.config.copy().current, "Steve");
    // A refused switch writes no file at all.
    EXPECT_FALSE(std::filesystem::exists(folders_.config_file()));

    EXPECT_EQ(kv::switch_account(state_, "Zoe"), json::parse(R"({"accounts":["Alex","Steve","Zoe"],"current":"Zoe"})"));
    EXPECT_EQ(kv::load_config(folders_.config_file()).current, "Zoe");
}

// Signing in without "remember" drops saved credentials in memory only; the next save of any
// command writes the account without them.
TEST_F(AccountCommandsTest, CredentialsDroppedBySignInReachTheFileWithTheNextSave) {
    // Signing Zoe in with remember false drops her login and password in memory only.
    state_.config.with_lock([](auto& c) { kv::apply_sign_in(c, {"Zoe", "tok"}, "zoe", "pw", false); });
    kv::switch_account(state_, "Alex");
    const json file = json::parse(file_text());
    const json& zoe = file["accounts"][2];
    EXPECT_EQ(zoe["name"], "Zoe");
    EXPECT_FALSE(zoe.contains("login"));
    EXPECT_FALSE(zoe.contains("password"));
    // Alex keeps its password; only Zoe's credentials were dropped.
    EXPECT_TRUE(file["accounts"][0].contains("password"));
}

TEST_F(AccountCommandsTest, RegisteredUnderTheirNamesWithTheNameArgument) {
    kv::Dispatcher dispatcher;
    kv::register_account_commands(dispatcher, state_);
    kv::ShellSetup setup;
    setup.context.command_windows = {"main"};
    setup.commands = [&](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    kv::HeadlessApp app(std::move(setup));

    // Without a "name" argument the command fails and no account is removed.
    const auto missing = app.invoke("main", "logout", json::object()).get();
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(state_.config.copy().accounts.size(), 3u);

    EXPECT_EQ(app.invoke("main", "switch_account", {{"name", "Zoe"}}).get(),
              kv::CommandAnswer::success(json::parse(R"({"accounts":["Alex","Steve","Zoe"],"current":"Zoe"})")));
    EXPECT_EQ(app.invoke("main", "logout", {{"name", "Zoe"}}).get(),
              kv::CommandAnswer::success(json::parse(R"({"accounts":["Alex","Steve"],"current":"Alex"})")));
    // The app is stopped and waited for before the fixture's state_ and folders are destroyed.
    app.request_exit(0);
    app.wait_exit();
}

}  // namespace
