#include "update/check_stage.hpp"

#include "update/file_check.hpp"
#include "update/play_control.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

struct CheckJob {
    std::filesystem::path local_path;
    std::optional<std::int64_t> hash;
    bool force;
    bool verify;
};

struct CheckState {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<MissingFile> missing;
};

asio::awaitable<void> check_worker(const std::vector<UpdateItem>& items, const std::vector<std::string>* verify_list,
                                   bool force, asio::thread_pool& pool, CheckState& state) {
    for (;;) {
        const std::size_t index = state.next.fetch_add(1);
        if (index >= items.size()) co_return;
        const UpdateItem& item = items[index];
        CheckJob job{item.local_path, item.hash, force, wants_verify(item.local_path, verify_list, force)};
        bool current = false;
        try {
            // The job is the check's own copy, so it may outlive a run dropped by a cancel.
            // (A std::function, not a bare closure: g++ 12 destroys closures passed to a coroutine
            // by value twice.)
            std::function<bool()> check = [job = std::move(job)] {
                return file_is_current(job.local_path, job.hash, job.force, job.verify);
            };
            current = co_await run_blocking(pool, std::move(check));
        } catch (const std::exception&) {
            current = false;  // a check that could not run counts as stale
        }
        if (current) continue;
        std::lock_guard lock(state.mutex);
        state.missing.push_back({item.server_path, item.local_path});
    }
}

}  // namespace

asio::awaitable<std::vector<MissingFile>> check_items(const std::vector<UpdateItem>& items,
                                                      const std::vector<std::string>* verify_list, bool force,
                                                      asio::thread_pool& pool) {
    CheckState state;
    static_assert(kConcurrentChecks == 8);
    const auto worker = [&] { return check_worker(items, verify_list, force, pool, state); };
    co_await (worker() && worker() && worker() && worker() && worker() && worker() && worker() && worker());
    co_return std::move(state.missing);
}

}  // namespace kv
