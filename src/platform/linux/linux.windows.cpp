// Top-level windows of the X display named by $DISPLAY.
//
// XCB rather than Xlib: a window may vanish between two questions about it, and Xlib reports that
// through one process-wide error handler whose default ends the process (and which GDK owns in
// the launcher). XCB hands each request's error back to the request, on any thread.
//
// Which windows count as top-level: under a reparenting window manager the children of the root
// are the manager's frames, owned by the manager's process; the application's own window sits
// inside its frame and carries WM_STATE. So for each child of the root the window with WM_STATE
// at or below it is taken; without one (no window manager, or an override-redirect window) the
// root's child itself.

#include "platform/window_list.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kv::platform {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The reply of one request; none on an error (the error is freed, not reported).
template <class T, class Cookie, class Fn>
Reply<T> reply_of(xcb_connection_t* c, Cookie cookie, Fn fn) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> reply(fn(c, cookie, &error));
    std::free(error);
    return reply;
}

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

xcb_atom_t existing_atom(xcb_connection_t* c, std::string_view name) {
    auto reply = reply_of<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), xcb_intern_atom_reply);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool has_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;
    auto reply = reply_of<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), xcb_get_property_reply);
    return reply && reply->type != XCB_ATOM_NONE;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto reply = reply_of<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, window),
                                                             xcb_get_window_attributes_reply);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t window) {
    auto reply = reply_of<xcb_query_tree_reply_t>(c, xcb_query_tree(c, window), xcb_query_tree_reply);
    if (!reply) return {};
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    return {first, first + xcb_query_tree_children_length(reply.get())};
}

// The application window of one child of the root (see the top of the file). A frame holds a few
// windows; the search stops after a bounded number so a hostile tree cannot stall it.
xcb_window_t client_window(xcb_connection_t* c, xcb_window_t top, xcb_atom_t wm_state) {
    if (wm_state == XCB_ATOM_NONE || has_property(c, top, wm_state)) return top;
    constexpr int kMaxVisited = 256;
    std::deque<xcb_window_t> queue;
    for (auto w : children_of(c, top)) queue.push_back(w);
    for (int visited = 0; !queue.empty() && visited < kMaxVisited; ++visited) {
        const xcb_window_t w = queue.front();
        queue.pop_front();
        if (has_property(c, w, wm_state)) return w;
        for (auto child : children_of(c, w)) queue.push_back(child);
    }
    return top;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

class XcbWindow final : public TopLevelWindow {
public:
    struct Shared {
        xcb_connection_t* c;
        bool res_present;
        xcb_atom_t net_wm_pid;
        std::string host;
    };
    XcbWindow(const Shared& shared, xcb_window_t window) : s_(shared), window_(window) {}

    bool visible() const override { return viewable(s_.c, window_); }

    std::optional<std::uint32_t> process_id() const override {
        if (auto pid = pid_from_server()) return pid;
        return pid_from_property();
    }

    std::optional<WindowSize> size() const override {
        auto reply = reply_of<xcb_get_geometry_reply_t>(s_.c, xcb_get_geometry(s_.c, window_), xcb_get_geometry_reply);
        if (!reply) return std::nullopt;
        return WindowSize{reply->width, reply->height};
    }

private:
    // The X server knows the process of each local client from its socket: no window can lie
    // about it.
    std::optional<std::uint32_t> pid_from_server() const {
        if (!s_.res_present) return std::nullopt;
        const xcb_res_client_id_spec_t spec{window_, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto reply = reply_of<xcb_res_query_client_ids_reply_t>(s_.c, xcb_res_query_client_ids(s_.c, 1, &spec),
                                                                xcb_res_query_client_ids_reply);
        if (!reply) return std::nullopt;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1)
                return *xcb_res_client_id_value_value(it.data);
        }
        return std::nullopt;
    }

    // Servers without the resource extension: the id the window states itself, believed only
    // when the window also says it comes from this machine.
    std::optional<std::uint32_t> pid_from_property() const {
        if (s_.net_wm_pid == XCB_ATOM_NONE || s_.host.empty()) return std::nullopt;
        auto machine = reply_of<xcb_get_property_reply_t>(
            s_.c, xcb_get_property(s_.c, 0, window_, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64),
            xcb_get_property_reply);
        if (!machine || machine->format != 8) return std::nullopt;
        const std::string_view stated(static_cast<const char*>(xcb_get_property_value(machine.get())),
                                      static_cast<std::size_t>(xcb_get_property_value_length(machine.get())));
        if (stated != s_.host) return std::nullopt;
        auto pid = reply_of<xcb_get_property_reply_t>(
            s_.c, xcb_get_property(s_.c, 0, window_, s_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1), xcb_get_property_reply);
        if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4) return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
    }

    const Shared& s_;
    xcb_window_t window_;
};

bool resource_extension_present(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present) return false;
    // Client ids came with version 1.2 of the extension.
    auto version =
        reply_of<xcb_res_query_version_reply_t>(c, xcb_res_query_version(c, 1, 2), xcb_res_query_version_reply);
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

}  // namespace

void enumerate_top_level_windows(const WindowProbe& probe) {
    Connection conn;
    conn.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn.c)) return;
    const XcbWindow::Shared shared{conn.c, resource_extension_present(conn.c), existing_atom(conn.c, "_NET_WM_PID"),
                                   host_name()};
    const xcb_atom_t wm_state = existing_atom(conn.c, "WM_STATE");
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn.c)); screens.rem; xcb_screen_next(&screens)) {
        for (const xcb_window_t top : children_of(conn.c, screens.data->root)) {
            // Nothing inside a window that is not shown is shown: no need to look for the client.
            const xcb_window_t window = viewable(conn.c, top) ? client_window(conn.c, top, wm_state) : top;
            if (!probe(XcbWindow(shared, window))) return;
        }
    }
}

}  // namespace kv::platform
