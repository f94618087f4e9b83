#pragma once
// The GTK 3 + WebKitGTK shell. This header includes no GTK: the executable and code above the
// shell see only an AppHandle that can run its loop.

#include "shell/app_handle.hpp"
#include "shell/shell_setup.hpp"

#include <memory>

namespace kv {

class GtkApp final : public AppHandle {
public:
    // Initialises GTK on the calling thread, which becomes the first thread. Throws kv::Error
    // when there is no display to open.
    static std::unique_ptr<GtkApp> build(ShellSetup setup);
    ~GtkApp() override;

    // Runs the event loop on the first thread until an exit request goes through; calls the setup
    // hook first. Gives the exit code (1 when the setup hook failed; its error is on stderr).
    int run();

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
    Desktop& desktop() override;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit GtkApp(ShellSetup setup);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv
