#pragma once
// The jar files of a game client: found in one fixed order, and sorted into the module path and
// the class path of the module-based command line. Blocking file work; no state.

#include "directory/server_profile.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kv {

// The jars that the module-based command line puts on the module path ("-p"), matched by exact
// file name.
inline constexpr std::array<std::string_view, 8> kModuleJarNames{
    "securejarhandler-3.0.8.jar", "asm-9.5.jar",         "asm-commons-9.5.jar",         "asm-tree-9.5.jar",
    "asm-util-9.5.jar",           "asm-analysis-9.5.jar", "bootstraplauncher-2.0.2.jar", "JarJarFileSystems-0.4.1.jar"};

// Appends every jar file under folder to jars: the entries of each folder sorted by the bytes of
// their names (capitals first), a sub-folder walked at its place, depth first, links followed.
// A jar is a file whose extension (the text after the last "." of a name that does not begin
// with its only ".") is "jar" in any letter case. Never fails: a folder or an entry that cannot
// be read is skipped, and so is a link back into a folder being walked.
void collect_jars(const std::filesystem::path& folder, std::vector<std::filesystem::path>& jars);

// Whether a jar may stay on the class path of the module-based command line: not a
// "neoforge-..." jar, nothing holding "client-extra", not "{version}-client.jar".
bool library_filter(const ServerProfile& profile, const std::filesystem::path& jar);

// The jars whose file name is one of kModuleJarNames exactly (letter case included), in order.
std::vector<std::filesystem::path> module_jar_filter(const std::vector<std::filesystem::path>& jars);

// The entries of folder that are folders (links followed), in the order the listing gives them;
// entries that cannot be read are skipped, and a folder that cannot be listed gives none.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

}  // namespace kv
