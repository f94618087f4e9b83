#pragma once
// Streaming one file of the launcher server to disk (request kind 1) through a partial file
// "<target name>.kvpart" that replaces the target only once every announced byte is written.

#include "config/endpoint.hpp"
#include "platform/posix_fd.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::proto {

inline constexpr std::size_t kDownloadReadSize = 128 * 1024;
inline constexpr std::size_t kDownloadWriteBuffer = 256 * 1024;

// A shared byte counter that downloads add to while others read it (an aliasing shared_ptr
// into a larger record, such as a play's `done_bytes`, is the usual form).
using ProgressCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// A newly created file behind a 256 KiB write buffer. Failures throw kv::Error with the
// system's text. One owner, one thread at a time.
class DownloadWriter {
public:
    explicit DownloadWriter(int fd);  // takes ownership of the descriptor
    ~DownloadWriter();                // flushes what it can, so a failed download keeps its bytes
    DownloadWriter(DownloadWriter&& other) noexcept = default;
    DownloadWriter& operator=(DownloadWriter&&) = delete;

    void write(std::span<const char> bytes);
    void flush();
    void close();  // flushes, then closes the descriptor

private:
    void write_through(const char* data, std::size_t size);

    platform::UniqueFd fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Puts a newly created file behind the download's write buffer.
DownloadWriter download_writer(int fd);

// The partial file of a target: its whole file name followed by ".kvpart", in the same folder.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Downloads `server_path` into `target`; `progress` grows by every chunk written, `on_length`
// hears the announced length once. A failure leaves the target as it was. The bytes go to
// `partial`, or to partial_path(target) when it is empty: a caller that knows of a listed file
// by that name passes another one.
boost::asio::awaitable<void> download_file(LauncherEndpoint endpoint, std::string server_path,
                                           std::filesystem::path target, ProgressCounter progress = nullptr,
                                           std::function<void(std::uint64_t)> on_length = {},
                                           Timeouts timeouts = {}, std::filesystem::path partial = {});

}  // namespace kv::proto
