#include "launch/pipe_reader.hpp"

#include "gamelog/console.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <vector>

namespace kv {

namespace {

// Gathers the log text of one read into a single write (a line stays whole in it) and the
// finished lines for the console.
class ReaderSink final : public OutputSink {
public:
    explicit ReaderSink(LaunchLog& log) : log_(log) {}

    void log(std::string_view text) override {
        pending_ += text;
        // A long line written through in pieces must not pile up here.
        if (pending_.size() >= kFlushAt) flush();
    }
    void line(std::string text) override { lines_.push_back(std::move(text)); }

    // Writes what is pending, then hands the lines to the console.
    void deliver(AppHandle& app) {
        flush();
        for (auto& l : lines_) classify_log_line(app, std::move(l));
        lines_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 64 << 10;

    void flush() {
        if (pending_.empty()) return;
        log_.write(pending_);
        pending_.clear();
        if (pending_.capacity() > 4 * kFlushAt) pending_ = std::string();
    }

    LaunchLog& log_;
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace

boost::asio::awaitable<void> pipe_reader_task(boost::asio::readable_pipe stream, std::shared_ptr<LaunchLog> log,
                                              AppHandle& app, std::string token, OutputLineLimits limits) {
    OutputLines lines(std::move(token), limits);
    ReaderSink sink(*log);
    std::array<char, kPipeReadBuffer> buffer;
    for (;;) {
        // Interrupted reads are retried inside the stream; any other error ends the stream.
        const auto [error, got] = co_await stream.async_read_some(boost::asio::buffer(buffer),
                                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
        lines.feed(std::string_view(buffer.data(), got), sink);
        if (error) lines.finish(sink);
        sink.deliver(app);
        if (error) co_return;
    }
}

}  // namespace kv
