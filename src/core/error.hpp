#pragma once
// The error value of the whole program: a chain of context lines, outermost first.
//
// Errors travel as exceptions (so they cross co_await naturally) but are plain values:
// copyable, comparable by text, and shown to the user as the chain joined by ": ".
// A refusal by the launcher server keeps its own text, so callers can recognise it
// inside any chain (see `server_refusal`).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/error_code.hpp>
#include <vector>

namespace kv {

class Error : public std::exception {
public:
    // A root cause with no context yet.
    explicit Error(std::string message);

    // The launcher server refused with its own text (a non-zero status byte).
    // Displayed as "сервер ответил ошибкой: {text}".
    static Error server(std::string text);

    // A failure of the operating system or of the network layer, with the system's own text.
    static Error system(const boost::system::error_code& ec);
    static Error system(const std::error_code& ec);

    // Adds one context line above everything already in the chain.
    Error& context(std::string line) &;
    Error&& context(std::string line) &&;

    // Lines outermost first; the root cause is the last line.
    const std::vector<std::string>& chain() const noexcept { return lines_; }

    // The chain joined by ": ", outermost first: what a page sees.
    const std::string& display() const noexcept { return display_; }
    const char* what() const noexcept override { return display_.c_str(); }

    // The server's own text when this chain carries a launcher-server refusal.
    const std::optional<std::string>& server_refusal() const noexcept { return server_text_; }
    bool is_server_refusal() const noexcept { return server_text_.has_value(); }

private:
    void rebuild_display();

    std::vector<std::string> lines_;  // outermost first
    std::optional<std::string> server_text_;
    std::string display_;
};

// The display text of any exception as the page would see it.
std::string error_text(const std::exception& e);

// Marker texts that the pages recognise anywhere inside an error text.
inline constexpr std::string_view kNeedLogin = "NEED_LOGIN";
inline constexpr std::string_view kCancelled = "CANCELLED";

}  // namespace kv
