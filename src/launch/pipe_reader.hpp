#pragma once
// Reading one output stream of the game: every line to the launch log, then to the console.

#include "launch/launch_log.hpp"
#include "launch/output_lines.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include <memory>
#include <string>

namespace kv {

inline constexpr std::size_t kPipeReadBuffer = 8192;

// Reads the stream to its end in reads of up to 8192 bytes; each line (see OutputLines) goes to
// the launch log under its mutex and then to `classify_log_line`. The access token is masked in
// both. Ends quietly at the end of the stream or on a read error; a last line without a line feed
// is still delivered.
boost::asio::awaitable<void> pipe_reader_task(boost::asio::readable_pipe stream, std::shared_ptr<LaunchLog> log,
                                              AppHandle& app, std::string token, OutputLineLimits limits = {});

}  // namespace kv
