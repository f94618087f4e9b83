// Tray icons: a status icon in the notification area with its menu.
//
// GtkStatusIcon is deprecated in GTK 3 but still ships with it, and it is the one tray of the
// toolkit that tells which button went down or up on the icon itself: the indicator kind of
// tray opens its menu on every click and never reports a left click, which brings the launcher
// window back. This file alone uses it, so only here are the deprecation warnings silenced.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "shell/gtk/gtk.impl.hpp"
#include "shell/gtk/gtk_native.hpp"

#include "core/error.hpp"

namespace kv::gtk {

struct NativeTrayIcon {
    GtkApp::Impl* app = nullptr;
    TrayIconSpec spec;
    GObjectPtr<GtkStatusIcon> icon;
    GObjectPtr<GtkWidget> menu;  // our (sunk) reference to the popup menu
};

void TrayIconDelete::operator()(NativeTrayIcon* t) const noexcept {
    if (!t) return;
    if (t->icon) {
        g_signal_handlers_disconnect_by_data(t->icon.get(), t);
        // Dropping the last reference would also take it away; hiding first makes it go now,
        // should the toolkit hold a reference of its own a little longer.
        gtk_status_icon_set_visible(t->icon.get(), FALSE);
    }
    // Destroying the menu destroys its items with their handlers; an open menu closes.
    if (t->menu) gtk_widget_destroy(t->menu.get());
    delete t;
}

namespace {

constexpr const char* kItemIdKey = "kv-tray-item-id";

// The handlers run from the queue of the first thread, never inside the toolkit's signal: they
// may remove the icon or its menu while the toolkit is still delivering the event to them.
template <class Event>
void post_handler(NativeTrayIcon* t, const std::function<void(AppHandle&, const Event&)>& handler, Event event) {
    if (!handler) return;
    GtkApp* app = t->app->self;
    app->post_to_main([app, handler, event = std::move(event)] { handler(*app, event); });
}

MouseButton button_of(guint button) {
    switch (button) {
        case GDK_BUTTON_PRIMARY: return MouseButton::left;
        case GDK_BUTTON_MIDDLE: return MouseButton::middle;
        case GDK_BUTTON_SECONDARY: return MouseButton::right;
        default: return MouseButton::other;
    }
}

TrayIconEvent icon_event(TrayIconEvent::Kind kind, ButtonState state, const GdkEventButton* ev) {
    return TrayIconEvent{kind, button_of(ev->button), state, ev->x_root, ev->y_root};
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
    auto* t = static_cast<NativeTrayIcon*>(data);
    if (ev->type == GDK_BUTTON_PRESS)
        post_handler(t, t->spec.on_icon_event, icon_event(TrayIconEvent::Kind::click, ButtonState::down, ev));
    else if (ev->type == GDK_2BUTTON_PRESS)
        post_handler(t, t->spec.on_icon_event, icon_event(TrayIconEvent::Kind::double_click, ButtonState::down, ev));
    // Not handled here: the status icon goes on to its own handling, in which the secondary
    // button asks for the menu ("popup-menu").
    return FALSE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
    auto* t = static_cast<NativeTrayIcon*>(data);
    post_handler(t, t->spec.on_icon_event, icon_event(TrayIconEvent::Kind::click, ButtonState::up, ev));
    return FALSE;
}

void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer data) {
    auto* t = static_cast<NativeTrayIcon*>(data);
    // At the pointer, which is over the icon: placing the menu by the icon's own position needs
    // an icon that a notification area has embedded, and the menu must open without one too.
    gtk_menu_popup(GTK_MENU(t->menu.get()), nullptr, nullptr, nullptr, nullptr, button, activate_time);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* t = static_cast<NativeTrayIcon*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id) post_handler(t, t->spec.on_menu_event, TrayMenuEvent{id});
}

GObjectPtr<GtkWidget> make_menu(NativeTrayIcon* t) {
    GObjectPtr<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const TrayMenuEntry& entry : t->spec.menu) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            // A plain label: no mnemonic underline, no keyboard accelerator.
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), t);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
    }
    gtk_widget_show_all(menu.get());
    return menu;
}

NativeTrayIcon& tray_icon(GtkApp& app, std::string_view id) {
    auto& icons = app.impl().tray_icons;
    auto it = icons.find(id);
    if (it == icons.end()) throw Error("no tray icon with id `" + std::string(id) + "`");
    return *it->second;
}

}  // namespace

GtkStatusIcon* native_status_icon(GtkApp& app, std::string_view id) { return tray_icon(app, id).icon.get(); }
GtkMenu* native_tray_menu(GtkApp& app, std::string_view id) { return GTK_MENU(tray_icon(app, id).menu.get()); }

}  // namespace kv::gtk

namespace kv {

void GtkApp::create_tray_icon(const TrayIconSpec& spec) {
    run_on_main([&] {
        Impl& im = *impl_;
        if (im.tray_icons.contains(spec.id)) throw Error(tray_icon_exists_text(spec.id));
        gtk::TrayIconPtr t(new gtk::NativeTrayIcon{&im, spec, {}, {}});
        t->menu = gtk::make_menu(t.get());
        // An image that cannot be read counts as none, as for the windows' default icon.
        gtk::GObjectPtr<GdkPixbuf> image;
        if (spec.icon_png) image = gtk::pixbuf_from_png(*spec.icon_png);
        t->icon.reset(image ? gtk_status_icon_new_from_pixbuf(image.get()) : gtk_status_icon_new());
        // No gtk_status_icon_set_name: the icon's window exists as soon as the icon does, and
        // naming it then takes that window down and makes it anew while its first resize is still
        // on its way. The answer to that resize later reaches the new window, which never waited
        // for it, and the toolkit reports a critical error each time a panel shows the icon.
        gtk_status_icon_set_title(t->icon.get(), im.setup.context.window_title.c_str());
        gtk_status_icon_set_tooltip_text(t->icon.get(), spec.tooltip.c_str());
        g_signal_connect(t->icon.get(), "button-press-event", G_CALLBACK(gtk::on_button_press), t.get());
        g_signal_connect(t->icon.get(), "button-release-event", G_CALLBACK(gtk::on_button_release), t.get());
        g_signal_connect(t->icon.get(), "popup-menu", G_CALLBACK(gtk::on_popup_menu), t.get());
        gtk_status_icon_set_visible(t->icon.get(), TRUE);
        im.tray_icons.emplace(spec.id, std::move(t));
    });
}

std::optional<TrayIconSpec> GtkApp::find_tray_icon(std::string_view id) {
    return run_on_main([&]() -> std::optional<TrayIconSpec> {
        auto it = impl_->tray_icons.find(id);
        if (it == impl_->tray_icons.end()) return std::nullopt;
        return it->second->spec;
    });
}

std::optional<TrayIconSpec> GtkApp::remove_tray_icon(std::string_view id) {
    return run_on_main([&]() -> std::optional<TrayIconSpec> {
        auto it = impl_->tray_icons.find(id);
        if (it == impl_->tray_icons.end()) return std::nullopt;
        TrayIconSpec removed = std::move(it->second->spec);
        impl_->tray_icons.erase(it);
        return removed;
    });
}

bool GtkApp::tray_icon_shown(std::string_view id) {
    return run_on_main([&] {
        auto it = impl_->tray_icons.find(id);
        return it != impl_->tray_icons.end() && gtk_status_icon_is_embedded(it->second->icon.get());
    });
}

const std::optional<std::string>& GtkApp::default_window_icon() const { return impl_->setup.context.default_icon_png; }

}  // namespace kv
