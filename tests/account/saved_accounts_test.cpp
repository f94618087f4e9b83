/*
 * Tests lookups over saved accounts. saved_credentials returns the unprotected login and password
 * of the first account whose name matches exactly. set_account_token protects and stores a new
 * token on the first exact match. ScopedKeyFolder points the key folder at a temporary folder for
 * each test. The account() helper protects each field that is present.
 */
#include "account/saved_accounts.hpp"

#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

kv::Account account(std::string name, std::optional<std::string> login, std::optional<std::string> password) {
    auto protect = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string>(kv::protect_secret(*s)) : std::nullopt;
    };
    // Every account gets a protected "old-token". The login and password stay nullopt when they
    // are not given.
    return kv::Account{std::move(name), kv::protect_secret("old-token"), protect(login), protect(password)};
}

TEST(SavedCredentials, FirstAccountOfTheExactNameWithBothSecretsReadable) {
    kv::test::ScopedKeyFolder keys;
    std::vector<kv::Account> accounts{
        account("Steve", "steve@mail", "pw1"),
        account("NoPassword", "login", std::nullopt),
        account("Damaged", "login", "pw"),
        account("Empty", "", ""),
        account("Steve", "second@mail", "pw2"),
    };
    // This password was not produced by protect_secret, so it cannot be unprotected, and the
    // account counts as having no readable password.
    accounts[2].password = "bm61HXVoBMeeNU==";

    using Want = std::optional<std::pair<std::string, std::string>>;
    // Protected empty strings still count as readable, so "Empty" gives a pair of empty strings.
    // Any missing or unreadable secret, or a name that differs even in case, gives nullopt.
    const std::array<std::pair<std::string_view, Want>, 6> cases{{
        {"Steve", std::pair{"steve@mail", "pw1"}},  // later accounts of the same name are not consulted
        {"steve", std::nullopt},
        {"NoPassword", std::nullopt},
        {"Damaged", std::nullopt},
        {"Empty", std::pair{"", ""}},
        {"Nobody", std::nullopt},
    }};
    for (const auto& [name, want] : cases) {
        const auto got = kv::saved_credentials(accounts, name);
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (got) {
            EXPECT_EQ(got->login, want->first) << name;
            EXPECT_EQ(got->password, want->second) << name;
        }
    }
}

TEST(SetAccountToken, ProtectsTheTokenOfTheFirstExactMatchOnly) {
    kv::test::ScopedKeyFolder keys;
    std::vector<kv::Account> accounts{account("Steve", std::nullopt, std::nullopt),
                                      account("Steve", std::nullopt, std::nullopt)};
    const auto before = accounts;
    // No name equals "STEVE" exactly, so nothing may change.
    kv::set_account_token(accounts, "STEVE", "new-token");
    EXPECT_EQ(accounts, before);

    kv::set_account_token(accounts, "Steve", "new-token");
    // The plain token must not show in the stored text, yet it must unprotect back to "new-token".
    // Only the first "Steve" is changed.
    EXPECT_EQ(accounts[0].token.find("new-token"), std::string::npos);
    EXPECT_EQ(kv::unprotect_secret(accounts[0].token), "new-token");
    EXPECT_EQ(accounts[1], before[1]);
}

}  // namespace
