#pragma once
// Reading the two forms of a game server's status answer off a byte stream: the connection in
// ping.cpp, or any other Asio read stream (the fuzz targets feed recorded bytes). A cut stream
// throws the stream's system error; a malformed answer throws kv::Error or gives none.

#include "core/error.hpp"
#include "mcping/answers.hpp"
#include "mcping/varint.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

// The announced length of the status text is checked against this before any buffer is made.
inline constexpr std::uint32_t kMaxStatusText = 0x100000;

template <typename Stream>
boost::asio::awaitable<std::uint32_t> read_varint(Stream& stream) {
    std::uint32_t value = 0;
    for (int i = 0; i < kMaxVarIntBytes; ++i) {
        unsigned char byte = 0;
        co_await boost::asio::async_read(stream, boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) co_return value;
    }
    throw Error("VarInt longer than five bytes");
}

// The current form: packet length (not compared with anything), packet id 0, the text's length
// (at most kMaxStatusText), the JSON text with the counts.
template <typename Stream>
boost::asio::awaitable<PlayerCounts> read_status_answer(Stream& stream) {
    co_await read_varint(stream);
    if (co_await read_varint(stream) != 0) throw Error("unexpected packet id");
    const std::uint32_t length = co_await read_varint(stream);
    if (length > kMaxStatusText) throw Error("status text too long");
    std::string text(length, '\0');
    co_await boost::asio::async_read(stream, boost::asio::buffer(text), boost::asio::use_awaitable);
    const auto counts = status_counts(text);
    if (!counts) throw Error("no player count in the status text");
    co_return *counts;
}

// The legacy form: FF, the number of UTF-16 code units (16-bit big-endian), the text. None
// when the first byte is not FF or the text carries no count.
template <typename Stream>
boost::asio::awaitable<std::optional<PlayerCounts>> read_legacy_answer(Stream& stream) {
    unsigned char head[3] = {};
    co_await boost::asio::async_read(stream, boost::asio::buffer(head), boost::asio::use_awaitable);
    if (head[0] != 0xFF) co_return std::nullopt;
    const std::size_t units = (std::size_t{head[1]} << 8) | head[2];
    std::string utf16(units * 2, '\0');
    co_await boost::asio::async_read(stream, boost::asio::buffer(utf16), boost::asio::use_awaitable);
    co_return legacy_counts(utf16be_to_utf8(utf16));
}

}  // namespace kv
