#include "update/check_stage.hpp"

#include "core/race.hpp"
#include "update/file_check.hpp"
#include "update/play_control.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {
namespace {

namespace asio = boost::asio;

struct CheckJob {
    std::string server_path;
    std::filesystem::path local_path;
    std::optional<std::int64_t> hash;
    bool verify;
};

// Owned jointly by the run and by the checks on the pool, so that checks still running when a
// run is dropped touch nothing of the run.
struct CheckState {
    std::vector<CheckJob> jobs;
    bool force = false;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandoned{false};  // the run is gone: take no further file
    std::mutex mutex;
    std::vector<MissingFile> missing;
};

// One of the 8 checkers: takes file after file until none is left. A checker stays on the pool
// for its files rather than coming back to the run between them: the hand-over and wake-up per
// file would otherwise cost more than hashing a small file.
void check_files(CheckState& state) {
    while (!state.abandoned.load()) {
        const std::size_t index = state.next.fetch_add(1);
        if (index >= state.jobs.size()) return;
        const CheckJob& job = state.jobs[index];
        bool current = false;
        try {
            current = file_is_current(job.local_path, job.hash, state.force, job.verify);
        } catch (const std::exception&) {
            current = false;  // a check that could not run counts as stale
        }
        if (current) continue;
        std::lock_guard lock(state.mutex);
        state.missing.push_back({job.server_path, job.local_path, {}});
    }
}

asio::awaitable<void> checker(std::shared_ptr<CheckState> state, asio::thread_pool& pool) {
    // (The work is a named variable: g++ 12 destroys a temporary with a destructor inside a
    // co_await expression twice.)
    std::function<void()> work = [state] { check_files(*state); };
    co_await run_blocking(pool, std::move(work));
}

struct AbandonOnExit {
    std::shared_ptr<CheckState> state;
    ~AbandonOnExit() { state->abandoned = true; }
};

}  // namespace

asio::awaitable<std::vector<MissingFile>> check_items(const std::vector<UpdateItem>& items,
                                                      const std::vector<std::string>* verify_list, bool force,
                                                      asio::thread_pool& pool) {
    auto state = std::make_shared<CheckState>();
    state->force = force;
    state->jobs.reserve(items.size());
    for (const auto& item : items)
        state->jobs.push_back({item.server_path, item.local_path, item.hash, wants_verify(item.local_path, verify_list, force)});
    AbandonOnExit abandon{state};
    std::vector<asio::awaitable<void>> checkers;
    for (std::size_t i = 0; i < kConcurrentChecks; ++i) checkers.push_back(checker(state, pool));
    co_await run_together(std::move(checkers));
    std::lock_guard lock(state->mutex);
    co_return std::move(state->missing);
}

}  // namespace kv
