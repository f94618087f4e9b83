/*
 * Replaces the C library's getaddrinfo in any program it is linked into. Every call counts its
 * host. While a SlowNames lives, a host ending in ".slow.test" waits for the delay or a release,
 * then resolves as 127.0.0.1. SlowNames only sets and clears the shared State, and each lookup
 * reads that State under the same mutex before handing the call to the next getaddrinfo the
 * dynamic linker finds.
 */
#include "support/slow_names.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace kv::test {

namespace {

// Shared by every SlowNames and every lookup thread; each field is read and written only while
// mutex is held.
struct State {
    std::mutex mutex;
    std::condition_variable woken;
    bool slow = false;  // a SlowNames lives and has not been released
    std::chrono::milliseconds delay{0};
    // A waiter remembers this value and stops once it changes, so a release ends every wait begun
    // before it, even if a later SlowNames sets slow again.
    unsigned long generation = 0;  // counts the releases
    int waiting = 0;
    std::map<std::string, int, std::less<>> lookups;
};

// Never destroyed: a lookup thread may still be inside `getaddrinfo` while the program exits.
State& state() {
    static State* const shared = new State;
    return *shared;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo system_getaddrinfo() {
    static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

bool is_slow(std::string_view host) { return host.ends_with(".slow.test"); }

}  // namespace

SlowNames::SlowNames(std::chrono::milliseconds delay) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.slow = true;
    s.delay = delay;
}

SlowNames::~SlowNames() { release(); }

void SlowNames::release() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.slow = false;
        ++s.generation;
    }
    s.woken.notify_all();
}

int SlowNames::lookups_of(std::string_view host) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.lookups.find(host);
    return it == s.lookups.end() ? 0 : it->second;
}

int SlowNames::waiting() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.waiting;
}

}  // namespace kv::test

extern "C" int getaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
    using kv::test::state;
    auto& s = state();
    const std::string_view name = host ? host : "";
    {
        std::unique_lock lock(s.mutex);
        ++s.lookups[std::string(name)];
        if (kv::test::is_slow(name) && s.slow) {
            const auto generation = s.generation;
            ++s.waiting;
            s.woken.wait_for(lock, s.delay, [&] { return s.generation != generation; });
            --s.waiting;
        }
    }
    if (name.ends_with(".missing.test")) return EAI_NONAME;
    if (kv::test::is_slow(name)) host = "127.0.0.1";
    return kv::test::system_getaddrinfo()(host, service, hints, result);
}
