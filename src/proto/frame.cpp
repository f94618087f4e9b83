/*
 * Builds request frames and answer headers as big-endian bytes, and checks the length an answer
 * header announces before anything reads the body.
 */
#include "proto/frame.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

namespace kv::proto {

namespace {
// Fills from the last byte backwards, so out[0] gets the most significant byte: 0x0102 becomes 00
// 00 00 00 00 00 01 02.
void put_u64_be(std::uint64_t v, unsigned char* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}
}  // namespace

std::string encode_request(RequestKind kind, std::string_view payload) {
    std::string frame;
    // The 10 extra bytes are the lead byte, the kind byte and the 8 length bytes.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(kRequestLead));
    frame.push_back(static_cast<char>(kind));
    unsigned char len[8];
    put_u64_be(payload.size(), len);
    frame.append(reinterpret_cast<const char*>(len), 8);
    frame.append(payload);
    return frame;
}

std::array<unsigned char, kReplyHeaderSize> encode_reply_header(ReplyHeader header) {
    std::array<unsigned char, kReplyHeaderSize> out{};
    out[0] = header.status;
    // A negative length keeps its two's-complement bits, so -1 is written as eight 0xff bytes, and
    // decoding reads it back as -1.
    put_u64_be(static_cast<std::uint64_t>(header.length), out.data() + 1);
    return out;
}

ReplyHeader decode_reply_header(const std::array<unsigned char, kReplyHeaderSize>& bytes) {
    std::uint64_t v = 0;
    // Bytes 1 to 8 are folded in most significant first; byte 0 is the status and is kept apart.
    for (std::size_t i = 1; i < kReplyHeaderSize; ++i) v = (v << 8) | bytes[i];
    return {bytes[0], static_cast<std::int64_t>(v)};
}

std::uint64_t announced_length(ReplyHeader header) {
    if (header.length < 0) throw Error("некорректная длина ответа: " + std::to_string(header.length));
    return static_cast<std::uint64_t>(header.length);
}

void check_body_size(std::uint64_t length) {
    if (length > kBodyLimit) throw Error("слишком большой ответ сервера: " + std::to_string(length) + " байт");
}

std::string body_text(std::string body) {
    // A valid body is returned as it is, without being rebuilt.
    if (is_valid_utf8(body)) return body;
    return utf8_lossy(body);
}

std::string tagged_payload(RequestTag tag, std::string_view text) {
    // The enum is cast so it prints as a number: file_list with "maps" gives "2|maps".
    std::string payload = std::to_string(static_cast<unsigned>(tag));
    payload += '|';
    payload += text;
    return payload;
}

}  // namespace kv::proto
