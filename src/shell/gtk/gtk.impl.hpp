#pragma once
// Internals of the GTK shell shared by its source files.

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk.desktop.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_queue.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kv::gtk {

// The page origin of the compiled-in assets.
inline constexpr const char* kScheme = "kestrova";
inline constexpr const char* kOrigin = "kestrova://localhost/";
// Script-message channels of the injected script.
inline constexpr const char* kInvokeChannel = "kv";
inline constexpr const char* kDragChannel = "kvdrag";

// What our pages are served with: no frame of any kind (iframe, object, embed) may load in
// them. A frame's documents would reach the page API of the page holding it.
inline constexpr const char* kContentSecurityPolicy = "frame-src 'none'; object-src 'none'";

// Whether a page address is of our own origin.
bool is_our_page(const char* uri);

// The secret of one web view's page API: 64 hexadecimal characters from the system's secure
// random source; and its check, in a time that does not depend on where a difference lies.
std::string new_page_key();
bool is_page_key(std::string_view candidate, std::string_view key);

// The page API injected into the top frame of every page of our origin, holding `page_key`.
std::string bridge_script(std::string_view page_key);

struct NativeWindow {
    GtkApp::Impl* app = nullptr;
    std::string label;
    GObjectPtr<GtkWidget> window;
    GObjectPtr<WebKitUserContentManager> content;
    GtkWidget* frame = nullptr;     // owned by `window` (its child): holds the view at the window's size
    WebKitWebView* view = nullptr;  // owned by `frame` (its child)
    std::string page_key;           // carried by every message of the page API
    bool page_loaded = false;
    // The last mouse press on the page: a drag starts from it.
    struct Press { int button; double x_root, y_root; guint32 time; };
    std::optional<Press> last_press;
    int drag_requests = 0;
};

// A tray icon of the shell (gtk.tray.cpp); the deleter takes it out of the notification area.
struct NativeTrayIcon;
struct TrayIconDelete {
    void operator()(NativeTrayIcon* icon) const noexcept;
};
using TrayIconPtr = std::unique_ptr<NativeTrayIcon, TrayIconDelete>;

// Decodes PNG bytes; null when they are not a readable image.
GObjectPtr<GdkPixbuf> pixbuf_from_png(const std::string& png);

}  // namespace kv::gtk

namespace kv {

struct GtkApp::Impl {
    GtkApp* self = nullptr;
    ShellSetup setup;
    std::thread::id first_thread;
    MainQueue queue;
    gtk::GMainLoopPtr loop;
    // Made with the first window and dropped with the last (web_context_for_view).
    gtk::GObjectPtr<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<gtk::NativeWindow>, std::less<>> windows;
    std::map<std::string, gtk::TrayIconPtr, std::less<>> tray_icons;
    std::optional<int> exit_code;
    bool tearing_down = false;
    std::unique_ptr<gtk::GtkDesktop> desktop;
    // Observers for tests and the start-up benchmark (first thread).
    std::function<void(const std::string&)> on_page_loaded;

    // First thread.
    gtk::NativeWindow& window(std::string_view label);  // throws the shell's not-found error
    void create_window(const WindowSpec& spec);
    WebKitWebContext* web_context_for_view();
    void window_gone(gtk::NativeWindow* w);
    void exit_request(std::optional<int> code);
    void send_event(gtk::NativeWindow& w, std::string_view event, const json& payload);
    void drain();
};

namespace gtk {
// wkg.scheme.cpp: serves the asset table through our URI scheme on this context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets);
// wkg.webview.cpp: the page's web view with the page API, commands, events and dragging.
WebKitWebView* make_webview(GtkApp::Impl& app, NativeWindow& w);
// Hook for the form-autofill settings of a new web view.
void disable_webview_autofill(WebKitWebView* view);
}  // namespace gtk

}  // namespace kv
