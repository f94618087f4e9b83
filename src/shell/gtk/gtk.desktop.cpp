// The desktop's default handlers (GIO) and the folder chooser.

#include "shell/gtk/gtk.desktop.hpp"

#include "core/error.hpp"
#include "shell/gtk/gtk_app.hpp"

#include <algorithm>

namespace kv::gtk {

namespace {

// Hands the address to the default handler of its scheme (for a file address, of its content
// type). GIO starts the handler with the address as one argument: no shell reads it.
void launch_default_for(const char* uri) {
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GdkAppLaunchContext> context(display ? gdk_display_get_app_launch_context(display) : nullptr);
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, &raw)) {
        const GErrorPtr error(raw);
        throw Error(error ? error->message : std::string("cannot open ") + uri);
    }
}

}  // namespace

GtkDesktop::~GtkDesktop() {
    for (auto& picker : pickers_) {
        g_signal_handlers_disconnect_by_data(picker->dialog.get(), picker.get());
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(picker->dialog.get()));
    }
}

void GtkDesktop::open_folder(const std::filesystem::path& folder) {
    app_.run_on_main([&] {
        const GObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
        const GCharPtr uri(g_file_get_uri(file.get()));
        launch_default_for(uri.get());
    });
}

void GtkDesktop::open_web_address(const std::string& address) {
    app_.run_on_main([&] { launch_default_for(address.c_str()); });
}

void GtkDesktop::pick_folder(std::string title, FolderPicked done) {
    auto pending = std::make_shared<FolderPicked>(std::move(done));
    const bool posted =
        app_.post_to_main([this, title = std::move(title), pending] { show_picker(title, std::move(*pending)); });
    if (!posted) (*pending)(std::nullopt);
}

void GtkDesktop::show_picker(const std::string& title, FolderPicked done) {
    auto picker = std::make_unique<Picker>();
    picker->owner = this;
    picker->done = std::move(done);
    // No owner window and the toolkit's own button texts, in the user's language.
    picker->dialog.reset(gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                     nullptr, nullptr));
    g_signal_connect(picker->dialog.get(), "response", G_CALLBACK(on_response), picker.get());
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(picker->dialog.get());
    pickers_.push_back(std::move(picker));
    gtk_native_dialog_show(dialog);
}

void GtkDesktop::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // None for a place that is no local folder.
        if (const GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))); name)
            chosen = std::filesystem::path(name.get());
    }
    FolderPicked done = std::move(picker->done);
    picker->owner->forget(picker);
    done(std::move(chosen));
}

void GtkDesktop::forget(Picker* picker) {
    g_signal_handlers_disconnect_by_data(picker->dialog.get(), picker);
    // The dialog is still emitting its answer: its last reference goes once the loop is idle.
    g_idle_add(
        [](gpointer dialog) -> gboolean {
            g_object_unref(dialog);
            return G_SOURCE_REMOVE;
        },
        picker->dialog.release());
    std::erase_if(pickers_, [&](const auto& p) { return p.get() == picker; });
}

}  // namespace kv::gtk
