#pragma once
// Access to the native objects behind a GtkApp, for the shell's own tests and the start-up
// benchmark. First thread only (use run_on_main from other threads).

#include "shell/gtk/gtk_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace kv::gtk {

GtkWindow* native_window(GtkApp& app, std::string_view label);
WebKitWebView* native_webview(GtkApp& app, std::string_view label);
bool page_loaded(GtkApp& app, std::string_view label);
int drag_requests(GtkApp& app, std::string_view label);
// A tray icon's status icon and its popup menu; throw kv::Error when there is no icon with that id.
GtkStatusIcon* native_status_icon(GtkApp& app, std::string_view id);
GtkMenu* native_tray_menu(GtkApp& app, std::string_view id);
// Called on the first thread whenever a window's page has finished loading.
void set_page_loaded_observer(GtkApp& app, std::function<void(const std::string& label)> observer);

}  // namespace kv::gtk
