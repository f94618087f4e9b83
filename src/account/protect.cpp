/*
 * Protecting seals the text through the platform secret store and Base64-encodes the result.
 * Reading reverses both steps and answers none when either step fails.
 */
#include "account/protect.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"
#include "platform/secret_store.hpp"

namespace kv {

std::string protect_secret(std::string_view text, const std::filesystem::path& key_dir) {
    const auto sealed = platform::seal_for_user(text, key_dir);
    // A failed seal yields the empty text rather than an error.
    return sealed ? base64_encode(*sealed) : std::string();
}

std::optional<std::string> unprotect_secret(std::string_view text, const std::filesystem::path& key_dir) {
    const auto sealed = base64_decode(text);
    if (!sealed) return std::nullopt;
    auto plain = platform::open_for_user(*sealed, key_dir);
    // A plaintext that opens but is not valid UTF-8 is treated exactly like one that cannot be
    // opened.
    if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
    return plain;
}

std::string protect_secret(std::string_view text) {
    const auto dir = platform::local_data_dir();
    // Without a local data folder both directions fail quietly: an empty protected form and no
    // plaintext.
    return dir ? protect_secret(text, *dir) : std::string();
}

std::optional<std::string> unprotect_secret(std::string_view text) {
    const auto dir = platform::local_data_dir();
    return dir ? unprotect_secret(text, *dir) : std::nullopt;
}

}  // namespace kv
