// Windows: how `build_window`'s options map onto GTK, and the operations by label.

#include "shell/gtk/gtk.impl.hpp"

#include "core/error.hpp"

#include <cmath>

namespace kv {

using gtk::NativeWindow;

NativeWindow& GtkApp::Impl::window(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) throw Error(no_window_text(label));
    return *it->second;
}

namespace {

int logical(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

}  // namespace

// Holds a window's web view at the size the window was given. A window that is not resizable
// takes its content's natural size, and a web view's natural size is the size its page has laid
// itself out at: once a page has filled 1100 x 680 the window would never get smaller, since
// the page only shrinks after the window has. This frame's natural size is its minimum, which
// its size request raises to the size asked for; so the window follows each new size request,
// smaller or larger.
struct KvPageFrame {
    GtkBin parent_instance;
};
struct KvPageFrameClass {
    GtkBinClass parent_class;
};
G_DEFINE_TYPE(KvPageFrame, kv_page_frame, GTK_TYPE_BIN)

static void kv_page_frame_init(KvPageFrame* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

static void kv_page_frame_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
    GTK_WIDGET_CLASS(kv_page_frame_parent_class)->get_preferred_width(widget, minimum, natural);
    *natural = *minimum;
}

static void kv_page_frame_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
    GTK_WIDGET_CLASS(kv_page_frame_parent_class)->get_preferred_height(widget, minimum, natural);
    *natural = *minimum;
}

static void kv_page_frame_preferred_width_for_height(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    kv_page_frame_preferred_width(widget, minimum, natural);
}

static void kv_page_frame_preferred_height_for_width(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    kv_page_frame_preferred_height(widget, minimum, natural);
}

static void kv_page_frame_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

static void kv_page_frame_class_init(KvPageFrameClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = kv_page_frame_preferred_width;
    widget->get_preferred_height = kv_page_frame_preferred_height;
    widget->get_preferred_width_for_height = kv_page_frame_preferred_width_for_height;
    widget->get_preferred_height_for_width = kv_page_frame_preferred_height_for_width;
    widget->size_allocate = kv_page_frame_size_allocate;
}

namespace {

void on_realize(GtkWidget* widget, gpointer) {
    // Not resizable and not maximisable: the window manager offers move, minimise and close only.
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    w->app->window_gone(w);
}

}  // namespace

void GtkApp::Impl::create_window(const WindowSpec& spec) {
    if (windows.contains(spec.label)) throw Error(window_exists_text(spec.label));
    auto w = std::make_unique<NativeWindow>();
    w->app = this;
    w->label = spec.label;

    // GTK owns a toplevel; our reference keeps the object valid until we drop it in window_gone.
    w->window = gtk::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* win = GTK_WINDOW(w->window.get());
    gtk_window_set_title(win, setup.context.window_title.c_str());
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    // Transparent: an RGBA visual where the screen has one (a compositor draws the corners the page
    // leaves clear); the page's own background is all that is painted.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window.get())))
        gtk_widget_set_visual(w->window.get(), rgba);
    gtk_widget_set_app_paintable(w->window.get(), TRUE);

    web_context_for_view();
    w->view = gtk::make_webview(*this, *w);
    // With a non-resizable window the inner size is the frame's size request, in logical pixels.
    w->frame = GTK_WIDGET(g_object_new(kv_page_frame_get_type(), nullptr));
    gtk_widget_set_size_request(w->frame, logical(spec.width), logical(spec.height));
    gtk_container_add(GTK_CONTAINER(w->frame), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(win), w->frame);

    g_signal_connect(w->window.get(), "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(w->window.get(), "destroy", G_CALLBACK(on_destroy), w.get());

    NativeWindow& ref = *w;
    windows.emplace(spec.label, std::move(w));
    gtk::disable_webview_autofill(ref.view);
    const std::string uri = std::string(gtk::kOrigin) + spec.page;
    webkit_web_view_load_uri(ref.view, uri.c_str());
    gtk_widget_show_all(ref.window.get());
    gtk_window_present(win);
}

void GtkApp::Impl::window_gone(NativeWindow* w) {
    // Nothing may call back into this record once it is gone.
    g_signal_handlers_disconnect_by_data(w->window.get(), w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    auto it = windows.find(w->label);
    if (it == windows.end() || it->second.get() != w) return;
    auto owned = std::move(it->second);
    windows.erase(it);
    if (windows.empty()) web_context.reset();
    if (windows.empty() && !tearing_down) exit_request(std::nullopt);
}

void GtkApp::build_window(const WindowSpec& spec) {
    run_on_main([&] { impl_->create_window(spec); });
}

bool GtkApp::window_exists(std::string_view label) {
    return run_on_main([&] { return impl_->windows.contains(label); });
}

void GtkApp::show(std::string_view label) {
    run_on_main([&] { gtk_widget_show(impl_->window(label).window.get()); });
}

void GtkApp::hide(std::string_view label) {
    run_on_main([&] { gtk_widget_hide(impl_->window(label).window.get()); });
}

void GtkApp::minimize(std::string_view label) {
    run_on_main([&] { gtk_window_iconify(GTK_WINDOW(impl_->window(label).window.get())); });
}

void GtkApp::unminimize(std::string_view label) {
    run_on_main([&] { gtk_window_deiconify(GTK_WINDOW(impl_->window(label).window.get())); });
}

void GtkApp::focus(std::string_view label) {
    run_on_main([&] { gtk_window_present(GTK_WINDOW(impl_->window(label).window.get())); });
}

void GtkApp::close(std::string_view label) {
    // A close request (delete-event); nothing in the program refuses it, so the window goes.
    run_on_main([&] { gtk_window_close(GTK_WINDOW(impl_->window(label).window.get())); });
}

void GtkApp::destroy(std::string_view label) {
    run_on_main([&] { gtk_widget_destroy(impl_->window(label).window.get()); });
}

void GtkApp::set_inner_size(std::string_view label, double width, double height) {
    run_on_main([&] {
        NativeWindow& w = impl_->window(label);
        gtk_widget_set_size_request(w.frame, logical(width), logical(height));
        gtk_window_resize(GTK_WINDOW(w.window.get()), logical(width), logical(height));
    });
}

void GtkApp::center(std::string_view label) {
    run_on_main([&] {
        GtkWindow* win = GTK_WINDOW(impl_->window(label).window.get());
        // The size the window is about to have, which after a resize may not be allocated yet.
        GtkRequisition req;
        gtk_widget_get_preferred_size(GTK_WIDGET(win), nullptr, &req);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win)))
            monitor = gdk_display_get_monitor_at_window(display, gw);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) throw Error("centre window `" + std::string(label) + "`: no monitor");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_move(win, area.x + (area.width - req.width) / 2, area.y + (area.height - req.height) / 2);
    });
}

}  // namespace kv
