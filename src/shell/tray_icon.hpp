#pragma once
// A tray icon as the shell makes it: an image in the notification area with a tooltip, a small
// menu that opens with the secondary mouse button, and two handlers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class AppHandle;

// One entry of a tray icon's menu: an item with its id and text, or a separator line.
struct TrayMenuEntry {
    std::string id;  // what the menu handler is told; empty for a separator
    std::string text;
    bool separator = false;

    static TrayMenuEntry item(std::string id, std::string text) { return {std::move(id), std::move(text), false}; }
    static TrayMenuEntry separator_line() { return {{}, {}, true}; }
    bool operator==(const TrayMenuEntry&) const = default;
};

// A menu item was chosen.
struct TrayMenuEvent {
    std::string id;
};

enum class MouseButton { left, right, middle, other };
enum class ButtonState { down, up };

// Something happened to the icon itself.
struct TrayIconEvent {
    enum class Kind {
        click,         // a button went down or up (`state` tells which)
        double_click,  // the second press of a double click
        enter,         // the pointer came over the icon
        move,          // the pointer moved over the icon
        leave,         // the pointer left the icon
    };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
    double x = 0, y = 0;  // the pointer on the screen
};

// Everything a tray icon is made from. The menu opens with the secondary button only; a left
// click goes to `on_icon_event` like every other event of the icon.
struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    // The image as PNG bytes; none: the icon has no image of its own (the toolkit's blank one).
    std::optional<std::string> icon_png;
    std::vector<TrayMenuEntry> menu;
    // Both are called on the first thread, never from inside the toolkit's own signal, so they
    // may remove the very icon they belong to.
    std::function<void(AppHandle&, const TrayMenuEvent&)> on_menu_event;
    std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

}  // namespace kv
