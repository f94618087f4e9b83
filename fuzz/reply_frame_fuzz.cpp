// The launcher server's answer frame: [status][length i64 BE][body]. The bytes are what the
// connection delivered before it closed; the target runs the same checks, in the same order,
// as the exchange that reads them off the socket.

#include "core/error.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "proto/frame.hpp"

#include <algorithm>
#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv::proto;
    const std::string_view bytes = kv::fuzz::as_text(data, size);
    if (bytes.size() < kReplyHeaderSize) return 0;  // closed inside the header: "early eof"

    std::array<unsigned char, kReplyHeaderSize> head{};
    std::copy_n(data, kReplyHeaderSize, head.begin());
    const ReplyHeader header = decode_reply_header(head);
    KV_FUZZ_CHECK(encode_reply_header(header) == head);

    std::uint64_t length = 0;
    try {
        length = announced_length(header);
        check_body_size(length);
    } catch (const kv::Error&) {
        return 0;
    }
    KV_FUZZ_CHECK(length <= kBodyLimit);
    const std::string_view rest = bytes.substr(kReplyHeaderSize);
    if (rest.size() < length) return 0;  // closed inside the body: "early eof"

    const std::string raw(rest.substr(0, static_cast<std::size_t>(length)));
    const std::string text = body_text(raw);
    KV_FUZZ_CHECK(kv::is_valid_utf8(text));
    if (kv::is_valid_utf8(raw)) KV_FUZZ_CHECK(text == raw);
    if (header.status != 0) {
        const kv::Error refusal = kv::Error::server(text);
        KV_FUZZ_CHECK(refusal.is_server_refusal() && *refusal.server_refusal() == text);
    }
    return 0;
}
