#pragma once
// The per-file stage of an update run: every missing file fetched on its own, at most three at a
// time, request starts spaced across the stage, failed attempts retried with a doubling pause.

#include "config/endpoint.hpp"
#include "proto/frame.hpp"
#include "update/play_control.hpp"
#include "update/update_steps.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kv {

using namespace std::chrono_literals;

// Timing of the transfers; tests shorten them, the defaults are the launcher's.
struct TransferTimings {
    std::chrono::steady_clock::duration request_spacing = 250ms;
    std::chrono::steady_clock::duration first_retry_pause = 500ms;
    std::chrono::steady_clock::duration longest_retry_pause = 8s;
    proto::Timeouts timeouts{};
};

inline constexpr int kTransferAttempts = 8;
inline constexpr std::size_t kConcurrentTransfers = 3;

// One per per-file stage, shared by its transfers: no two requests start less than the spacing
// apart, retries included. The first request waits one spacing after the stage began.
// Thread-safe; the holder of the turn keeps it across its wait, so turns are taken in order.
class RequestSpacing {
public:
    RequestSpacing(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration spacing);

    // Waits for this request's turn and for the spacing since the previous start.
    boost::asio::awaitable<void> wait_turn();

private:
    using Token = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    Token token_;  // holds one token while nobody waits: an asynchronous mutex
    std::chrono::steady_clock::time_point last_;  // touched only by the holder of the token
    std::chrono::steady_clock::duration spacing_;
};

// Replaces the text of the file being fetched.
void set_current_file(PlayControl& control, std::string text);

// Fetches one file with up to 8 attempts. "CANCELLED" (without context) when the cancel flag is
// set before an attempt; otherwise a failure carries "загрузка {server path}" above the last
// attempt's error. A refusal by the server that names no overload ends it at once.
boost::asio::awaitable<void> download_with_retries(MissingFile file, LauncherEndpoint endpoint,
                                                   std::shared_ptr<PlayControl> control,
                                                   std::shared_ptr<RequestSpacing> spacing, TransferTimings timings);

// The per-file stage: adds the count to files_total, runs every transfer to its end (three at a
// time, in list order), then fails with the error of the transfer that failed first in time.
boost::asio::awaitable<void> fetch_missing_files(const std::vector<MissingFile>& files, LauncherEndpoint endpoint,
                                                 std::shared_ptr<PlayControl> control, TransferTimings timings = {});

}  // namespace kv
