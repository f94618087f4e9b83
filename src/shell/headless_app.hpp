#pragma once
// A shell without a display: it records the windows and events it is asked for and runs the
// first thread as a loop of its own. Used by tests and the command-line driver.
//
// Thread-safe like every AppHandle; the recorded state is read through copies.

#include "shell/app_handle.hpp"
#include "shell/headless_desktop.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell_setup.hpp"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kv {

struct HeadlessWindow {
    std::string page;
    double width = 0;
    double height = 0;
    bool visible = true;
    bool minimized = false;
    bool focused = true;
    int centred = 1;  // how often it was centred (once when made)
};

struct RecordedEvent {
    std::optional<std::string> target;  // the label for emit_to, none for emit to all
    std::string name;
    json payload;
    bool operator==(const RecordedEvent&) const = default;
};

class HeadlessApp final : public AppHandle {
public:
    // Starts the first thread at once; it runs the setup hook, then the loop.
    explicit HeadlessApp(ShellSetup setup);
    ~HeadlessApp() override;

    // The event sink sees every event as it is delivered, on the first thread.
    void set_event_sink(std::function<void(const RecordedEvent&)> sink);
    // Whether events for a label without a window are still recorded and handed to the sink (a
    // driver without windows that prints what the console would get). Off at first, as with real
    // windows, where such an event reaches nobody.
    void record_events_for_absent_windows(bool on);

    // A page of window `label` invokes a command. Any thread; the future holds the answer.
    std::future<CommandAnswer> invoke(std::string label, std::string command, json args = json::object());

    // Blocks until the loop has ended and gives its exit code (1 when the setup hook failed).
    int wait_exit();
    // Blocks until everything queued for the first thread so far has run.
    void sync();

    std::map<std::string, HeadlessWindow, std::less<>> windows() const;
    std::vector<RecordedEvent> events() const;
    std::optional<std::string> setup_error() const;
    std::map<std::string, TrayIconSpec, std::less<>> tray_icons() const;

    // The user acts on a tray icon: its handler runs on the first thread, as the shell would
    // call it; nothing happens when there is no icon with that id. Any thread; returns at once.
    void fire_tray_menu_event(std::string icon_id, std::string item_id);
    void fire_tray_icon_event(std::string icon_id, TrayIconEvent event);

    // From now on the window or tray operation of this name (its AppHandle name: "build_window",
    // "destroy", "show", "create_tray_icon", "remove_tray_icon", ...) fails with `error`; none:
    // it works again. Lookups (`window_exists`, `find_tray_icon`) never fail. Any thread.
    void set_fault(std::string operation, std::optional<std::string> error);

    // Whether a notification area shows tray icons (it does unless told otherwise). Any thread.
    void set_tray_area(bool present);

    // AppHandle
    void emit(std::string_view event, const json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const json& payload) override;
    bool post_to_main(std::function<void()> work) override;
    bool on_main_thread() const override;
    void build_window(const WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    void show(std::string_view label) override;
    void hide(std::string_view label) override;
    void minimize(std::string_view label) override;
    void unminimize(std::string_view label) override;
    void focus(std::string_view label) override;
    void close(std::string_view label) override;
    void destroy(std::string_view label) override;
    void set_inner_size(std::string_view label, double width, double height) override;
    void center(std::string_view label) override;
    void create_tray_icon(const TrayIconSpec& spec) override;
    std::optional<TrayIconSpec> find_tray_icon(std::string_view id) override;
    std::optional<TrayIconSpec> remove_tray_icon(std::string_view id) override;
    bool tray_icon_shown(std::string_view id) override;
    const std::optional<std::string>& default_window_icon() const override;
    void request_exit(int code) override;
    Desktop& desktop() override { return desktop_; }
    // The same desktop, with what it recorded and the answers a test chose.
    HeadlessDesktop& headless_desktop() { return desktop_; }

private:
    void loop();
    void deliver(RecordedEvent ev);
    void exit_request(std::optional<int> code);  // first thread
    void remove_window(std::string_view label);   // first thread
    template <class F> void with_window(std::string_view operation, std::string_view label, F f);
    void check_fault(std::string_view operation);  // under state_mutex_

    ShellSetup setup_;
    MainQueue queue_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool quit_ = false;      // under wake_mutex_
    bool has_work_ = false;  // under wake_mutex_
    int exit_code_value_ = 0;  // first thread

    mutable std::mutex state_mutex_;
    std::map<std::string, HeadlessWindow, std::less<>> windows_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> sink_;
    bool absent_windows_get_events_ = false;
    std::optional<std::string> setup_error_;
    std::map<std::string, TrayIconSpec, std::less<>> tray_icons_;
    bool tray_area_ = true;
    std::map<std::string, std::string, std::less<>> faults_;
    HeadlessDesktop desktop_{*this};

    std::promise<int> exit_code_;
    std::shared_future<int> exit_future_;
    std::thread thread_;
    std::thread::id thread_id_;
};

}  // namespace kv
