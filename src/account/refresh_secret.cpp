/*
 * Makes the launch's refresh secret as hex text of libsodium random bytes and compares a candidate
 * with it; a length mismatch returns at once, and equal lengths compare in constant time.
 */
#include "account/refresh_secret.hpp"

#include "core/error.hpp"

#include <sodium.h>

#include <array>

namespace kv {

std::string make_refresh_secret() {
    if (sodium_init() < 0) throw Error("no secure random source");
    std::array<unsigned char, kRefreshSecretLength / 2> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // One extra byte for the NUL that sodium_bin2hex writes after the 64 digits; it is popped off
    // below.
    std::string hex(kRefreshSecretLength + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    hex.pop_back();  // the terminating NUL
    return hex;
}

bool refresh_secret_matches(std::string_view candidate, std::string_view secret) {
    if (candidate.size() != secret.size()) return false;
    return sodium_memcmp(candidate.data(), secret.data(), secret.size()) == 0;
}

}  // namespace kv
