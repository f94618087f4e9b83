#pragma once
// The launcher server's frame: request [0x01][kind][length u64 BE][payload],
// answer [status][length i64 BE][body].

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::proto {

using namespace std::chrono_literals;

// What the payload of a request means.
enum class RequestKind : std::uint8_t {
    file = 1,    // payload: a server path; body: the file's bytes
    tagged = 2,  // payload: "{tag}|{text}"; body: the answer text
};

// The number before "|" in a tagged request.
enum class RequestTag : std::uint8_t {
    login = 0,
    server_list = 1,
    file_list = 2,
    join = 3,
    check = 4,
};

inline constexpr std::uint8_t kRequestLead = 0x01;
inline constexpr std::size_t kReplyHeaderSize = 9;
inline constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;  // largest body read into memory
inline constexpr auto kConnectTimeout = 8s;                       // resolution and every address
inline constexpr auto kReplyTimeout = 55s;                        // header; also the whole body
inline constexpr auto kDownloadReadTimeout = 55s;                 // each read of a streamed file

// Time-outs of one exchange; the defaults are the real values, tests shorten them.
struct Timeouts {
    std::chrono::steady_clock::duration connect = kConnectTimeout;
    std::chrono::steady_clock::duration reply = kReplyTimeout;
    std::chrono::steady_clock::duration download_read = kDownloadReadTimeout;
};

// The status byte and the announced body length (signed; negative is invalid) of an answer.
struct ReplyHeader {
    std::uint8_t status = 0;
    std::int64_t length = 0;
};

// The whole request frame: 10 + payload bytes, built in one buffer.
std::string encode_request(RequestKind kind, std::string_view payload);

// The 9 header bytes of an answer, and back.
std::array<unsigned char, kReplyHeaderSize> encode_reply_header(ReplyHeader header);
ReplyHeader decode_reply_header(const std::array<unsigned char, kReplyHeaderSize>& bytes);

// The body length a header announces; a negative one fails with "некорректная длина ответа: {n}".
std::uint64_t announced_length(ReplyHeader header);

// Refuses a body over kBodyLimit before anything of it is read or allocated:
// "слишком большой ответ сервера: {n} байт".
void check_body_size(std::uint64_t length);

// A body read whole as the answer text: invalid UTF-8 sequences become U+FFFD.
std::string body_text(std::string body);

// The payload of a tagged request: the tag in decimal, "|", the text.
std::string tagged_payload(RequestTag tag, std::string_view text);

}  // namespace kv::proto
