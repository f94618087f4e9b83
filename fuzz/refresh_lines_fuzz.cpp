// What the running game sends to the session-refresh endpoint: the launch's secret and the
// player's name, one per line, within the first 1024 bytes. Both ways the reading can end (the
// peer closed, or the read failed) are tried, and the reply is made by the real reply
// coroutine with a renewal that always succeeds: only the right secret and name may get a token.

#include "account/refresh_endpoint.hpp"
#include "core/run_sync.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

#include <algorithm>

namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kAccount = "Player";
constexpr std::string_view kFreshToken = "fresh-token";

kv::RefreshContext context() {
    kv::RefreshContext context;
    context.secret = kSecret;
    context.account_name = kAccount;
    context.renew = [](const kv::RefreshContext&) -> boost::asio::awaitable<kv::RenewalOutcome> {
        co_return kv::RenewalOutcome{kv::RenewalOutcome::Status::renewed, std::string(kFreshToken)};
    };
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received = kv::fuzz::as_text(data, std::min(size, kv::kRefreshReadLimit));
    for (const bool read_failed : {false, true}) {
        const auto [secret_line, name_line] = kv::refresh_request_lines(received, read_failed);
        KV_FUZZ_CHECK(kv::is_valid_utf8(secret_line) && kv::is_valid_utf8(name_line));
        KV_FUZZ_CHECK(secret_line.find('\n') == std::string::npos && name_line.find('\n') == std::string::npos);

        const std::string reply = kv::run_sync(kv::refresh_reply(secret_line, name_line, context()));
        const bool admitted = secret_line == kSecret && kv::ascii_iequals(kv::trim_unicode(name_line), kAccount);
        KV_FUZZ_CHECK(reply == (admitted ? "OK " + std::string(kFreshToken) : std::string("ERR denied")));
    }
    return 0;
}
