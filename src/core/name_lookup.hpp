#pragma once
// Host names to addresses, looked up so that a slow or hung system resolver holds up nothing but
// the one lookup that asked it.
//
// The system resolver (getaddrinfo) blocks its thread and cannot be interrupted, and a name can
// take many seconds when a DNS server does not answer. So every lookup runs on a thread of its
// own, and the coroutine that asked only waits for the answer: a deadline or a cancel ends that
// wait at once, while the lookup runs on to its end and its answer is dropped. Nothing else ever
// waits behind it: a later lookup starts on a new thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

using HostAddresses = std::vector<boost::asio::ip::tcp::endpoint>;

// How many lookups may run at once, each on its own thread: the bound the program keeps on its
// threads for blocking work. Only lookups beyond it wait for a thread.
inline constexpr std::size_t kMaxLookupThreads = 512;

// The addresses of `host` with `port`, in the resolver's order. An IPv4 or IPv6 address text
// gives itself without any lookup; a name goes to the shared lookup threads. Throws kv::Error
// with the system's text when the name cannot be resolved.
boost::asio::awaitable<HostAddresses> lookup_host(std::string host, std::uint16_t port);

// The threads that run lookups of names: one thread for each lookup in flight, started for it and
// ended when no lookup is left to run, at most `max_threads` at a time. Lookups beyond that bound
// wait in order for the next free thread; one whose waiter has given up by then is dropped unrun.
// Thread-safe: `lookup` may be called from any coroutine on any thread. Lookups still running
// keep what they need alive after this object has gone.
class LookupThreads {
public:
    explicit LookupThreads(std::size_t max_threads);
    ~LookupThreads();

    LookupThreads(const LookupThreads&) = delete;
    LookupThreads& operator=(const LookupThreads&) = delete;

    // The system resolver's answer for a name (address texts too, but `lookup_host` keeps those away).
    boost::asio::awaitable<HostAddresses> lookup(std::string host, std::uint16_t port);

    // The threads of the program's own lookups, bounded by kMaxLookupThreads.
    static LookupThreads& shared();

private:
    struct Job;
    struct Core;
    static void start(const std::shared_ptr<Core>& core, std::shared_ptr<Job> job);
    static void run(std::shared_ptr<Core> core, std::shared_ptr<Job> job);

    std::shared_ptr<Core> core_;
};

}  // namespace kv
