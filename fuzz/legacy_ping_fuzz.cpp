// A game server's answer to the legacy form of the status ping: FF, a 16-bit count of UTF-16
// code units, the text with its fields. The bytes are what the connection delivered before it
// closed; the real reading coroutine runs over them.

#include "core/run_sync.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "mcping/answer_read.hpp"

#include <boost/asio/this_coro.hpp>

namespace {

boost::asio::awaitable<std::optional<kv::PlayerCounts>> read_answer(std::string_view bytes) {
    kv::fuzz::MemoryStream stream(co_await boost::asio::this_coro::executor, bytes);
    try {
        co_return co_await kv::read_legacy_answer(stream);
    } catch (const std::exception&) {
        co_return std::nullopt;  // the ping shows -1 players
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kv::fuzz::as_text(data, size);
    kv::run_sync(read_answer(bytes));
    // The decoded text goes to the field split and the trimming: well-formed whatever came.
    KV_FUZZ_CHECK(kv::is_valid_utf8(kv::utf16be_to_utf8(bytes)));
    return 0;
}
