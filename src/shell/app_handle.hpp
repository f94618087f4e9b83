#pragma once
// The one interface through which the program talks to its windows.
//
// Code above the shell never sees GTK: commands, the play pipeline and the tray work with an
// `AppHandle`. The GTK implementation (kestrova_gtk) drives real windows; `HeadlessApp` records
// what it was asked, for tests and the command-line driver.
//
// Every window operation takes effect on the first thread (the thread that runs the event loop).
// Called from another thread, the operation hops there and waits for its outcome, so errors come
// back to the caller either way.

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/tray_icon.hpp"
#include "shell/desktop.hpp"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// What `build_window` needs: the label that names the window from then on, the page of the
// compiled-in assets ("index.html") and the inner size in logical pixels.
struct WindowSpec {
    std::string label;
    std::string page;
    double width = 0;
    double height = 0;
};

class AppHandle {
public:
    virtual ~AppHandle();

    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    // Sends an event to every window's page. Any thread; never blocks on the pages.
    virtual void emit(std::string_view event, const json& payload) = 0;
    // Sends an event to the window with this label only; nothing when there is none. Any thread.
    virtual void emit_to(std::string_view label, std::string_view event, const json& payload) = 0;

    // Queues work to run on the first thread, after what is already queued. Any thread; false when
    // the event loop has ended (the work is dropped).
    virtual bool post_to_main(std::function<void()> work) = 0;
    // True on the thread that runs the event loop. Any thread.
    virtual bool on_main_thread() const = 0;

    // Makes a visible, focused window. Any thread (created on the first thread, waited for).
    // Throws kv::Error naming the label when a window with that label already exists.
    virtual void build_window(const WindowSpec& spec) = 0;

    // Window operations by label. Any thread (carried out on the first thread, waited for).
    // Each throws kv::Error naming the label when no such window exists.
    virtual bool window_exists(std::string_view label) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    virtual void minimize(std::string_view label) = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    // A close request: the window goes (nothing in the program refuses it).
    virtual void close(std::string_view label) = 0;
    // Removes the window at once, without a close request.
    virtual void destroy(std::string_view label) = 0;
    virtual void set_inner_size(std::string_view label, double width, double height) = 0;
    virtual void center(std::string_view label) = 0;

    // Tray icons by id. Any thread (carried out on the first thread, waited for).
    // Puts a new icon into the notification area; throws kv::Error naming the id when an icon
    // with that id exists, or the toolkit's error when it cannot be made.
    virtual void create_tray_icon(const TrayIconSpec& spec) = 0;
    // A copy of what the icon was made from; none when there is no icon with that id.
    virtual std::optional<TrayIconSpec> find_tray_icon(std::string_view id) = 0;
    // Takes the icon out of the notification area and gives back what it was made from; none
    // (and nothing happens) when there is no icon with that id.
    virtual std::optional<TrayIconSpec> remove_tray_icon(std::string_view id) = 0;
    // Whether a notification area shows the icon now; false when there is no icon with that id,
    // and for a while after an icon is made (the notification area takes it in later), or for
    // good where the desktop has no notification area at all.
    virtual bool tray_icon_shown(std::string_view id) = 0;
    // The application's default window icon (PNG bytes), which tray icons show too; none when
    // the application has none. Any thread; never changes.
    virtual const std::optional<std::string>& default_window_icon() const = 0;

    // Asks the event loop to end with this exit code. Any thread; the run-event handler sees the
    // request first (an exit request with a code is never refused by ours).
    virtual void request_exit(int code) = 0;

    // The desktop's file manager, web browser and folder picker. Lives as long as the shell.
    virtual Desktop& desktop() = 0;

    // The async run time, created on first use. Any thread.
    Runtime& runtime();

    // Runs `f` on the first thread and hands back its result or exception; inline when already
    // there. Throws kv::Error when the event loop has ended.
    template <class F>
    auto run_on_main(F f) -> decltype(f()) {
        if (on_main_thread()) return f();
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        // The queue holds the only reference: when the loop ends with the work unrun, dropping
        // it breaks the promise and the wait below ends instead of hanging.
        if (!post_to_main([task = std::move(task)] { (*task)(); })) throw_loop_ended();
        try {
            return result.get();
        } catch (const std::future_error&) {
            throw_loop_ended();  // dropped unrun when the loop ended
        }
    }

protected:
    AppHandle() = default;
    // Stops, joins and destroys the run time. Implementations call it in their destructor once
    // their first thread no longer hands work to the run time and before any member of theirs is
    // destroyed, so that no task calls into a half-destroyed shell.
    void stop_runtime();

private:
    [[noreturn]] static void throw_loop_ended();

    std::once_flag runtime_once_;
    std::unique_ptr<Runtime> runtime_;
};

// The text of the shell's error for an operation on a label that has no window.
std::string no_window_text(std::string_view label);
// The text of the shell's error when a label is taken already.
std::string window_exists_text(std::string_view label);
// The text of the shell's error when a tray icon id is taken already.
std::string tray_icon_exists_text(std::string_view id);

}  // namespace kv
