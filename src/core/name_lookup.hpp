#pragma once
// Host names to addresses, looked up so that a slow or hung system resolver holds up nothing but
// the one lookup that asked it.
//
// The system resolver (getaddrinfo) blocks its thread and cannot be interrupted, and a name can
// take many seconds when a DNS server does not answer. So every lookup runs on a thread of its
// own, and the coroutine that asked only waits for the answer: a deadline or a cancel ends that
// wait at once, while the lookup runs on to its end and its answer is dropped. Nothing else waits
// behind it: a later lookup takes a thread that is free, or a new one.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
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

// How long a lookup thread left without work waits for the next lookup before it ends: longer
// than the launcher page's 30 s between two server lists, whose pings then find threads ready.
inline constexpr std::chrono::seconds kLookupThreadIdleTime{60};

// The threads that run lookups of names, one lookup at a time each. A lookup goes to a thread that
// waits for work, else to a new thread while fewer than `max_threads` exist; only beyond that bound
// does it wait in order for the next free thread, and one whose waiter has given up by then is
// dropped unrun. A thread busy with a lookup that hangs so holds up no other lookup.
// Thread-safe: `lookup` may be called from any coroutine on any thread. The threads keep what they
// need alive after this object has gone.
class LookupThreads {
public:
    explicit LookupThreads(std::size_t max_threads,
                           std::chrono::steady_clock::duration idle_time = kLookupThreadIdleTime);
    ~LookupThreads();

    LookupThreads(const LookupThreads&) = delete;
    LookupThreads& operator=(const LookupThreads&) = delete;

    // The system resolver's answer for a name (address texts too, but `lookup_host` keeps those away).
    boost::asio::awaitable<HostAddresses> lookup(std::string host, std::uint16_t port);

    // The threads of the program's own lookups, bounded by kMaxLookupThreads.
    static LookupThreads& shared();

private:
    struct Job;
    struct Idle;
    struct Core;
    static void start(const std::shared_ptr<Core>& core, std::shared_ptr<Job> job);
    static void serve(std::shared_ptr<Core> core, std::shared_ptr<Job> job);

    std::shared_ptr<Core> core_;
};

}  // namespace kv
