#pragma once
// The async run time: one multi-threaded executor for tasks and a separate pool for
// blocking work (hashing, unpacking, picture work, window search).
// Thread-safe: every member may be used from any thread once constructed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace kv {

class Runtime {
public:
    // worker_threads = 0 picks the machine's hardware concurrency.
    explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
    ~Runtime();  // stops both pools and joins their threads

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }

    // Stops accepting work and joins the threads; idempotent.
    void shutdown();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace kv
