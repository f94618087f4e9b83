/*
 * Implements kv::Error by keeping the chain of lines and its display text in step: display is
 * rebuilt after every change, so what() always matches the current chain.
 */
#include "core/error.hpp"

#include <boost/asio/error.hpp>

namespace kv {

Error::Error(std::string message) : lines_{std::move(message)} { rebuild_display(); }

Error Error::server(std::string text) {
    Error e("сервер ответил ошибкой: " + text);
    // The chain shows the prefixed line, while server_refusal keeps the bare text; later context
    // calls leave that text in place.
    e.server_text_ = std::move(text);
    return e;
}

Error Error::system(const boost::system::error_code& ec) {
    // A peer that closes before the promised bytes is reported the same way everywhere.
    if (ec == boost::asio::error::eof) return Error("early eof");
    return Error(ec.message());
}

Error Error::system(const std::error_code& ec) { return Error(ec.message()); }

Error& Error::context(std::string line) & {
    lines_.insert(lines_.begin(), std::move(line));
    rebuild_display();
    return *this;
}

// Lets a temporary Error take a context line and still be moved onward, as in a throw expression.
Error&& Error::context(std::string line) && { return std::move(context(std::move(line))); }

// For example, the lines "saving settings" and "disk full" give "saving settings: disk full".
void Error::rebuild_display() {
    display_.clear();
    for (const auto& line : lines_) {
        if (!display_.empty()) display_ += ": ";
        display_ += line;
    }
}

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace kv
