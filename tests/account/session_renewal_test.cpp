/*
 * Tests saved_login_renewal against a launcher peer server. A config file in a scratch folder
 * holds four accounts. The tests check that a successful renewal stores the new token protected,
 * both in the file and in the process-wide token map. They check that every failure leaves the
 * file unchanged byte for byte. They check that the renewal's write-back merges with a save the
 * launcher makes while the renewal waits. The last test runs the whole path through the refresh
 * endpoint. The members depend on their declaration order: scratch_ must exist before file_ and
 * server_ use its root.
 */
#include "account/session_renewal.hpp"

#include "account/launcher_peer.hpp"
#include "account/protect.hpp"
#include "account/saved_accounts.hpp"
#include "account/session_tokens.hpp"
#include "config/config_file.hpp"
#include "core/runtime.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Status = kv::RenewalOutcome::Status;
using kv::run_sync;

class SessionRenewalTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::Config config = kv::default_config();
        // Steve's login and password match the server's first user. Alex has no saved login or
        // password. Switched holds credentials that the server knows as Alex. Stale has a known
        // login with a password the server does not accept.
        config.accounts = {
            {"Steve", kv::protect_secret("old"), kv::protect_secret("steve@mail"), kv::protect_secret("pw-1")},
            {"Alex", kv::protect_secret("old"), std::nullopt, std::nullopt},
            {"Switched", kv::protect_secret("old"), kv::protect_secret("alex@mail"), kv::protect_secret("pw-2")},
            {"Stale", kv::protect_secret("old"), kv::protect_secret("steve@mail"), kv::protect_secret("changed")},
        };
        config.current = "Steve";
        kv::save_config(config, file_);
        // stored_ keeps this starting config, which the merge test saves again before each case.
        stored_ = config;
    }

    kv::RenewalOutcome renew(std::string name) {
        kv::RefreshContext context;
        context.account_name = std::move(name);
        context.endpoint = server_->endpoint();
        // The context carries only the name and the server endpoint. run_sync blocks until the
        // renewal coroutine finishes.
        return run_sync(kv::saved_login_renewal(file_)(context));
    }

    kv::Config stored_;
    // This is declared before file_ and server_, because their initializers read scratch_.root()
    // and members initialize in declaration order.
    kv::test::ScopedKeyFolder scratch_;
    std::filesystem::path file_ = scratch_.root() / "launcher.json";
    // Each user is given as login, password, name and token. The server's name "STEVE" differs
    // only in case from the saved "Steve", and that renewal still succeeds.
    std::unique_ptr<kv::devserver::DevServer> server_ = kv::test::launcher_peer(
        scratch_.root() / "server", {{"steve@mail", "pw-1", "STEVE", "tok-new"}, {"alex@mail", "pw-2", "Alex", "tok-a"}});
};

TEST_F(SessionRenewalTest, SavedLoginGivesANewTokenStoredProtected) {
    const auto outcome = renew("Steve");
    EXPECT_EQ(outcome.status, Status::renewed);
    EXPECT_EQ(outcome.token, "tok-new");

    const kv::Config saved = kv::load_config(file_);
    EXPECT_EQ(kv::unprotect_secret(saved.accounts[0].token), "tok-new");
    // The new token is saved, and the saved password is still readable afterwards.
    EXPECT_EQ(kv::saved_credentials(saved.accounts, "Steve")->password, "pw-1");
    EXPECT_EQ(kv::session_tokens().find("Steve"), "tok-new");
}

TEST_F(SessionRenewalTest, FailuresChangeNothing) {
    const std::string before = [&] {
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::array<std::pair<const char*, Status>, 4> cases{{
        {"Alex", Status::no_saved_password},
        {"Nobody", Status::no_saved_password},
        {"Switched", Status::wrong_account},
        {"Stale", Status::auth_failed},
    }};
    for (const auto& [name, status] : cases) {
        // Clearing the entry first means a token left by an earlier test cannot hide whether this
        // renewal stored one.
        kv::session_tokens().forget(name);  // the map lives as long as the process
        EXPECT_EQ(renew(name).status, status) << name;
        EXPECT_EQ(kv::session_tokens().find(name), std::nullopt) << name;
    }
    // While the server refuses, even Steve's valid credentials come back as auth_failed.
    server_->set_faults({kv::devserver::Fault{.tag = 0u, .refuse = "no"}});
    EXPECT_EQ(renew("Steve").status, Status::auth_failed);

    std::ifstream in(file_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// The launcher saves while the renewal waits for the launcher server. The renewal's token must
// join what the launcher saved, not bring back the file as the renewal first read it.
TEST_F(SessionRenewalTest, RenewalKeepsWhatTheLauncherSavedMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(kv::Config&)> launcher_change;
        std::function<void(const kv::Config&)> check;
    };
    const std::vector<Case> cases = {
        {"sign-in and settings",
         [](kv::Config& c) {
             c.accounts.push_back({"Newcomer", kv::protect_secret("tok-n"), std::nullopt, std::nullopt});
             c.current = "Newcomer";
             c.settings.debug = true;
         },
         [](const kv::Config& saved) {
             ASSERT_EQ(saved.accounts.size(), 5u);
             EXPECT_EQ(kv::unprotect_secret(saved.accounts[0].token), "tok-new");
             EXPECT_EQ(saved.accounts[4].name, "Newcomer");
             EXPECT_EQ(saved.current, "Newcomer");
             EXPECT_TRUE(saved.settings.debug);
         }},
        {"logout of the account",
         [](kv::Config& c) { std::erase_if(c.accounts, [](const kv::Account& a) { return a.name == "Steve"; }); },
         [](const kv::Config& saved) {
             EXPECT_EQ(saved.accounts.size(), 3u);
             EXPECT_FALSE(kv::saved_credentials(saved.accounts, "Steve"));
         }},
    };
    // Each request is held for 300 ms at the server, which leaves time for the launcher's save to
    // land in the middle of the renewal.
    server_->set_faults({kv::devserver::Fault{.tag = 0u, .delay = std::chrono::milliseconds(300)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same file contents.
        kv::save_config(stored_, file_);
        const auto requests_before = server_->requests();
        kv::RenewalOutcome outcome;
        // The renewal runs on its own thread, playing the game, while this thread plays the
        // launcher.
        std::thread game([&] { outcome = renew("Steve"); });
        // The renewal has read its copy once its login request is at the server.
        while (server_->requests() == requests_before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The launcher's save is built from stored_, not from the file, so it does not contain the
        // renewal's token.
        kv::Config live = stored_;
        c.launcher_change(live);
        kv::save_config(live, file_);
        game.join();
        EXPECT_EQ(outcome.status, Status::renewed);
        // In the first case, the new token must sit on accounts[0] next to the launcher's Newcomer
        // and its settings. In the logout case, Steve must stay removed.
        c.check(kv::load_config(file_));
    }
}

// The whole road: the game's request over loopback, the renewal against the launcher server,
// then the cached token for the next request.
TEST_F(SessionRenewalTest, EndpointRenewsOnceThenReusesTheToken) {
    kv::Runtime runtime(2, 1);
    kv::RefreshContext context;
    context.account_name = "Steve";
    context.endpoint = server_->endpoint();
    context.renew = kv::saved_login_renewal(file_);
    auto listener = kv::open_refresh_listener(runtime.executor(), context);
    ASSERT_TRUE(listener);

    auto ask = [&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), listener->port()});
        // The name is sent in lower case. It still matches the saved "Steve".
        boost::asio::write(socket, boost::asio::buffer(*listener->secret() + "\nsteve\n"));
        std::string reply;
        boost::system::error_code ec;
        boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
        return reply;
    };
    const auto requests_before = server_->requests();
    EXPECT_EQ(ask(), "OK tok-new\n");
    EXPECT_EQ(ask(), "OK tok-new\n");
    // Exactly one login request is made across both asks. The second ask is answered with the
    // token the first one left.
    EXPECT_EQ(server_->requests() - requests_before, 1u);
}

}  // namespace
