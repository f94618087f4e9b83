// The GTK shell's loop, its queue of work for the first thread, events and exit requests.

#include "shell/gtk/gtk.impl.hpp"
#include "shell/gtk/gtk_native.hpp"

#include "core/error.hpp"

#include <iostream>

namespace kv {

GtkApp::GtkApp(ShellSetup setup) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->setup = std::move(setup);
    impl_->first_thread = std::this_thread::get_id();
    impl_->desktop = std::make_unique<gtk::GtkDesktop>(*this);
}

std::unique_ptr<GtkApp> GtkApp::build(ShellSetup setup) {
    if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open the display");
    std::unique_ptr<GtkApp> app(new GtkApp(std::move(setup)));
    Impl& im = *app->impl_;
    im.loop.reset(g_main_loop_new(nullptr, FALSE));
    if (im.setup.context.default_icon_png) {
        // An unreadable icon leaves GTK's default; start-up goes on.
        if (auto icon = gtk::pixbuf_from_png(*im.setup.context.default_icon_png))
            gtk_window_set_default_icon(icon.get());
    }
    return app;
}

GtkApp::~GtkApp() {
    stop_runtime();
    impl_->queue.close();
    impl_->tearing_down = true;
    impl_->desktop.reset();
    // The records stay alive until their windows are destroyed (window_gone still disconnects
    // from them), and no exit request follows the last one.
    auto windows = std::move(impl_->windows);
    impl_->windows.clear();
    for (auto& [label, w] : windows) gtk_widget_destroy(w->window.get());
    windows.clear();
    // Tray icons leave the notification area with the application.
    impl_->tray_icons.clear();
    // Let WebKit finish with the views it was tearing down; bounded, as WebKit may keep
    // sources of its own alive.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {}
}

int GtkApp::run() {
    Impl& im = *impl_;
    // The setup hook runs once the loop turns, before any window exists.
    post_to_main([this, &im] {
        try {
            if (im.setup.setup) im.setup.setup(*this);
        } catch (const std::exception& e) {
            std::cerr << "error: " << error_text(e) << "\n";
            im.exit_code = 1;
            g_main_loop_quit(im.loop.get());
            return;
        }
        if (im.setup.on_run_event) im.setup.on_run_event(*this, RunEvent{RunEvent::Kind::ready, {}});
    });
    if (!im.exit_code) g_main_loop_run(im.loop.get());
    im.queue.close();
    return im.exit_code.value_or(0);
}

WebKitWebContext* GtkApp::Impl::web_context_for_view() {
    if (!web_context) {
        // A context of our own: its URI scheme and security settings belong to this application only.
        web_context.reset(webkit_web_context_new());
        gtk::register_asset_scheme(web_context.get(), setup.context.assets);
    }
    return web_context.get();
}

bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == impl_->first_thread; }

bool GtkApp::post_to_main(std::function<void()> work) {
    bool was_empty = false;
    if (!impl_->queue.push(std::move(work), was_empty)) return false;
    if (was_empty) {
        // One idle source drains everything queued; g_idle_add is safe from any thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            static_cast<Impl*>(p)->drain();
            return G_SOURCE_REMOVE;
        }, impl_.get(), nullptr);
    }
    return true;
}

void GtkApp::Impl::drain() {
    for (auto& work : queue.take_all()) work();
}

void GtkApp::emit(std::string_view event, const json& payload) {
    post_to_main([im = impl_.get(), event = std::string(event), payload] {
        for (auto& [label, w] : im->windows) im->send_event(*w, event, payload);
    });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const json& payload) {
    post_to_main([im = impl_.get(), label = std::string(label), event = std::string(event), payload] {
        if (auto it = im->windows.find(label); it != im->windows.end()) im->send_event(*it->second, event, payload);
    });
}

Desktop& GtkApp::desktop() { return *impl_->desktop; }

void GtkApp::request_exit(int code) {
    post_to_main([im = impl_.get(), code] { im->exit_request(code); });
}

void GtkApp::Impl::exit_request(std::optional<int> code) {
    if (setup.on_run_event &&
        setup.on_run_event(*self, RunEvent{RunEvent::Kind::exit_requested, code}) == RunDecision::prevent_exit)
        return;
    exit_code = code.value_or(0);
    g_main_loop_quit(loop.get());
}

namespace gtk {

GObjectPtr<GdkPixbuf> pixbuf_from_png(const std::string& png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closed in every case: a loader freed unclosed complains on the standard error stream.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return nullptr;
    // The loader owns the image it hands out.
    return ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

GtkWindow* native_window(GtkApp& app, std::string_view label) {
    return GTK_WINDOW(app.impl().window(label).window.get());
}
WebKitWebView* native_webview(GtkApp& app, std::string_view label) { return app.impl().window(label).view; }
bool page_loaded(GtkApp& app, std::string_view label) { return app.impl().window(label).page_loaded; }
int drag_requests(GtkApp& app, std::string_view label) { return app.impl().window(label).drag_requests; }
void set_page_loaded_observer(GtkApp& app, std::function<void(const std::string&)> observer) {
    app.impl().on_page_loaded = std::move(observer);
}

}  // namespace gtk
}  // namespace kv
