#pragma once
// A value that is only reachable while its own mutex is held.
//
//   auto cfg = state.config.lock();   // the lock lives as long as `cfg`
//   cfg->host = "...";
//
// Thread-safe: every access goes through lock().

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
        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        V* value_;
    };

    Locked<T> lock() { return Locked<T>(mutex_, value_); }
    Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace kv
