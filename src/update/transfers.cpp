/*
 * Downloads the missing files of a play with a fixed number of workers that share one index
 * counter; each worker retries its file with growing pauses. RequestSpacing uses a one-slot
 * channel as a token, so only one request start is negotiated at a time, and only after the
 * spacing has passed since the previous start. Workers record only the earliest failure and keep
 * taking files. fetch_missing_files rethrows that failure after all workers have ended.
 */
#include "update/transfers.hpp"

#include "core/race.hpp"
#include "proto/download.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace kv {
namespace {

namespace asio = boost::asio;

// Gives the spacing token back when the holder is done with it, also when it is dropped.
struct GiveBack {
    asio::experimental::concurrent_channel<void(boost::system::error_code)>& token;
    // try_send never blocks. The slot is empty while the token is held, so the token returns even
    // when the holder's frame is destroyed mid-wait.
    ~GiveBack() { token.try_send(boost::system::error_code{}); }
};

struct StageState {
    // Each fetch_add hands out a distinct index, so no file is fetched by two workers.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr first_failure;  // of the transfer that failed first in time
};

asio::awaitable<void> transfer_worker(const std::vector<MissingFile>& files, const LauncherEndpoint& endpoint,
                                      const std::shared_ptr<PlayControl>& control,
                                      const std::shared_ptr<RequestSpacing>& spacing, const TransferTimings& timings,
                                      StageState& state) {
    for (;;) {
        const std::size_t index = state.next.fetch_add(1);
        // Each worker overshoots the end once and then stops.
        if (index >= files.size()) co_return;
        try {
            co_await download_with_retries(files[index], endpoint, control, spacing, timings);
        } catch (const Error&) {
            std::lock_guard lock(state.mutex);
            if (!state.first_failure) state.first_failure = std::current_exception();
        }
    }
}

}  // namespace

RequestSpacing::RequestSpacing(asio::any_io_executor executor, std::chrono::steady_clock::duration spacing)
    : token_(std::move(executor), 1), last_(std::chrono::steady_clock::now()), spacing_(spacing) {
    // The channel starts holding its one token, and last_ starts at now, so even the first request
    // waits one spacing.
    token_.try_send(boost::system::error_code{});
}

asio::awaitable<void> RequestSpacing::wait_turn() {
    co_await token_.async_receive(asio::use_awaitable);
    GiveBack give_back{token_};
    // With a spacing of 200 ms and the previous start at 1.0 s, a turn reached at 1.05 s waits
    // until 1.2 s.
    const auto next = last_ + spacing_;
    if (std::chrono::steady_clock::now() < next) {
        asio::steady_timer timer(co_await asio::this_coro::executor, next);
        co_await timer.async_wait(asio::use_awaitable);
    }
    // last_ records the actual start time, after any timer wait.
    last_ = std::chrono::steady_clock::now();
}

void set_current_file(PlayControl& control, std::string text) { control.current_file.set(std::move(text)); }

asio::awaitable<void> download_with_retries(MissingFile file, LauncherEndpoint endpoint,
                                            std::shared_ptr<PlayControl> control,
                                            std::shared_ptr<RequestSpacing> spacing, TransferTimings timings) {
    // The same counter serves every attempt, pointed at control's done_bytes.
    const proto::ProgressCounter progress(control, &control->done_bytes);
    auto pause = timings.first_retry_pause;
    for (int attempt = 1;; ++attempt) {
        // Checked before each attempt, so a cancel between retries stops without sending another
        // request.
        if (control->cancelled.load()) throw Error(std::string(kCancelled));
        co_await spacing->wait_turn();
        set_current_file(*control, file.server_path);
        try {
            co_await cancellable(*control, proto::download_file(endpoint, file.server_path, file.local_path, progress,
                                                                {}, timings.timeouts, file.partial_path));
            control->files_done.fetch_add(1);
            co_return;
        } catch (const Error& error) {
            // The last attempt, or an error that transfer_may_retry refuses, ends the file with
            // its server path added as context.
            if (!transfer_may_retry(error) || attempt == kTransferAttempts)
                throw Error(error).context("загрузка " + file.server_path);
        }
        co_await sleep_for(pause);
        // The pause doubles after each failed attempt up to the cap: a first pause of 500 ms and a
        // cap of 4 s give 500 ms, 1 s, 2 s, 4 s, 4 s.
        pause = std::min(pause * 2, timings.longest_retry_pause);
    }
}

asio::awaitable<void> fetch_missing_files(const std::vector<MissingFile>& files, LauncherEndpoint endpoint,
                                          std::shared_ptr<PlayControl> control, TransferTimings timings) {
    // Added before any transfer starts, so the status line counts against the full total.
    control->files_total.fetch_add(files.size());
    auto spacing = std::make_shared<RequestSpacing>(co_await asio::this_coro::executor, timings.request_spacing);
    StageState state;
    std::vector<asio::awaitable<void>> workers;
    for (std::size_t i = 0; i < kConcurrentTransfers; ++i)
        workers.push_back(transfer_worker(files, endpoint, control, spacing, timings, state));
    // The workers borrow files, state, spacing and timings from this frame, which stays alive
    // while run_together is awaited.
    co_await run_together(std::move(workers));
    // Only the earliest failure surfaces; later ones are dropped.
    if (state.first_failure) std::rethrow_exception(state.first_failure);
}

}  // namespace kv
