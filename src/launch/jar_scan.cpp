#include "launch/jar_scan.hpp"

#include "core/path_text.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// The entries of a folder in listing order; none when it cannot be listed, and those before an
// unreadable entry when the listing breaks off.
std::vector<fs::path> list_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

bool has_jar_extension(const fs::path& file) {
    const std::string name = path_to_utf8(file.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return text_lower(std::string_view(name).substr(dot + 1)) == "jar";
}

// `walking` holds the folders on the way down to this one, so that a link back up ends there
// instead of in an endless descent.
void collect_into(const fs::path& folder, std::vector<fs::path>& jars, std::vector<fs::path>& walking) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec || std::find(walking.begin(), walking.end(), real) != walking.end()) return;
    walking.push_back(std::move(real));

    std::vector<fs::path> entries = list_entries(folder);
    // All names share the folder, so ordering the names orders the paths component by component;
    // names compare by their bytes, taken as unsigned.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::status(entry, ec);  // follows links
        if (ec) continue;
        if (fs::is_directory(status))
            collect_into(entry, jars, walking);
        else if (has_jar_extension(entry))
            jars.push_back(entry);
    }
    walking.pop_back();
}

}  // namespace

void collect_jars(const fs::path& folder, std::vector<fs::path>& jars) {
    std::vector<fs::path> walking;
    collect_into(folder, jars, walking);
}

bool library_filter(const ServerProfile& profile, const fs::path& jar) {
    const std::string name = path_to_utf8(jar.filename());
    // "neoforge-" is nine characters itself, so a name that begins with it is long enough.
    if (name.starts_with("neoforge-")) return false;
    if (name.find("client-extra") != std::string::npos) return false;
    return name != profile.version + "-client.jar";
}

std::vector<fs::path> module_jar_filter(const std::vector<fs::path>& jars) {
    std::vector<fs::path> modules;
    for (const fs::path& jar : jars) {
        const std::string name = jar.filename().native();
        if (std::find(kModuleJarNames.begin(), kModuleJarNames.end(), name) != kModuleJarNames.end())
            modules.push_back(jar);
    }
    return modules;
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
    std::vector<fs::path> folders;
    for (fs::path& entry : list_entries(folder)) {
        std::error_code ec;
        if (fs::is_directory(entry, ec) && !ec) folders.push_back(std::move(entry));
    }
    return folders;
}

}  // namespace kv
