#include "core/name_lookup.hpp"

#include "core/error.hpp"
#include "core/handoff.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kv {

namespace asio = boost::asio;
using asio::ip::tcp;

struct LookupThreads::Job {
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<Handoff<HostAddresses>> answer = Handoff<HostAddresses>::make();

    // Asks the system resolver on the calling thread and hands its answer to the waiter.
    void run(tcp::resolver& resolver) {
        try {
            boost::system::error_code ec;
            const auto results = resolver.resolve(host, std::to_string(port), ec);
            if (ec) throw Error::system(ec);
            HostAddresses addresses;
            for (const auto& entry : results) addresses.push_back(entry.endpoint());
            answer->set_value(std::move(addresses));
        } catch (...) {
            answer->set_error(std::current_exception());
        }
    }
};

// A thread waiting for its next job. Lives on that thread's stack; reached under the core's mutex.
struct LookupThreads::Idle {
    std::condition_variable woken;
    std::shared_ptr<Job> job;  // handed over by `start`
};

// Shared by the front object and every thread. Every field is guarded by `mutex`.
struct LookupThreads::Core {
    Core(std::size_t max, std::chrono::steady_clock::duration idle) : max_threads(max), idle_time(idle) {}

    const std::size_t max_threads;
    const std::chrono::steady_clock::duration idle_time;
    std::mutex mutex;
    std::size_t threads = 0;                // started and not yet ended, busy or idle
    std::vector<Idle*> idle;                // threads waiting for a job, the latest last
    std::deque<std::weak_ptr<Job>> queued;  // jobs beyond the bound, owned by their waiters alone

    // The calling thread's next job: a queued one whose waiter is still there, else one handed
    // over while it waits. None (after `idle_time` without work): the thread ends.
    std::shared_ptr<Job> next_job() {
        std::unique_lock lock(mutex);
        while (!queued.empty()) {
            auto job = queued.front().lock();
            queued.pop_front();
            if (job) return job;
        }
        Idle self;
        idle.push_back(&self);
        if (!self.woken.wait_for(lock, idle_time, [&self] { return self.job != nullptr; })) {
            std::erase(idle, &self);
            --threads;
            return nullptr;
        }
        return std::move(self.job);
    }
};

LookupThreads::LookupThreads(std::size_t max_threads, std::chrono::steady_clock::duration idle_time)
    : core_(std::make_shared<Core>(max_threads, idle_time)) {}

LookupThreads::~LookupThreads() = default;

LookupThreads& LookupThreads::shared() {
    static LookupThreads threads(kMaxLookupThreads);
    return threads;
}

void LookupThreads::start(const std::shared_ptr<Core>& core, std::shared_ptr<Job> job) {
    {
        std::lock_guard lock(core->mutex);
        if (!core->idle.empty()) {
            Idle* waiting = core->idle.back();
            core->idle.pop_back();
            waiting->job = std::move(job);
            waiting->woken.notify_one();
            return;
        }
        if (core->threads >= core->max_threads) {
            // Waiters that gave up leave expired entries behind: they go before the queue grows.
            std::erase_if(core->queued, [](const std::weak_ptr<Job>& queued) { return queued.expired(); });
            core->queued.push_back(job);
            return;
        }
        ++core->threads;
    }
    try {
        std::thread(&LookupThreads::serve, core, job).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(core->mutex);
            --core->threads;
        }
        job->answer->set_error(std::make_exception_ptr(Error::system(e.code())));
    }
}

void LookupThreads::serve(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
    // The synchronous resolver calls getaddrinfo on this thread; the context it belongs to is
    // never run.
    std::optional<asio::io_context> context;
    std::optional<tcp::resolver> resolver;
    try {
        context.emplace(1);
        resolver.emplace(*context);
    } catch (...) {
        // Out of memory or descriptors: this job fails and the thread ends.
        job->answer->set_error(std::current_exception());
        std::lock_guard lock(core->mutex);
        --core->threads;
        return;
    }
    while (job) {
        job->run(*resolver);
        job = core->next_job();
    }
}

asio::awaitable<HostAddresses> LookupThreads::lookup(std::string host, std::uint16_t port) {
    auto job = std::make_shared<Job>();
    job->host = std::move(host);
    job->port = port;
    start(core_, job);
    // `job` is held here while this waits: a queued job whose waiter has gone is dropped unrun.
    co_return co_await job->answer->wait();
}

asio::awaitable<HostAddresses> lookup_host(std::string host, std::uint16_t port) {
    // The C resolver would read such a name only up to its first NUL: another host than the one given.
    if (host.find('\0') != std::string::npos) throw Error::system(asio::error::host_not_found);
    boost::system::error_code not_address;
    const auto address = asio::ip::make_address(host, not_address);
    if (!not_address) co_return HostAddresses{tcp::endpoint(address, port)};
    co_return co_await LookupThreads::shared().lookup(std::move(host), port);
}

}  // namespace kv
