#include "core/name_lookup.hpp"

#include "core/error.hpp"
#include "core/handoff.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <deque>
#include <exception>
#include <mutex>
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
    void run() {
        try {
            // The synchronous resolver calls getaddrinfo on this thread; the context it belongs
            // to is never run.
            asio::io_context context(1);
            tcp::resolver resolver(context);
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

struct LookupThreads::Core {
    explicit Core(std::size_t max) : max_threads(max) {}

    const std::size_t max_threads;
    std::mutex mutex;
    std::size_t running = 0;                 // threads started and not yet ended
    std::deque<std::weak_ptr<Job>> queued;   // jobs beyond the bound, owned by their waiters alone

    // The next queued job whose waiter is still there; none ends the calling thread.
    std::shared_ptr<Job> next_or_leave() {
        std::lock_guard lock(mutex);
        while (!queued.empty()) {
            auto job = queued.front().lock();
            queued.pop_front();
            if (job) return job;
        }
        --running;
        return nullptr;
    }
};

LookupThreads::LookupThreads(std::size_t max_threads) : core_(std::make_shared<Core>(max_threads)) {}

LookupThreads::~LookupThreads() = default;

LookupThreads& LookupThreads::shared() {
    static LookupThreads threads(kMaxLookupThreads);
    return threads;
}

void LookupThreads::start(const std::shared_ptr<Core>& core, std::shared_ptr<Job> job) {
    {
        std::lock_guard lock(core->mutex);
        if (core->running >= core->max_threads) {
            // Waiters that gave up leave expired entries behind: they go before the queue grows.
            std::erase_if(core->queued, [](const std::weak_ptr<Job>& queued) { return queued.expired(); });
            core->queued.push_back(job);
            return;
        }
        ++core->running;
    }
    try {
        std::thread(&LookupThreads::run, core, job).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(core->mutex);
            --core->running;
        }
        job->answer->set_error(std::make_exception_ptr(Error::system(e.code())));
    }
}

void LookupThreads::run(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
    while (job) {
        job->run();
        job = core->next_or_leave();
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
