#pragma once
// The user's desktop as the commands need it: its file manager, its web browser and its folder
// picker. Each shell brings its own: the GTK shell hands the requests to the desktop, the headless
// shell records them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens the folder with the user's file manager. Any thread (carried out on the first thread,
    // waited for). Throws kv::Error with the system's text when it cannot be opened.
    virtual void open_folder(const std::filesystem::path& folder) = 0;
    // Opens the web address with the user's default handler of its scheme; the address goes to the
    // desktop as it is, as one argument, never through a command line. Any thread, like
    // open_folder. Throws kv::Error with the system's text.
    virtual void open_web_address(const std::string& address) = 0;

    // The answer of a folder picker: the chosen folder, or none when the user cancelled.
    using FolderPicked = std::function<void(std::optional<std::filesystem::path>)>;
    // Shows a folder picker with this title, no start folder and no owner window, and returns at
    // once. `done` is called once, on the first thread, when the picker closes. When the event
    // loop has ended already, it is called at once with none, on the calling thread. Any thread.
    // If the application ends while the picker is open, `done` is dropped uncalled.
    virtual void pick_folder(std::string title, FolderPicked done) = 0;

protected:
    Desktop() = default;
};

}  // namespace kv
