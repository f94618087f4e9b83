#pragma once
// Sealing small secrets at rest so that only the same user on the same machine can open them.
// Linux: an authenticated cipher with a per-user key file; Windows later: the user's data
// protection. The Linux implementation lives in linux/linux.protect.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// This user's local (not roaming) data folder of the launcher: $XDG_DATA_HOME/kestrova, else
// ~/.local/share/kestrova. The secret key lives here, never beside the configuration, so a
// configuration copied to another account or machine carries no key with it.
std::optional<std::filesystem::path> local_data_dir();

// Seals bytes with the key kept in `key_dir` (created on first use). None when no key can be
// had: the folder cannot be made, or the key file is unsafe (readable by others, owned by
// another user, not a plain file) or damaged.
std::optional<std::string> seal_for_user(std::string_view bytes, const std::filesystem::path& key_dir);

// Opens what `seal_for_user` made with the same key on the same machine; none for anything
// else. Never creates a key.
std::optional<std::string> open_for_user(std::string_view sealed, const std::filesystem::path& key_dir);

namespace detail {
// The same with the machine's identity given, so tests can play another machine.
std::optional<std::string> seal_for_user(std::string_view bytes, const std::filesystem::path& key_dir,
                                         std::string_view machine_id);
std::optional<std::string> open_for_user(std::string_view sealed, const std::filesystem::path& key_dir,
                                         std::string_view machine_id);
inline constexpr std::string_view kKeyFileName = "secret.key";
}  // namespace detail

}  // namespace kv::platform
