// kvctl serve-refresh as a child process, asked for a token the way the game asks.

#include "account/launcher_peer.hpp"
#include "account/login_command.hpp"
#include "account/protect.hpp"
#include "account/scoped_key_folder.hpp"
#include "app/app_state.hpp"
#include "config/config_file.hpp"
#include "support/child_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A running `kvctl serve-refresh`, killed when the test ends.
class ServeRefresh {
public:
    ServeRefresh(const std::string& account, const std::vector<std::string>& overrides) {
        std::vector<std::string> env = overrides;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view item(*e);
            const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
                return item.substr(0, item.find('=') + 1) == o.substr(0, o.find('=') + 1);
            });
            if (!replaced) env.emplace_back(item);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const kv::test::Child child =
            kv::test::spawn_with_stdout_pipe(KV_KVCTL_PROGRAM, {"serve-refresh", account}, envp.data());
        pid_ = child.pid;
        out_ = child.out;
    }
    ~ServeRefresh() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(out_);
    }

    // The first line of its output, waited for at most 10 s.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) throw std::runtime_error("no line from kvctl: " + line);
            const ssize_t got = ::read(out_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("kvctl ended: " + line);
            line += c;
        }
        line.pop_back();
        return line;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

// One exchange as the game makes it: the request, then everything up to the close.
std::string ask(std::uint16_t port, const std::string& request) {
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
    const std::string server_addr = "127.0.0.1:" + std::to_string(server->port());
    folders.point("KESTROVA_SERVER", server_addr);

    // Sign in with "remember", exactly as the sign-in dialog does.
    kv::AppState state(kv::load_config(), false);
    kv::run_sync(kv::login_account(state, "steve@mail", "pw-1", true));
    ASSERT_TRUE(fs::exists(folders.config_file()));

    // The server hands out another token from now on: the refresh must log in again.
    server.reset();
    server = kv::test::launcher_peer(folders.root() / "server2", {{"steve@mail", "pw-1", "Steve", "tok-refreshed"}});
    ServeRefresh child("Steve", {"XDG_CONFIG_HOME=" + (folders.root() / "config").string(),
                                 "XDG_DATA_HOME=" + (folders.root() / "share").string(), "HOME=" + home.string(),
                                 "KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port())});
    const std::string announced = child.first_line();
    std::istringstream fields(announced);
    unsigned port = 0;
    std::string secret;
    ASSERT_TRUE(fields >> port >> secret) << announced;
    ASSERT_EQ(secret.size(), 64u);

    EXPECT_EQ(ask(port, secret + "\nsteve\n"), "OK tok-refreshed\n");
    EXPECT_EQ(ask(port, secret + "\r\nSteve\r\n"), "OK tok-refreshed\n");  // reused, and CRLF lines

    std::string wrong = secret;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(ask(port, wrong + "\nSteve\n"), "ERR denied\n");
    EXPECT_EQ(ask(port, secret + "\nAlex\n"), "ERR denied\n");

    // The new token reached the configuration file, protected like the saved login.
    const std::string file = read_text(folders.config_file());
    for (const char* clear : {"tok-refreshed", "tok-first", "pw-1", "steve@mail"})
        EXPECT_EQ(file.find(clear), std::string::npos) << clear;
    const kv::Config saved = kv::read_config_file(folders.config_file());
    ASSERT_EQ(saved.accounts.size(), 1u);
    EXPECT_EQ(kv::unprotect_secret(saved.accounts[0].token), "tok-refreshed");
}

TEST(ServeRefresh, WithoutASavedLoginTheGameIsToldSo) {
    kv::test::ScopedKeyFolder folders;
    auto server = kv::test::launcher_peer(folders.root() / "server", {{"steve@mail", "pw-1", "Steve", "tok"}});
    folders.point("KESTROVA_SERVER", "127.0.0.1:" + std::to_string(server->port()));
    kv::AppState state(kv::load_config(), false);
    kv::run_sync(kv::login_account(state, "steve@mail", "pw-1", false));

    ServeRefresh child("Steve", {"XDG_CONFIG_HOME=" + (folders.root() / "config").string(),
                                 "XDG_DATA_HOME=" + (folders.root() / "share").string(),
                                 "HOME=" + folders.root().string(),
                                 "KESTROVA_SERVER=127.0.0.1:" + std::to_string(server->port())});
    std::istringstream fields(child.first_line());
    unsigned port = 0;
    std::string secret;
    ASSERT_TRUE(fields >> port >> secret);
    EXPECT_EQ(ask(port, secret + "\nSteve\n"), "ERR no saved password\n");
}

}  // namespace
