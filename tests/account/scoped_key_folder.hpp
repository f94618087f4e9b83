#pragma once
// Points the user's folders that secrets and the configuration file default to (XDG_DATA_HOME
// for the key, XDG_CONFIG_HOME for launcher.json) at a fresh temporary folder for one test.

#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>

namespace kv::test {

class ScopedKeyFolder {
public:
    ScopedKeyFolder() {
        point("XDG_DATA_HOME", root_ / "share");
        point("XDG_CONFIG_HOME", root_ / "config");
    }
    ScopedKeyFolder(const ScopedKeyFolder&) = delete;
    ScopedKeyFolder& operator=(const ScopedKeyFolder&) = delete;

    // A scratch folder that goes away with the test.
    const std::filesystem::path& root() const { return root_.path(); }
    // Where the configuration file is saved by default during the test.
    std::filesystem::path config_file() const { return root_ / "config" / "Kestrova" / "launcher.json"; }

    // Repoints one of the variables (restored at the end like the others).
    void point(const char* name, const std::filesystem::path& path) { env_.set(name, path); }

private:
    TempFolder root_;
    EnvGuard env_;  // restored before the folder goes
};

}  // namespace kv::test
