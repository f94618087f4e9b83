#pragma once
// The queue of work for the first thread, shared by both shell implementations.
// Thread-safe: push from any thread; take and close from the first thread.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace kv {

class MainQueue {
public:
    // Queues the work; false (and the work is dropped) once the queue is closed.
    // `was_empty` tells the caller whether it must wake the first thread.
    bool push(std::function<void()> work, bool& was_empty) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        was_empty = items_.empty();
        items_.push_back(std::move(work));
        return true;
    }

    // Everything queued so far, in order.
    std::deque<std::function<void()>> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

    // Refuses further work and drops what is queued: a waiting caller sees its promise broken
    // instead of waiting for a loop that will never run again.
    void close() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(items_);
        }
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool closed_ = false;
};

}  // namespace kv
