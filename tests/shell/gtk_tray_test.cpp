// The tray on the GTK shell under Xvfb: the status icon and its menu, driven through the
// icon's own signals, with a notification area of the test's own that shows the icon as a
// desktop panel does.

#include "app/app_state.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "gamelog/trace.hpp"
#include "shell/fixture_assets.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk_test_support.hpp"
#include "shell/iconify_watch.hpp"
#include "shell/tray_host.hpp"
#include "support/temp_folder.hpp"

#include <gdk/gdkx.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Generous: a cold WebKit start under a loaded machine can take seconds.
template <class F>
bool eventually(F f) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// Every warning and critical message of GLib, GDK and GTK in this process from the first
// installation on; each still reaches the standard error stream as usual.
class ToolkitComplaints {
public:
    static void install() {
        static std::once_flag once;
        std::call_once(once, [] { g_log_set_writer_func(writer, nullptr, nullptr); });
    }
    static std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    static GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            std::string domain, message;
            for (gsize i = 0; i < n; ++i) {
                const std::string_view key = fields[i].key;
                if (fields[i].length >= 0) continue;  // not text
                if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
                if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
            }
            std::lock_guard lock(mutex_);
            seen_.push_back(domain + ": " + message);
        }
        return g_log_writer_default(level, fields, n, data);
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> seen_;
};

// A button going down or up on the status icon, as the toolkit reports it.
void press(GtkStatusIcon* icon, GdkEventType type, guint button) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.button = button;
    gboolean handled = FALSE;
    g_signal_emit_by_name(icon, type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event",
                          &ev->button, &handled);
    gdk_event_free(ev);
}

bool embedded(GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_is_embedded(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

struct MenuItemText {
    std::string text;
    bool separator;
    bool operator==(const MenuItemText&) const = default;
};

std::vector<MenuItemText> menu_items(GtkMenu* menu) {
    std::vector<MenuItemText> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
        const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(c->data);
        out.push_back({separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)), separator});
    }
    g_list_free(children);
    return out;
}

GtkMenuItem* menu_item(GtkMenu* menu, std::size_t index) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    auto* item = GTK_MENU_ITEM(g_list_nth_data(children, static_cast<guint>(index)));
    g_list_free(children);
    return item;
}

// Runs on a thread of its own while the loop runs; ends with the tray's "quit".
void tray_scenario(GtkApp& a) {
    auto icon = [&] { return gtk::native_status_icon(a, kTrayIconId); };
    auto has_icon = [&] { return a.find_tray_icon(kTrayIconId).has_value(); };

    a.run_on_main([&] { move_to_tray(a, "Сервер"); });
    // Once the panel shows the icon, "main" goes.
    EXPECT_TRUE(eventually([&] { return a.run_on_main([&] { return embedded(icon()); }); }));
    EXPECT_TRUE(eventually([&] { return !a.window_exists("main"); }));
    EXPECT_TRUE(hidden_in_tray);
    a.run_on_main([&] {
        gboolean visible = FALSE;
        GtkImageType storage = GTK_IMAGE_EMPTY;
        g_object_get(icon(), "visible", &visible, "storage-type", &storage, nullptr);
        // Not through its property, whose getter leaks the text in this GTK.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk::GCharPtr tooltip(gtk_status_icon_get_tooltip_text(icon()));
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_STREQ(tooltip.get(), "Kestrova \u2014 Сервер");
        EXPECT_TRUE(visible);
        EXPECT_EQ(storage, GTK_IMAGE_PIXBUF);  // the default window icon
        const std::vector<MenuItemText> expected{{"Открыть лаунчер", false}, {"", true}, {"Выйти из лаунчера", false}};
        EXPECT_EQ(menu_items(gtk::native_tray_menu(a, kTrayIconId)), expected);
    });
    // No window left, yet the process lives on: the loop still answers a while later.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(has_icon());

    // Presses, and the release of another button, leave everything as it is.
    a.run_on_main([&] {
        press(icon(), GDK_BUTTON_PRESS, 1);
        press(icon(), GDK_2BUTTON_PRESS, 1);
        press(icon(), GDK_BUTTON_RELEASE, 3);
    });
    a.run_on_main([] {});  // the handlers run from the queue, before this
    EXPECT_TRUE(has_icon());
    EXPECT_FALSE(a.window_exists("main"));

    // The left button going up brings "main" back and takes the icon away.
    a.run_on_main([&] { press(icon(), GDK_BUTTON_RELEASE, 1); });
    EXPECT_TRUE(eventually([&] { return a.window_exists("main"); }));
    EXPECT_FALSE(has_icon());
    EXPECT_TRUE(eventually([] { return !hidden_in_tray; }));
    // Its page comes from our pages again, though the web engine was let go with the last window.
    EXPECT_TRUE(eventually([&] {
        return a.run_on_main([&] {
            const char* title = webkit_web_view_get_title(gtk::native_webview(a, "main"));
            return title && std::string(title) == "index";
        });
    }));

    // Next game: the other button opens the menu, and its "open" item brings "main" back.
    a.run_on_main([&] { move_to_tray(a, "Второй"); });
    EXPECT_TRUE(eventually([&] { return !a.window_exists("main"); }));
    a.run_on_main([&] {
        g_signal_emit_by_name(icon(), "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk::native_tray_menu(a, kTrayIconId))));
        gtk_menu_item_activate(menu_item(gtk::native_tray_menu(a, kTrayIconId), 0));
    });
    EXPECT_TRUE(eventually([&] { return a.window_exists("main"); }));
    EXPECT_FALSE(has_icon());

    // And its "quit" item ends the application while it sits in the tray.
    a.run_on_main([&] { move_to_tray(a, "Третий"); });
    EXPECT_TRUE(eventually([&] { return !a.window_exists("main"); }));
    a.run_on_main([&] { gtk_menu_item_activate(menu_item(gtk::native_tray_menu(a, kTrayIconId), 2)); });
}

class GtkTray : public test::XvfbSuite {
protected:
    void SetUp() override {
        hidden_in_tray = false;
        ToolkitComplaints::install();
        ToolkitComplaints::take();
    }
    void TearDown() override { hidden_in_tray = false; }
};

TEST_F(GtkTray, IconMenuAndWindowThroughTheShellsOwnSignals) {
    test::TrayHost tray_host;
    ShellSetup s;
    s.context.window_title = "Kestrova";
    s.context.assets = &test::fixture_assets();
    s.context.default_icon_png = test::tiny_png();
    s.setup = [](AppHandle& app) { app.build_window({"main", "blank.html", 300, 200}); };
    s.on_run_event = run_event_handler;
    auto app = GtkApp::build(std::move(s));
    GtkApp& a = *app;

    std::thread scenario([&] {
        try {
            tray_scenario(a);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "scenario: " << e.what();
            a.request_exit(2);
        }
    });
    EXPECT_EQ(app->run(), 0);
    scenario.join();
    EXPECT_TRUE(hidden_in_tray);  // it was the tray's "quit" that ended the loop
    app.reset();                  // the icon goes with the application
    // Handing the launcher to the tray and back leaves the toolkit nothing to complain about.
    EXPECT_EQ(ToolkitComplaints::take(), std::vector<std::string>{});
}

// Where nothing shows tray icons (a bare X server, a desktop without a notification area), the
// window is the only way back to the launcher during the game: it stays, minimised.
TEST_F(GtkTray, WithoutANotificationAreaTheWindowStaysMinimisedAndTheTraceSaysSo) {
    test::TempFolder dir;
    ASSERT_TRUE(trace_slot().open(dir / "launcher-trace.log"));
    test::IconifyWatch iconify;
    ShellSetup s;
    s.context.window_title = "Kestrova";
    s.context.assets = &test::fixture_assets();
    s.setup = [](AppHandle& app) { app.build_window({"main", "blank.html", 300, 200}); };
    s.on_run_event = run_event_handler;
    auto app = GtkApp::build(std::move(s));
    const int code = test::run_beside_loop(*app, [&](GtkApp& a) {
        const auto main_window = a.run_on_main([&] {
            return static_cast<xcb_window_t>(
                gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk::native_window(a, "main")))));
        });
        a.run_on_main([&] { move_to_tray(a, "Сервер", 300ms); });
        EXPECT_TRUE(iconify.seen_for(main_window));
        EXPECT_TRUE(a.window_exists("main"));
        EXPECT_FALSE(hidden_in_tray);  // closing the window ends the launcher as usual
        EXPECT_TRUE(a.find_tray_icon(kTrayIconId).has_value());
        const std::string trace = test::read_file(dir / "launcher-trace.log");
        EXPECT_NE(trace.find("трей: значок не показан (нет области уведомлений); окно свёрнуто, а не уничтожено"),
                  std::string::npos)
            << trace;
        EXPECT_EQ(trace.find("окно уничтожено ("), std::string::npos) << trace;

        // The game's end brings the same window back.
        restore_from_tray(a);
        EXPECT_TRUE(a.window_exists("main"));
        EXPECT_FALSE(a.find_tray_icon(kTrayIconId).has_value());
    });
    EXPECT_EQ(code, 0);
    trace_slot().open(dir / "closed");  // lets go of the test's file before it goes
    app.reset();
    EXPECT_EQ(ToolkitComplaints::take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv
