#pragma once
// The launcher's own executable against the launcher server's folder "launcher": which entry
// names it, whether the running file is current, and the swap of a verified new file into its
// place.

#include "proto/file_list.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kv {

// The server folder of the launcher's executable, and its entry there (always requested spelled
// so, whatever the letter case of the listed key).
inline constexpr std::string_view kLauncherFolder = "launcher";
inline constexpr std::string_view kLauncherEntry = "launcher/Kestrova.exe";

// The wanted executable's hash: that of the first key in the list's order that equals
// kLauncherEntry ignoring ASCII letter case; none when no key does or that entry has no hash.
proto::FileHash launcher_update_hash(const proto::FileList& list);

// The executable's hash; none when the file cannot be hashed. Blocking.
std::optional<std::int64_t> executable_hash(const std::filesystem::path& executable);

// Whether the executable's content has the wanted hash, given its `executable_hash`. Also true
// when it could not be hashed: a launcher that cannot read itself does not replace itself.
bool file_hash_matches(const std::optional<std::int64_t>& hash, std::int64_t wanted);

// Swaps the verified new executable `fresh` in place of `running`, keeping the running one as
// `old_name` (removed first when it is there). True when the new one is in place. Otherwise the
// step that failed is written to the standard error stream and `running` is the file it was:
// when the running executable cannot be set aside, `fresh` is deleted; when the new one cannot be
// put in place, the set-aside one is taken back.
bool swap_in_new_executable(const std::filesystem::path& running, const std::filesystem::path& fresh,
                            const std::filesystem::path& old_name);

}  // namespace kv
