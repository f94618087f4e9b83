/*
 * Starts the worker threads, all running one io_context, beside a separate blocking thread pool.
 * Shutdown tears both down in order, on request or in the destructor.
 */
#include "core/runtime.hpp"

#include <algorithm>

namespace kv {

namespace {
// Zero asks for hardware_concurrency, but never fewer than fallback, so a machine that reports 0
// still gets 2 workers and 8 blocking threads.
std::size_t or_hardware(std::size_t n, std::size_t fallback) {
    if (n != 0) return n;
    return std::max<std::size_t>(fallback, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : io_(static_cast<int>(or_hardware(worker_threads, 2))),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_(or_hardware(blocking_threads, 8)) {
    const std::size_t n = or_hardware(worker_threads, 2);
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // An empty workers_ marks an earlier shutdown, so a second call returns at once.
    if (workers_.empty()) return;
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace kv
