// A game server's answer to the current form of the status ping: VarInt packet length, VarInt
// packet id, VarInt text length, the JSON status text. The bytes are what the connection
// delivered before it closed; the real reading coroutine runs over them.

#include "core/run_sync.hpp"
#include "fuzz_support.hpp"
#include "mcping/answer_read.hpp"

#include <boost/asio/this_coro.hpp>

namespace {

boost::asio::awaitable<std::optional<kv::PlayerCounts>> read_answer(std::string_view bytes) {
    kv::fuzz::MemoryStream stream(co_await boost::asio::this_coro::executor, bytes);
    try {
        co_return co_await kv::read_status_answer(stream);
    } catch (const std::exception&) {
        co_return std::nullopt;  // the ping falls back to the legacy form
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::run_sync(read_answer(kv::fuzz::as_text(data, size)));
    return 0;
}
