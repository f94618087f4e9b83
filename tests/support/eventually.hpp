#pragma once
// Waiting in a test for something another thread or process brings about.

#include <chrono>
#include <thread>

namespace kv::test {

// Whether the condition holds within `limit`, asked every 5 ms.
template <class F>
bool eventually(F condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace kv::test
