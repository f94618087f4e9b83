#pragma once
// What the fuzz targets share: a check that stops the run (the targets are built with NDEBUG, so
// assert would vanish), the input as text, and a read stream over bytes in memory that lets a
// target drive the real reading coroutines.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define KV_FUZZ_CHECK(condition)                                                                 \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)

namespace kv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Hands out the bytes it was given; once they are used up every read ends with end of file,
// as on a connection that the peer closed. Not thread-safe: one reader.
class MemoryStream {
public:
    using executor_type = boost::asio::any_io_executor;

    MemoryStream(executor_type executor, std::string_view bytes)
        : executor_(std::move(executor)), left_(bytes) {}

    executor_type get_executor() const { return executor_; }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(left_.data(), left_.size()));
                left_.remove_prefix(n);
                boost::system::error_code ec;
                if (n == 0 && boost::asio::buffer_size(into) > 0) ec = boost::asio::error::eof;
                const auto executor = boost::asio::get_associated_executor(handler, executor_);
                boost::asio::post(executor, [handler = std::move(handler), ec, n]() mutable {
                    std::move(handler)(ec, n);
                });
            },
            token, buffers);
    }

private:
    executor_type executor_;
    std::string_view left_;
};

}  // namespace kv::fuzz
