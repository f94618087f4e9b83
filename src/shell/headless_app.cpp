/*
 * Runs the shell's AppHandle with no display. One worker thread acts as the first thread and
 * drains a task queue, while windows, tray icons and events are kept as plain records under
 * state_mutex_ for tests to read, drive and inject faults into. Other threads reach the loop
 * through post_to_main, or through run_on_main for window and tray operations. The loop ends once
 * an exit request goes through (last window removed, request_exit, or a failing setup hook), and
 * wait_exit then gives its code.
 */
#include "shell/headless_app.hpp"

#include "core/error.hpp"

namespace kv {

// The shared future lets wait_exit be called more than once, and from several threads.
HeadlessApp::HeadlessApp(ShellSetup setup) : setup_(std::move(setup)) {
    exit_future_ = exit_code_.get_future().share();
    std::promise<void> started;
    auto ready = started.get_future();
    // The lambda holds a reference to the local promise; the wait below keeps that promise alive
    // until the thread has used it.
    thread_ = std::thread([this, &started] {
        thread_id_ = std::this_thread::get_id();
        started.set_value();
        loop();
    });
    // After this wait thread_id_ is set, so on_main_thread answers correctly from the moment
    // construction returns.
    ready.wait();
}

HeadlessApp::~HeadlessApp() {
    // The first thread goes first: while it runs, a command it delivers may create the run time or
    // post to it, and the run time must not be destroyed under it. Tasks still running then find
    // the loop ended (their window operations fail and their events are dropped), as with GTK.
    {
        // The loop sees quit_ only after the task it is running finishes, so the join waits out
        // that task.
        std::lock_guard lock(wake_mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    stop_runtime();
}

void HeadlessApp::loop() {
    // The setup hook and the ready event run on the loop thread before any queued task.
    try {
        if (setup_.setup) setup_.setup(*this);
        if (setup_.on_run_event) setup_.on_run_event(*this, RunEvent{RunEvent::Kind::ready, {}});
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(state_mutex_);
            setup_error_ = error_text(e);
        }
        // The loop below then breaks at once and the exit code is 1.
        exit_code_value_ = 1;
        std::lock_guard lock(wake_mutex_);
        quit_ = true;
    }
    for (;;) {
        {
            std::unique_lock lock(wake_mutex_);
            // has_work_ is set under wake_mutex_ in post_to_main, so a push that lands before this
            // wait cannot be missed.
            wake_.wait(lock, [&] { return quit_ || has_work_; });
            if (quit_) break;
            // Cleared before take_all. A push between here and take_all is collected by it, and
            // the extra wake-up finds an empty queue.
            has_work_ = false;
        }
        for (auto& w : queue_.take_all()) {
            w();
            std::lock_guard lock(wake_mutex_);
            // An exit request made by a task stops the loop here; tasks left in this batch are not
            // run.
            if (quit_) break;
        }
    }
    // After close, post_to_main returns false, so work posted after the end is refused.
    queue_.close();
    exit_code_.set_value(exit_code_value_);
}

int HeadlessApp::wait_exit() { return exit_future_.get(); }

void HeadlessApp::sync() {
    // Passes an empty task through run_on_main; callers use it to wait for the loop.
    run_on_main([] {});
}

bool HeadlessApp::post_to_main(std::function<void()> work) {
    bool was_empty = false;
    // push fails only once the queue is closed, and then nothing will ever run the work.
    if (!queue_.push(std::move(work), was_empty)) return false;
    {
        std::lock_guard lock(wake_mutex_);
        has_work_ = true;
    }
    wake_.notify_all();
    return true;
}

bool HeadlessApp::on_main_thread() const { return std::this_thread::get_id() == thread_id_; }

void HeadlessApp::set_event_sink(std::function<void(const RecordedEvent&)> sink) {
    std::lock_guard lock(state_mutex_);
    sink_ = std::move(sink);
}

void HeadlessApp::record_events_for_absent_windows(bool on) {
    std::lock_guard lock(state_mutex_);
    absent_windows_get_events_ = on;
}

std::map<std::string, HeadlessWindow, std::less<>> HeadlessApp::windows() const {
    std::lock_guard lock(state_mutex_);
    return windows_;
}

std::vector<RecordedEvent> HeadlessApp::events() const {
    std::lock_guard lock(state_mutex_);
    return events_;
}

std::optional<std::string> HeadlessApp::setup_error() const {
    std::lock_guard lock(state_mutex_);
    return setup_error_;
}

std::future<CommandAnswer> HeadlessApp::invoke(std::string label, std::string command, json args) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto result = promise->get_future();
    // The promise sits behind a shared_ptr so the responder stays copyable and can be answered
    // from any thread.
    Invocation inv{std::move(command), std::move(args), std::move(label), this,
                   Responder([promise](CommandAnswer a) { promise->set_value(std::move(a)); })};
    // Commands are delivered on the loop thread, as the GTK shell does from its message handler.
    post_to_main([this, inv = std::move(inv)]() mutable {
        deliver_invocation(setup_.context.command_windows, setup_.commands, std::move(inv));
    });
    return result;
}

void HeadlessApp::deliver(RecordedEvent ev) {
    post_to_main([this, ev = std::move(ev)] {
        std::function<void(const RecordedEvent&)> sink;
        {
            std::lock_guard lock(state_mutex_);
            // An event for a label without a window reaches nobody, as with real windows.
            if (ev.target && !absent_windows_get_events_ && !windows_.contains(*ev.target)) return;
            events_.push_back(ev);
            // The sink is copied out and called after the lock is released, so it may call
            // events() or windows() without blocking on state_mutex_.
            sink = sink_;
        }
        if (sink) sink(ev);
    });
}

void HeadlessApp::emit(std::string_view event, const json& payload) {
    deliver(RecordedEvent{std::nullopt, std::string(event), payload});
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const json& payload) {
    deliver(RecordedEvent{std::string(label), std::string(event), payload});
}

void HeadlessApp::build_window(const WindowSpec& spec) {
    run_on_main([&] {
        std::lock_guard lock(state_mutex_);
        // The fault is checked before the duplicate check, so an injected fault wins even for a
        // label that is already taken.
        check_fault("build_window");
        if (windows_.contains(spec.label)) throw Error(window_exists_text(spec.label));
        windows_.emplace(spec.label, HeadlessWindow{spec.page, spec.width, spec.height});
    });
}

template <class F>
void HeadlessApp::with_window(std::string_view operation, std::string_view label, F f) {
    run_on_main([&] {
        std::lock_guard lock(state_mutex_);
        // The fault check comes before the lookup, so an injected fault is thrown even for a
        // missing label. f runs under state_mutex_ and must not call back into the app.
        check_fault(operation);
        auto it = windows_.find(label);
        if (it == windows_.end()) throw Error(no_window_text(label));
        f(it->second);
    });
}

bool HeadlessApp::window_exists(std::string_view label) {
    return run_on_main([&] {
        std::lock_guard lock(state_mutex_);
        return windows_.contains(label);
    });
}

void HeadlessApp::show(std::string_view label) {
    // Showing does not give focus; a later focus call does.
    with_window("show", label, [](HeadlessWindow& w) { w.visible = true; });
}
void HeadlessApp::hide(std::string_view label) {
    // Hiding or minimising drops focus; unminimize leaves focus unchanged.
    with_window("hide", label, [](HeadlessWindow& w) { w.visible = false; w.focused = false; });
}
void HeadlessApp::minimize(std::string_view label) {
    with_window("minimize", label, [](HeadlessWindow& w) { w.minimized = true; w.focused = false; });
}
void HeadlessApp::unminimize(std::string_view label) {
    with_window("unminimize", label, [](HeadlessWindow& w) { w.minimized = false; });
}
void HeadlessApp::focus(std::string_view label) {
    with_window("focus", label, [](HeadlessWindow& w) { w.focused = true; });
}
void HeadlessApp::set_inner_size(std::string_view label, double width, double height) {
    with_window("set_inner_size", label, [&](HeadlessWindow& w) { w.width = width; w.height = height; });
}
void HeadlessApp::center(std::string_view label) {
    // Counts the calls, since a headless window has no position.
    with_window("center", label, [](HeadlessWindow& w) { ++w.centred; });
}

// A close here cannot be refused; it removes the window exactly as destroy does.
void HeadlessApp::close(std::string_view label) { destroy(label); }

void HeadlessApp::destroy(std::string_view label) {
    run_on_main([&] {
        {
            std::lock_guard lock(state_mutex_);
            check_fault("destroy");
            if (!windows_.contains(label)) throw Error(no_window_text(label));
        }
        // Called after the lock is released, because removal may reach exit_request and its
        // run-event hook.
        remove_window(label);
    });
}

void HeadlessApp::remove_window(std::string_view label) {
    bool last = false;
    {
        std::lock_guard lock(state_mutex_);
        // Precondition: the label exists. The caller has checked it, and find must not return end
        // here.
        windows_.erase(windows_.find(label));
        last = windows_.empty();
    }
    // Removing the last window asks to exit with no code, which becomes 0 unless the hook prevents
    // it.
    if (last) exit_request(std::nullopt);
}

void HeadlessApp::check_fault(std::string_view operation) {
    // Callers hold state_mutex_. The thrown text is whatever set_fault stored for that operation
    // name.
    if (auto it = faults_.find(operation); it != faults_.end()) throw Error(it->second);
}

void HeadlessApp::set_fault(std::string operation, std::optional<std::string> error) {
    std::lock_guard lock(state_mutex_);
    // A present error arms the fault, replacing any earlier one; nullopt clears it.
    if (error)
        faults_.insert_or_assign(std::move(operation), std::move(*error));
    else
        faults_.erase(operation);
}

void HeadlessApp::create_tray_icon(const TrayIconSpec& spec) {
    run_on_main([&] {
        std::lock_guard lock(state_mutex_);
        check_fault("create_tray_icon");
        if (tray_icons_.contains(spec.id)) throw Error(tray_icon_exists_text(spec.id));
        tray_icons_.emplace(spec.id, spec);
    });
}

std::optional<TrayIconSpec> HeadlessApp::find_tray_icon(std::string_view id) {
    return run_on_main([&]() -> std::optional<TrayIconSpec> {
        std::lock_guard lock(state_mutex_);
        auto it = tray_icons_.find(id);
        // Takes no fault, so lookups keep working while a fault is armed.
        if (it == tray_icons_.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<TrayIconSpec> HeadlessApp::remove_tray_icon(std::string_view id) {
    return run_on_main([&]() -> std::optional<TrayIconSpec> {
        std::lock_guard lock(state_mutex_);
        check_fault("remove_tray_icon");
        auto it = tray_icons_.find(id);
        if (it == tray_icons_.end()) return std::nullopt;
        TrayIconSpec removed = std::move(it->second);
        tray_icons_.erase(it);
        return removed;
    });
}

const std::optional<std::string>& HeadlessApp::default_window_icon() const { return setup_.context.default_icon_png; }

bool HeadlessApp::tray_icon_shown(std::string_view id) {
    return run_on_main([&] {
        std::lock_guard lock(state_mutex_);
        // Both the tray area and a registered icon are needed; with set_tray_area(false) no icon
        // counts as shown.
        return tray_area_ && tray_icons_.contains(id);
    });
}

void HeadlessApp::set_tray_area(bool present) {
    std::lock_guard lock(state_mutex_);
    tray_area_ = present;
}

std::map<std::string, TrayIconSpec, std::less<>> HeadlessApp::tray_icons() const {
    std::lock_guard lock(state_mutex_);
    return tray_icons_;
}

void HeadlessApp::fire_tray_menu_event(std::string icon_id, std::string item_id) {
    post_to_main([this, icon_id = std::move(icon_id), item_id = std::move(item_id)] {
        // The icon spec is copied out, so the handler runs without the lock and may remove the
        // icon itself.
        std::optional<TrayIconSpec> icon = find_tray_icon(icon_id);
        if (icon && icon->on_menu_event) icon->on_menu_event(*this, TrayMenuEvent{item_id});
    });
}

void HeadlessApp::fire_tray_icon_event(std::string icon_id, TrayIconEvent event) {
    post_to_main([this, icon_id = std::move(icon_id), event] {
        std::optional<TrayIconSpec> icon = find_tray_icon(icon_id);
        if (icon && icon->on_icon_event) icon->on_icon_event(*this, event);
    });
}

void HeadlessApp::request_exit(int code) {
    // Posted, so the request is decided on the loop thread like every other exit request.
    post_to_main([this, code] { exit_request(code); });
}

void HeadlessApp::exit_request(std::optional<int> code) {
    RunDecision d = RunDecision::proceed;
    // The hook may veto; a vetoed request leaves quit_ and the stored exit code untouched.
    if (setup_.on_run_event) d = setup_.on_run_event(*this, RunEvent{RunEvent::Kind::exit_requested, code});
    if (d == RunDecision::prevent_exit) return;
    exit_code_value_ = code.value_or(0);
    std::lock_guard lock(wake_mutex_);
    // No notify is needed: this runs on the loop thread, which checks quit_ right after the
    // current task.
    quit_ = true;
}

}  // namespace kv
