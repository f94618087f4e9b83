#pragma once
// A value that is only reachable while its own mutex is held.
//
//   auto cfg = state.config.lock();   // the lock lives as long as `cfg`
//   cfg->host = "...";
//
//   Config copy = state.config.copy();                      // a snapshot, taken under the lock
//   state.server_cache.replace(std::move(profiles));
//   auto port = state.config.with_lock([](const Config& c) { return c.port; });
//
// The guard only gives access through a named variable: `state.config.copy().presets` does not
// compile. The guard would die at the end of that expression, so a reference into the value taken
// there (the range of a range-for, `auto& x = ...`, a capture) would be read after the lock is gone.
//
// Thread-safe: every access holds the lock.

#include <mutex>
#include <utility>

namespace kv {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class V>
    class Locked {
    public:
        Locked(std::mutex& m, V& v) : lock_(m), value_(&v) {}
        V& operator*() const& { return *value_; }
        V* operator->() const& { return value_; }
        // Reached through a guard that dies at the end of the expression: use copy() or with_lock().
        V& operator*() const&& = delete;
        V* operator->() const&& = delete;

    private:
        std::unique_lock<std::mutex> lock_;
        V* value_;
    };

    Locked<T> lock() { return Locked<T>(mutex_, value_); }
    Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

    // A copy of the value as it is now.
    T copy() const {
        auto guard = lock();
        return *guard;
    }

    // Puts `value` in place of the current one.
    void replace(T value) {
        auto guard = lock();
        *guard = std::move(value);
    }

    // Runs f(value) under the lock and hands back a copy of its result (which must not be a view
    // or pointer into the value).
    template <class F>
    auto with_lock(F&& f) {
        auto guard = lock();
        return std::forward<F>(f)(*guard);
    }
    template <class F>
    auto with_lock(F&& f) const {
        auto guard = lock();
        return std::forward<F>(f)(*guard);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace kv
