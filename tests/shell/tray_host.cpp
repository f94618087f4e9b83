// A notification area for tests under Xvfb, which has none: it owns the screen's system tray
// selection, announces itself to the clients as the tray protocol says, and embeds every icon
// that asks to be docked in a small window of its own. Prints "ready" once icons can dock.
// Ends with the process that started it.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr long kRequestDock = 0;

GtkWidget* g_icons = nullptr;
Atom g_opcode = None;

// A panel lays its icons out again a moment after they have docked: the icon gets a size of the
// panel's choosing after the one it came with.
void on_plug_added(GtkSocket* socket, gpointer) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
        gtk_widget_set_size_request(GTK_WIDGET(data), 22, 22);
        return G_SOURCE_REMOVE;
    }, g_object_ref(socket), g_object_unref);
}

GdkFilterReturn on_client_message(GdkXEvent* raw, GdkEvent*, gpointer) {
    const XEvent* ev = static_cast<const XEvent*>(raw);
    if (ev->type != ClientMessage || ev->xclient.message_type != g_opcode || ev->xclient.data.l[1] != kRequestDock)
        return GDK_FILTER_CONTINUE;
    GtkWidget* socket = gtk_socket_new();
    gtk_widget_set_size_request(socket, 24, 24);
    g_signal_connect(socket, "plug-added", G_CALLBACK(on_plug_added), nullptr);
    gtk_box_pack_start(GTK_BOX(g_icons), socket, FALSE, FALSE, 0);
    gtk_widget_show(socket);
    gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(ev->xclient.data.l[2]));
    return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_icons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), g_icons);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 24);
    gtk_widget_show_all(window);

    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window owner = GDK_WINDOW_XID(gtk_widget_get_window(window));
    const int screen = DefaultScreen(display);
    const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    g_opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const long horizontal = 0;
    XChangeProperty(display, owner, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
    gdk_window_add_filter(gtk_widget_get_window(window), on_client_message, nullptr);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    if (XGetSelectionOwner(display, selection) != owner) return 1;

    // Clients that started before the tray wait for this message.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = RootWindow(display, screen);
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(display, RootWindow(display, screen), False, StructureNotifyMask, &manager);
    XSync(display, False);

    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
}
