/*
 * Tests the account-list operations that work on a bare Config: signing in, removing, selecting
 * and building the reply. Each test starts from a fresh three-account config whose current name is
 * the lowercase "steve", so the letter-case rule of every operation shows, and a ScopedKeyFolder
 * gives protect_secret a key folder.
 */
#include "account/account_list.hpp"

#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> names(const kv::Config& c) {
    std::vector<std::string> out;
    for (const auto& a : c.accounts) out.push_back(a.name);
    return out;
}

// The lowercase "steve" here makes case-insensitive and exact matches behave differently.
kv::Config three_accounts() {
    kv::Config c = kv::default_config();
    for (const char* name : {"Alex", "steve", "Zoe"})
        c.accounts.push_back({name, kv::protect_secret("t"), kv::protect_secret("l"), kv::protect_secret("p")});
    c.current = "steve";
    return c;
}

TEST(ApplySignIn, SameNameInAnyCaseIsUpdatedInPlace) {
    kv::test::ScopedKeyFolder keys;
    kv::Config c = three_accounts();
    // Sign-in under "Steve" rewrites the stored spelling in place and keeps the account at index
    // 1.
    kv::apply_sign_in(c, {"Steve", "tok"}, "steve@mail", "pw", true);
    EXPECT_EQ(names(c), (std::vector<std::string>{"Alex", "Steve", "Zoe"}));
    EXPECT_EQ(c.current, "Steve");
    EXPECT_EQ(kv::unprotect_secret(c.accounts[1].token), "tok");
    EXPECT_EQ(kv::unprotect_secret(*c.accounts[1].login), "steve@mail");
    EXPECT_EQ(kv::unprotect_secret(*c.accounts[1].password), "pw");
}

TEST(ApplySignIn, WithoutRememberSavedCredentialsAreDropped) {
    kv::test::ScopedKeyFolder keys;
    kv::Config c = three_accounts();
    kv::apply_sign_in(c, {"Zoe", "tok"}, "zoe", "pw", false);
    EXPECT_EQ(c.accounts[2].login, std::nullopt);
    EXPECT_EQ(c.accounts[2].password, std::nullopt);
    EXPECT_EQ(kv::unprotect_secret(c.accounts[2].token), "tok");
    EXPECT_TRUE(c.accounts[0].login);  // the others keep theirs
}

TEST(ApplySignIn, NewNameIsAppendedEvenWithEmptyCredentials) {
    kv::test::ScopedKeyFolder keys;
    kv::Config c = three_accounts();
    // With remember true, empty login and password are still stored, protected, rather than left
    // absent.
    kv::apply_sign_in(c, {"Новый", "tok"}, "", "", true);
    EXPECT_EQ(names(c).back(), "Новый");
    EXPECT_EQ(c.current, "Новый");
    EXPECT_EQ(kv::unprotect_secret(*c.accounts.back().login), "");
    EXPECT_EQ(kv::unprotect_secret(*c.accounts.back().password), "");
}

TEST(RemoveAccount, ExactNamesOnlyAndTheCurrentMovesToTheFirst) {
    kv::test::ScopedKeyFolder keys;
    struct Case {
        std::string name;
        std::vector<std::string> left;
        std::optional<std::string> current;
    };
    // Removing the current account moves current to the first one left; removing another account
    // leaves current alone.
    const std::array<Case, 4> cases{{
        {"steve", {"Alex", "Zoe"}, "Alex"},
        {"Steve", {"Alex", "steve", "Zoe"}, "steve"},  // another letter case removes nothing
        {"Zoe", {"Alex", "steve"}, "steve"},
        {"nobody", {"Alex", "steve", "Zoe"}, "steve"},
    }};
    for (const auto& c : cases) {
        kv::Config config = three_accounts();
        kv::remove_account(config, c.name);
        EXPECT_EQ(names(config), c.left) << c.name;
        EXPECT_EQ(config.current, c.current) << c.name;
    }
    // Both entries named "Only" are removed, and an empty list leaves current unset.
    kv::Config single = kv::default_config();
    // Plain tokens are enough here, since nothing in this case unprotects them.
    single.accounts.push_back({"Only", "t", std::nullopt, std::nullopt});
    single.accounts.push_back({"Only", "t2", std::nullopt, std::nullopt});
    single.current = "Only";
    kv::remove_account(single, "Only");
    EXPECT_TRUE(single.accounts.empty());
    EXPECT_EQ(single.current, std::nullopt);
}

TEST(SelectAccount, KnownExactNameOnly) {
    kv::test::ScopedKeyFolder keys;
    kv::Config c = three_accounts();
    kv::select_account(c, "Zoe");
    EXPECT_EQ(c.current, "Zoe");
    try {
        kv::select_account(c, "zoe");
        // Reached only when select_account did not throw for the wrong letter case.
        ADD_FAILURE();
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.display(), "Аккаунт не найден");
    }
    // The failed select leaves the earlier choice in place.
    EXPECT_EQ(c.current, "Zoe");
}

TEST(AccountsReply, NamesInStoredOrderAndTheCurrentOrNull) {
    kv::test::ScopedKeyFolder keys;
    kv::Config c = three_accounts();
    EXPECT_EQ(kv::dump_compact(kv::accounts_reply(c)), R"({"accounts":["Alex","steve","Zoe"],"current":"steve"})");
    c.accounts.clear();
    c.current.reset();
    // An empty list gives [] and a null current.
    EXPECT_EQ(kv::dump_compact(kv::accounts_reply(c)), R"({"accounts":[],"current":null})");
}

}  // namespace
