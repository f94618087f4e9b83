#pragma once
// The GTK shell's desktop: folders and web addresses go to the desktop's default handlers through
// GIO, folders are picked with the toolkit's file chooser.
//
// Threading: callable from any thread; the work is done on the first thread, where the pickers
// live and are answered.

#include "shell/desktop.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace kv {
class GtkApp;
}

namespace kv::gtk {

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(GtkApp& app) : app_(app) {}
    // First thread. Pickers still open are closed; their callbacks are dropped uncalled.
    ~GtkDesktop() override;

    void open_folder(const std::filesystem::path& folder) override;
    void open_web_address(const std::string& address) override;
    void pick_folder(std::string title, FolderPicked done) override;

private:
    struct Picker {
        GtkDesktop* owner = nullptr;
        GObjectPtr<GtkFileChooserNative> dialog;
        FolderPicked done;
    };

    void show_picker(const std::string& title, FolderPicked done);  // first thread
    void forget(Picker* picker);                                     // first thread
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);

    GtkApp& app_;
    std::vector<std::unique_ptr<Picker>> pickers_;  // first thread
};

}  // namespace kv::gtk
