#pragma once
// The folder of a client's native libraries, and its copy under a plain ASCII path: a Java
// runtime may fail to load a library from a path with other characters. Blocking file work; the
// mirror folders are shared by every launcher of the user and never cleaned up.

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The first sub-folder of client/"natives" whose name holds "64", in the order the listing gives
// them; client/"natives" itself when there is none or the folder cannot be listed.
std::filesystem::path pick_natives_folder(const std::filesystem::path& client);

// The name of a client's mirror folder: every character of the client folder name that is not
// an ASCII letter, an ASCII digit or "-" becomes one "_" (bytes that are not UTF-8 count as
// replacement characters).
std::string natives_mirror_name(std::string_view client_folder_name);

// The natives folder to name on the command line. An ASCII path is used as it is. Otherwise the
// folder's files are copied into the temporary folder's "kestrova-natives"/mirror name, or when
// that fails into the program-data folder's "Kestrova"/"updates"/"natives"/mirror name (each
// only when its own path is ASCII and the folders made below the temporary or program-data
// folder are ours and closed to other users), and the first copy that received every file is
// the answer; a file that has the source's size and is not older than it is not copied again.
// When the natives cannot be listed or both copies fail, the natives folder itself.
std::filesystem::path natives_for_command_line(const std::filesystem::path& natives,
                                               std::string_view client_folder_name);

}  // namespace kv
