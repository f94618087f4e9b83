// kvctl serve-refresh as a child process, asked for a token the way the game asks.

#include "account/launcher_peer.hpp"
#include "account/login_command.hpp"
#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"
#include "app/app_state.hpp"
#include "config/config_file.hpp"
#include "tools/serve_refresh_child.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using kv::test::ServeRefresh;

// One exchange as the game makes it: the request, then everything up to the close.
std::string ask(std::uint16_t port, const std::string& request) {
    // Each call opens a fresh connection, so one call is exactly one exchange. The reply is read
    // until the peer closes. If the read ends with anything other than end-of-file, the EXPECT
    // records a failure, but the partial reply is still returned for the caller's own check.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    EXPECT_EQ(ec, asio::error::eof);
    return reply;
}

// Reads the file as raw bytes into one string, so the search for clear text below also covers
// protected or binary parts of it.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServeRefresh, AnswersTheGameWithAFreshTokenOfTheSavedLogin) {
    kv::test::ScopedKeyFolder folders;
    const fs::path home = folders.root() / "home";
    fs::create_directories(home);
    folders.point("HOME", home);
    auto server = kv::test::launcher_peer(folders.root() / "server", {{"steve@mail", "pw-1", "Steve", "tok-first"}});
    // The address is built from the port the peer reports, and the same address form is handed to
    // the child further down.
    const std::string server_addr = "127.0.0.1:" + std::to_string(server->port());
    folders.point("KESTROVA_SERVER", server_addr);

    // Sign in with "remember", exactly as the sign-in dialog does.
    kv::AppState state(kv::load_config(), false);
    kv::run_sync(kv::login_account(state, "steve@mail", "pw-1", true));
    // The file must exist before the first server is dropped, so the remembered login is on disk
    // for the child to read.
    ASSERT_TRUE(fs::exists(folders.config_file()));

    // The server hands out another token from now on: the refresh must log in again.
    server.reset();
    // Resetting before starting the second peer stops the first one. The new peer hands out a
    // different token, so "OK tok-refreshed" can only come from a new login against it, not from
    // the stored token.
    server = kv::test::launcher_peer(folders.root() / "server2", {{"steve@mail", "pw-1", "Steve", "tok-refreshed"}});
    // The child gets the same config, data and home folders as the sign-in used, so it reads that
    // saved login. Its server address is the second peer's port.
    ServeRefresh child(KV_KVCTL_PROGRAM, "Steve", {"XDG_CONFIG_HOME=" + (folders.root() / "config").string(),
                                 "XDG_DATA_HOME=" + (folders.root() / "share").string(), "HOME=" + home.string(),
                                 "KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port())});
    // first_line waits at most 10 s and throws if the child ends first. The line holds the port
    // and the secret, separated by whitespace.
    const std::string announced = child.first_line();
    std::istringstream fields(announced);
    unsigned port = 0;
    std::string secret;
    ASSERT_TRUE(fields >> port >> secret) << announced;
    ASSERT_EQ(secret.size(), 64u);

    // The request is the secret on one line, then the account name. The name is asked in lower
    // case while the child serves "Steve", so the comparison ignores ASCII letter case.
    EXPECT_EQ(ask(port, secret + "\nsteve\n"), "OK tok-refreshed\n");
    EXPECT_EQ(ask(port, secret + "\r\nSteve\r\n"), "OK tok-refreshed\n");  // reused, and CRLF lines

    std::string wrong = secret;
    // Only the first character changes: 'a' becomes 'b' and anything else becomes 'a'. The wrong
    // secret therefore always differs from the right one, at the same length.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(ask(port, wrong + "\nSteve\n"), "ERR denied\n");
    // A right secret with another name gets the same reply as a wrong secret, so the reply does
    // not say which part failed.
    EXPECT_EQ(ask(port, secret + "\nAlex\n"), "ERR denied\n");

    // The new token reached the configuration file, protected like the saved login.
    const std::string file = read_text(folders.config_file());
    // Neither token, nor the password, nor the e-mail may appear in clear anywhere in the file.
    for (const char* clear : {"tok-refreshed", "tok-first", "pw-1", "steve@mail"})
        EXPECT_EQ(file.find(clear), std::string::npos) << clear;
    const kv::Config saved = kv::read_config_file(folders.config_file());
    ASSERT_EQ(saved.accounts.size(), 1u);
    // Exactly one account remains, and its unprotected token is the new one, so the refresh
    // replaced the first token rather than adding an entry.
    EXPECT_EQ(kv::unprotect_secret(saved.accounts[0].token), "tok-refreshed");
}

TEST(ServeRefresh, WithoutASavedLoginTheGameIsToldSo) {
    kv::test::ScopedKeyFolder folders;
    auto server = kv::test::launcher_peer(folders.root() / "server", {{"steve@mail", "pw-1", "Steve", "tok"}});
    folders.point("KESTROVA_SERVER", "127.0.0.1:" + std::to_string(server->port()));
    kv::AppState state(kv::load_config(), false);
    // Here the login is not remembered, yet the child still starts and announces its port and
    // secret.
    kv::run_sync(kv::login_account(state, "steve@mail", "pw-1", false));

    ServeRefresh child(KV_KVCTL_PROGRAM, "Steve", {"XDG_CONFIG_HOME=" + (folders.root() / "config").string(),
                                 "XDG_DATA_HOME=" + (folders.root() / "share").string(),
                                 "HOME=" + folders.root().string(),
                                 "KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port())});
    std::istringstream fields(child.first_line());
    unsigned port = 0;
    std::string secret;
    ASSERT_TRUE(fields >> port >> secret);
    // Both secret and name are right, so this reply comes only from the missing saved password.
    EXPECT_EQ(ask(port, secret + "\nSteve\n"), "ERR no saved password\n");
}

}  // namespace
