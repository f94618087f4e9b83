#pragma once
// The session-refresh endpoint: a loopback listener, opened for each launch, through which the
// running game asks for a fresh session token. The game sends the launch's secret and the
// player's name, one per line, and reads one reply line:
//   "OK <token>", "ERR denied", "ERR no saved password", "ERR auth failed", "ERR wrong account".

#include "config/endpoint.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

inline constexpr std::chrono::seconds kRefreshExchangeLimit{40};  // whole exchange of one connection
inline constexpr std::size_t kRefreshReadLimit = 1024;            // bytes read from one connection
inline constexpr std::size_t kRefreshReadBuffer = 8192;
inline constexpr std::chrono::seconds kRefreshTokenReuse{20};     // a fresh token is handed out again
inline constexpr int kRefreshBacklog = 128;

// The token of the launch's last successful refresh. Shared by all connections of one launch;
// its mutex is held only to read or replace the two fields.
struct RefreshCache {
    std::mutex mutex;
    std::chrono::steady_clock::time_point refreshed_at;  // meaningless while token is absent
    std::optional<std::string> token;
};

// How a re-login with the account's saved credentials ended.
struct RenewalOutcome {
    enum class Status { renewed, no_saved_password, auth_failed, wrong_account };
    Status status = Status::auth_failed;
    std::string token;  // the new plain token when renewed
};

struct RefreshContext;

// Logs in again with the saved credentials of the context's account and records the new token
// (configuration file and session map). The launch passes `renew_session_with_saved_login`.
using SessionRenewal = std::function<boost::asio::awaitable<RenewalOutcome>(const RefreshContext&)>;

// What each connection of one launch gets: a copy, with the cache shared.
struct RefreshContext {
    std::string secret;
    std::string account_name;
    LauncherEndpoint endpoint;  // the play's active launcher-server endpoint
    std::shared_ptr<RefreshCache> cache = std::make_shared<RefreshCache>();
    SessionRenewal renew;
    std::chrono::steady_clock::duration exchange_limit = kRefreshExchangeLimit;
    std::chrono::steady_clock::duration token_reuse = kRefreshTokenReuse;
};

// The two request lines out of what was read. A line ends at "\n" (one "\r" before it is
// dropped); the last line may end with the data. A line that is not valid UTF-8, that was cut by
// a read failure, or that has no bytes at all is empty.
std::pair<std::string, std::string> refresh_request_lines(std::string_view received, bool read_failed);

// The reply line (without its "\n") to one request.
boost::asio::awaitable<std::string> refresh_reply(std::string_view secret_line, std::string_view name_line,
                                                  const RefreshContext& context);

// Serves one connection: one reply, or nothing when the exchange limit passes first.
boost::asio::awaitable<void> handle_refresh_connection(boost::asio::ip::tcp::socket socket, RefreshContext context);

// Accepts connections until cancelled; each runs as a task of its own.
boost::asio::awaitable<void> refresh_accept_loop(boost::asio::ip::tcp::acceptor acceptor, RefreshContext context);

// Keeps one launch's endpoint open. Dropping it (or destroying it) stops accepting and closes the
// listening socket; connections already being served finish on their own.
// Not thread-safe: one owner at a time (the launch pipeline, then the game watch).
class RefreshListener {
public:
    RefreshListener(RefreshListener&&) noexcept = default;
    RefreshListener& operator=(RefreshListener&& other) noexcept;
    ~RefreshListener();

    std::uint16_t port() const { return port_; }
    // The secret to hand to the game; none once dropped.
    const std::optional<std::string>& secret() const { return secret_; }

private:
    friend std::optional<RefreshListener> open_refresh_listener(boost::asio::any_io_executor, RefreshContext);
    friend void drop_refresh_listener(RefreshListener&);
    struct Stopper;

    RefreshListener() = default;

    std::optional<std::string> secret_;
    std::shared_ptr<Stopper> stopper_;
    std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 at a port the system chooses and starts accepting. The context's secret is
// replaced by a fresh one. None when the listener cannot be opened: the launch goes on without it.
std::optional<RefreshListener> open_refresh_listener(boost::asio::any_io_executor executor, RefreshContext context);

void drop_refresh_listener(RefreshListener& listener);

}  // namespace kv
