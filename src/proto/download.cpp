/*
 * Downloads one file from the launcher server into a partial file beside the target, then renames
 * it over the target. download_file asks for the file; a nonzero status turns the reply body into
 * the thrown error's text. Otherwise it reports the length, creates the parent folders, truncates
 * the partial file and reads exactly that many bytes, each read bounded by a timeout. The bytes go
 * through DownloadWriter, which gathers small writes in a buffer and flushes them to the
 * descriptor.
 */
#include "proto/download.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "proto/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kv::proto {

namespace asio = boost::asio;

using platform::errno_error;

DownloadWriter::DownloadWriter(int fd) : fd_(fd), buffer_(kDownloadWriteBuffer) {}

DownloadWriter::~DownloadWriter() {
    // After close() the descriptor is invalid, so a writer that was closed normally does nothing
    // here.
    if (!fd_.valid()) return;
    // A failed download still leaves everything it received in the partial file.
    try {
        flush();
    } catch (const Error&) {
    }
}

void DownloadWriter::write_through(const char* data, std::size_t size) {
    if (const int error = platform::write_all(fd_.get(), data, size)) throw errno_error(error);
}

void DownloadWriter::write(std::span<const char> bytes) {
    // Flushing first keeps the bytes in order. With a 64 KiB buffer holding 60 KiB, an 8 KiB write
    // flushes the 60 KiB and then buffers the 8 KiB, while a 100 KiB write flushes and then goes
    // straight to the file.
    if (used_ + bytes.size() > buffer_.size()) flush();
    if (bytes.size() >= buffer_.size()) {
        write_through(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void DownloadWriter::flush() {
    if (used_ == 0) return;
    // used_ is zeroed before the write, so a write that throws leaves nothing for the destructor
    // to write a second time.
    const std::size_t n = std::exchange(used_, 0);
    write_through(buffer_.data(), n);
}

void DownloadWriter::close() {
    flush();
    if (const int error = fd_.close()) throw errno_error(error);
}

DownloadWriter download_writer(int fd) { return DownloadWriter(fd); }

std::filesystem::path partial_path(const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".kvpart";
    return partial;
}

asio::awaitable<void> download_file(LauncherEndpoint endpoint, std::string server_path, std::filesystem::path target,
                                    ProgressCounter progress, std::function<void(std::uint64_t)> on_length,
                                    Timeouts timeouts, std::filesystem::path partial) {
    Exchange exchange = co_await launcher_exchange(std::move(endpoint), RequestKind::file, server_path, timeouts);
    if (exchange.status != 0) {
        std::string text = co_await read_reply_body(exchange.connection, exchange.length, timeouts);
        throw Error::server(std::move(text));
    }
    if (on_length) on_length(exchange.length);

    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) throw Error::system(ec);
    }

    if (partial.empty()) partial = partial_path(target);
    // O_TRUNC throws away any earlier partial file, so each download starts again from its first
    // byte.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw errno_error(errno).context("не удалось создать " + path_to_utf8(partial));
    DownloadWriter writer = download_writer(fd);

    const std::string stalled_text = "загрузка " + server_path + " зависла";
    std::vector<char> chunk(kDownloadReadSize);
    std::uint64_t remaining = exchange.length;
    while (remaining > 0) {
        // Never asks for more than what remains, so no bytes past the file's length are read from
        // the connection.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        auto read = exchange.connection.async_read_some(asio::buffer(chunk.data(), want),
                                                        asio::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await with_timeout(std::move(read), timeouts.download_read, stalled_text);
        // End of stream, or a read of zero bytes, before the whole length has arrived means the
        // server dropped the connection.
        if (ec == asio::error::eof || (!ec && n == 0))
            throw Error("соединение оборвалось при загрузке " + server_path);
        if (ec) throw Error::system(ec);
        writer.write(std::span<const char>(chunk.data(), n));
        remaining -= n;
        // Progress counts the bytes received, some of which may still sit in the writer's buffer.
        if (progress) progress->fetch_add(n, std::memory_order_relaxed);
    }
    // Flushes and closes before the rename; a failure here throws and leaves the target untouched.
    writer.close();

    // rename(2) replaces the target atomically, so the target is never missing and a failed
    // rename leaves it as it was.
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    if (ec) throw Error::system(ec);
}

}  // namespace kv::proto
