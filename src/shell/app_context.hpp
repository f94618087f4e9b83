#pragma once
// The fixed description of the application that the shell is built from: identity, pages, icon
// and which windows may call the application's commands. Built once at start; never changes.

#include "shell/asset_table.hpp"

#include <optional>
#include <set>
#include <string>

namespace kv {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};

struct AppContext {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::string identifier;
    std::string package_name;
    std::string package_description;
    std::string window_title;
    // The pages, served by exact path.
    const AssetTable* assets = nullptr;
    // The default window icon as PNG bytes; none when it could not be read (windows then keep
    // the toolkit's own default).
    std::optional<std::string> default_icon_png;
    // The windows whose pages may call the application's commands; any other label is refused.
    std::set<std::string, std::less<>> command_windows;
};

}  // namespace kv
