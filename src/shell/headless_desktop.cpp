/*
 * Implements the recording desktop: every setter, reader and open call takes mutex_, the two open
 * calls check the chosen failure before recording, and the picker records its title and the chosen
 * answer under the lock, then hands the answer to the first thread.
 */
#include "shell/headless_desktop.hpp"

#include "core/error.hpp"
#include "shell/app_handle.hpp"

#include <memory>

namespace kv {

void HeadlessDesktop::set_picked_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    picked_ = std::move(folder);
}

void HeadlessDesktop::set_open_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(text);
}

std::vector<std::filesystem::path> HeadlessDesktop::opened_folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

std::vector<std::string> HeadlessDesktop::opened_addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::vector<std::string> HeadlessDesktop::picker_titles() const {
    std::lock_guard lock(mutex_);
    return picker_titles_;
}

void HeadlessDesktop::fail_if_told() const {
    // Throws before the caller's push_back, so a failed open is not recorded; the caller's
    // lock_guard releases mutex_ as the exception leaves.
    if (open_failure_) throw Error(*open_failure_);
}

void HeadlessDesktop::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    fail_if_told();
    folders_.push_back(folder);
}

void HeadlessDesktop::open_web_address(const std::string& address) {
    std::lock_guard lock(mutex_);
    fail_if_told();
    addresses_.push_back(address);
}

void HeadlessDesktop::pick_folder(std::string title, FolderPicked done) {
    std::optional<std::filesystem::path> answer;
    {
        std::lock_guard lock(mutex_);
        picker_titles_.push_back(std::move(title));
        // Copied under the lock, so a set_picked_folder after this call does not change this
        // pick's answer.
        answer = picked_;
    }
    // Answered later, on the first thread, as a real picker answers.
    auto pending = std::make_shared<FolderPicked>(std::move(done));
    // When the first thread refuses the work, done runs here at once with none, as a cancel, even
    // if a folder was chosen.
    if (!app_.post_to_main([pending, answer] { (*pending)(answer); })) (*pending)(std::nullopt);
}

}  // namespace kv
