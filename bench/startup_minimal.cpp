// The reference of the start-up benchmark: a minimal GTK + WebKitGTK window that shows one page
// (the starter page, at the starter window's size) and reports when it has loaded.

#include "shell/asset_table.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string page = kv::ui_assets().load("/starter.html").value_or("<p>Kestrova</p>");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 360, 100);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
        if (e == WEBKIT_LOAD_FINISHED) {
            std::printf("page-loaded main\n");
            std::fflush(stdout);
        }
    }), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
