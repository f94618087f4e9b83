// The launcher server's answer to a sign-in (tagged request 0): "OK:" name ":" token, or a code
// that becomes the message shown to the user. The session-refresh endpoint reads it too.

#include "account/sign_in_answer.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = kv::fuzz::as_text(data, size);
    try {
        const kv::SignedIn signed_in = kv::parse_auth_answer(answer);
        KV_FUZZ_CHECK(!signed_in.name.empty() && !signed_in.token.empty());
        KV_FUZZ_CHECK(signed_in.token.find(':') == std::string::npos);
        KV_FUZZ_CHECK(kv::trim_unicode(answer) == "OK:" + signed_in.name + ":" + signed_in.token);
    } catch (const kv::Error& e) {
        KV_FUZZ_CHECK(!e.display().empty());  // the user is always told something
    }
    return 0;
}
