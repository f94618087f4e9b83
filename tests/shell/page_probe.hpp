#pragma once
// What tests and benchmarks of the real pages in the GTK shell use to watch them: a script of
// their own in every web view the shell makes, from before the page's first script; outside
// addresses turned away; waits for a condition in a page; and snapshots of what a page drew.
// All of it observes the pages as they are; nothing here changes what the shell itself does.

#include "shell/gtk_pages.hpp"
#include "support/refusing_port.hpp"

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

namespace kv::test {

// Collects what a page lets escape: uncaught errors, unhandled promise rejections, its own
// console.error calls and refusals by the content security policy. Runs before the page's scripts.
inline constexpr const char* kPageErrorCollector = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__kvPageErrors) return;
  var errors = [];
  Object.defineProperty(window, '__kvPageErrors', { value: errors });
  var text = function (v) {
    return v instanceof Error ? v.name + ': ' + v.message + (v.stack ? ' @ ' + v.stack.replace(/\n/g, ' | ') : '') : String(v);
  };
  window.addEventListener('error', function (e) {
    errors.push('error: ' + (e.error ? text(e.error) : e.message) + ' (' + e.filename + ':' + e.lineno + ')');
  });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled rejection: ' + text(e.reason)); });
  document.addEventListener('securitypolicyviolation', function (e) {
    errors.push('refused by the policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
  var original = console.error;
  console.error = function () {
    errors.push('console.error: ' + Array.prototype.map.call(arguments, text).join(' '));
    return original.apply(console, arguments);
  };
})();
)JS";

// A page is quiet when no animation or transition that ends is still running (endless ones, such
// as a spinner, are left out): what a snapshot then shows is where the page has settled.
inline constexpr const char* kPageQuiet = R"JS(document.getAnimations().every(function (a) {
  var t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : {};
  return a.playState !== 'running' || t.endTime === Infinity;
}))JS";

// From construction to destruction every web view put into a window gets `source` as a script
// of its top frame at document start, and every page address outside our own origin meets a
// proxy that refuses it (the pages must do without the web-font service and the web site, and a
// test reaches no peer it did not start). With `replace_page_api` the shell's own scripts are
// taken out first, so that `source` may bring a page API of its own (a benchmark's fake). First
// thread, after GTK has been initialised.
class ViewScripts {
public:
    explicit ViewScripts(std::string source, bool replace_page_api = false)
        : source_(std::move(source)), replace_(replace_page_api) {
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));  // the signal exists once the class does
        signal_ = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
        hook_ = g_signal_add_emission_hook(signal_, 0, &ViewScripts::on_parent_set, this, nullptr);
    }
    ~ViewScripts() {
        g_signal_remove_emission_hook(signal_, hook_);
    }
    ViewScripts(const ViewScripts&) = delete;
    ViewScripts& operator=(const ViewScripts&) = delete;

private:
    // The shell puts a new view into its window before it loads the page.
    static gboolean on_parent_set(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
        auto* self = static_cast<ViewScripts*>(data);
        GObject* object = n > 0 ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
        if (!object || !WEBKIT_IS_WEB_VIEW(object) || g_object_get_data(object, "kv-probe")) return TRUE;
        auto* view = WEBKIT_WEB_VIEW(object);
        if (!gtk_widget_get_parent(GTK_WIDGET(view))) return TRUE;
        g_object_set_data(object, "kv-probe", self);
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        if (self->replace_) webkit_user_content_manager_remove_all_scripts(content);
        const char* ours[] = {"kestrova://*/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(self->source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ours, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(self->refuser_.url().c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                               WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        return TRUE;
    }

    std::string source_;
    bool replace_ = false;
    RefusingPort refuser_;  // the pages' outside addresses go to it as their proxy
    guint signal_ = 0;
    gulong hook_ = 0;
};

// Waits until the expression holds in the window's page (the window may appear meanwhile);
// throws, naming the expression, when it has not held within the pages' bound.
inline void wait_for(GtkApp& app, const std::string& label, const std::string& expression,
                     std::chrono::steady_clock::duration bound = kPageBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        try {
            if (app.window_exists(label) && app.run_on_main([&] { return gtk::page_loaded(app, label); }) &&
                page_eval(app, label, "return !!(" + expression + ")") == json(true))
                return;
        } catch (const std::exception&) {
            // The window went between the questions; the bound decides.
        }
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("in " + label + " never came: " + expression);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// What the collector of kPageErrorCollector saw in the window's page so far.
inline json page_errors(GtkApp& app, const std::string& label) {
    return page_eval(app, label, "return window.__kvPageErrors ? Array.from(window.__kvPageErrors) : 'no collector'");
}

struct Snapshot {
    int width = 0, height = 0;
    std::size_t colours = 0;  // distinct ARGB values, counted up to 4096
    double covered = 0;       // the share of pixels drawn at 94 % opacity or more
};

// The visible part of the window's page as the engine draws it, transparent where the page
// leaves the window clear, written as a PNG file.
inline Snapshot save_snapshot(GtkApp& app, const std::string& label, const std::filesystem::path& png) {
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    auto done = std::make_shared<std::promise<cairo_surface_t*>>();
    auto taken = done->get_future();
    app.run_on_main([&] {
        webkit_web_view_get_snapshot(
            gtk::native_webview(app, label), WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<cairo_surface_t*>>> p(
                    static_cast<std::shared_ptr<std::promise<cairo_surface_t*>>*>(data));
                GError* raw = nullptr;
                cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &raw);
                gtk::GErrorPtr err(raw);
                (*p)->set_value(s);
            },
            new std::shared_ptr<std::promise<cairo_surface_t*>>(done));
    });
    if (taken.wait_for(kPageBound) != std::future_status::ready) throw std::runtime_error("snapshot never came");
    Surface surface(taken.get(), &cairo_surface_destroy);
    if (!surface) throw std::runtime_error("no snapshot of " + label);
    cairo_surface_flush(surface.get());
    Snapshot shot;
    shot.width = cairo_image_surface_get_width(surface.get());
    shot.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    std::unordered_set<std::uint32_t> seen;
    std::size_t covered = 0;
    for (int y = 0; y < shot.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < shot.width; ++x) {
            if (seen.size() < 4096) seen.insert(row[x]);
            covered += (row[x] >> 24) >= 0xf0;
        }
    }
    shot.colours = seen.size();
    if (shot.width > 0 && shot.height > 0) shot.covered = static_cast<double>(covered) / shot.width / shot.height;
    std::filesystem::create_directories(png.parent_path());
    if (cairo_surface_write_to_png(surface.get(), png.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + png.string());
    return shot;
}

}  // namespace kv::test
