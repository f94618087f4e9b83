#pragma once
// The desktop of the headless shell: it opens nothing and records what it was asked to open; its
// folder picker answers at once with the answer a test chose (cancel unless told otherwise).
//
// Thread-safe; the recorded requests are read through copies.

#include "shell/desktop.hpp"

#include <mutex>
#include <vector>

namespace kv {

class AppHandle;

class HeadlessDesktop final : public Desktop {
public:
    explicit HeadlessDesktop(AppHandle& app) : app_(app) {}

    // Every later picker answers this folder; none answers as a cancel (the default).
    void set_picked_folder(std::optional<std::filesystem::path> folder);
    // Every later open fails with this text; none lets them succeed (the default).
    void set_open_failure(std::optional<std::string> text);

    // What was asked of the desktop so far, in order.
    std::vector<std::filesystem::path> opened_folders() const;
    std::vector<std::string> opened_addresses() const;
    std::vector<std::string> picker_titles() const;

    void open_folder(const std::filesystem::path& folder) override;
    void open_web_address(const std::string& address) override;
    void pick_folder(std::string title, FolderPicked done) override;

private:
    void fail_if_told() const;  // under mutex_

    AppHandle& app_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> picked_;
    std::optional<std::string> open_failure_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::string> addresses_;
    std::vector<std::string> picker_titles_;
};

}  // namespace kv
