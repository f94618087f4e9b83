#pragma once
// Secrets at rest (session tokens, saved logins and passwords): sealed for this user on this
// machine and written as standard padded Base64.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The protected form of `text`. Never fails: when the secret cannot be sealed the result is
// the empty text, which reads back as absent (the secret itself is never stored in clear).
std::string protect_secret(std::string_view text);

// The text inside a protected form; none for anything this user on this machine cannot read
// back (damaged, foreign, not Base64, not UTF-8, no key).
std::optional<std::string> unprotect_secret(std::string_view text);

// The same with the folder of the key given (the default is the user's local data folder).
std::string protect_secret(std::string_view text, const std::filesystem::path& key_dir);
std::optional<std::string> unprotect_secret(std::string_view text, const std::filesystem::path& key_dir);

}  // namespace kv
