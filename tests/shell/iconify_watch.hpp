#pragma once
// Watches the X server's root window for a client asking to be minimised: the message a window
// manager acts on. The test displays have none, so the window's own state never changes and this
// message is the only sign that a window was minimised.

#include "support/eventually.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace kv::test {

class IconifyWatch {
public:
    IconifyWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "WM_CHANGE_STATE";
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!reply) {
            xcb_disconnect(connection_);
            throw std::runtime_error("the test display does not answer");
        }
        change_state_ = reply->atom;
        std::free(reply);
        xcb_flush(connection_);
    }
    ~IconifyWatch() { xcb_disconnect(connection_); }
    IconifyWatch(const IconifyWatch&) = delete;
    IconifyWatch& operator=(const IconifyWatch&) = delete;

    // Whether a request to minimise `window` has come, waiting for one within `limit`.
    bool seen_for(xcb_window_t window, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
        constexpr std::uint32_t kIconicState = 3;
        return eventually([&] {
            bool match = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    match |= message->window == window && message->type == change_state_ &&
                             message->data.data32[0] == kIconicState;
                }
                std::free(event);
            }
            return match;
        }, limit);
    }

private:
    xcb_connection_t* connection_;
    xcb_atom_t change_state_ = 0;
};

}  // namespace kv::test
