#pragma once
// A system name resolver that is slow on purpose, for the tests and benchmarks of name lookups.
//
// Linking slow_names.cpp into a program puts its own `getaddrinfo` in front of the system's for
// every call the program makes (the one of the C library is reached through the dynamic linker).
// Names that end in ".slow.test" (a top-level name no real resolver answers) resolve to 127.0.0.1,
// after the delay of the living `SlowNames`, if any; names that end in ".missing.test" are
// unknown at once; every other host goes to the system's resolver unchanged. Every host handed
// to `getaddrinfo` is counted.
//
// Thread-safe: any thread may look up names while a test sets the delay or reads the counts.

#include <chrono>
#include <string_view>

namespace kv::test {

class SlowNames {
public:
    // While this lives, a lookup of a ".slow.test" name takes `delay` (a lookup that is
    // already waiting keeps the delay it began with).
    explicit SlowNames(std::chrono::milliseconds delay);
    // Ends every wait at once: nothing of the test is left blocked in the resolver.
    ~SlowNames();

    SlowNames(const SlowNames&) = delete;
    SlowNames& operator=(const SlowNames&) = delete;

    // Lets every lookup that is waiting go on at once; later lookups of slow names no longer wait.
    void release();

    // How many lookups of `host` reached `getaddrinfo` since the program started.
    static int lookups_of(std::string_view host);
    // How many lookups of slow names are waiting out their delay right now.
    static int waiting();
};

}  // namespace kv::test
