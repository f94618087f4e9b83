// The configuration file "launcher.json": another program, an older or newer launcher, or a
// damaged disk may have written it. Whatever the reader accepts must come back unchanged after
// a save and a new load.

#include "config/config_format.hpp"
#include "core/error.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::Config config;
    try {
        config = kv::parse_config(kv::fuzz::as_text(data, size));
    } catch (const kv::Error&) {
        return 0;  // the loader then starts from the defaults
    }
    const std::string written = kv::serialize_config(config);
    KV_FUZZ_CHECK(kv::parse_config(written) == config);
    return 0;
}
