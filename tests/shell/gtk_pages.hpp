#pragma once
// Helpers of the tests that drive the GTK shell's pages: waiting for a page and running a script
// in it. Callable from any thread but the first (they wait for the first thread).

#include "core/json.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_native.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace kv::test {

// Generous: a cold WebKit start under a loaded machine can take seconds.
inline constexpr auto kPageBound = std::chrono::seconds(60);

inline void wait_loaded(GtkApp& app, const std::string& label) {
    const auto end = std::chrono::steady_clock::now() + kPageBound;
    while (!app.run_on_main([&] { return gtk::page_loaded(app, label); })) {
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error("page of " + label + " never loaded");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs an async script function body in a page and gives its result as JSON.
inline json page_eval(GtkApp& app, const std::string& label, const std::string& body) {
    auto done = std::make_shared<std::promise<json>>();
    auto result = done->get_future();
    app.run_on_main([&] {
        webkit_web_view_call_async_javascript_function(
            gtk::native_webview(app, label), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<json>>> p(
                    static_cast<std::shared_ptr<std::promise<json>>*>(data));
                GError* raw = nullptr;
                gtk::GObjectPtr<JSCValue> v(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &raw));
                gtk::GErrorPtr err(raw);
                if (!v) {
                    (*p)->set_value(json{{"script_error", err ? err->message : "?"}});
                    return;
                }
                gtk::GCharPtr text(jsc_value_to_json(v.get(), 0));
                (*p)->set_value(text ? json::parse(text.get()) : json());
            },
            new std::shared_ptr<std::promise<json>>(done));
    });
    if (result.wait_for(kPageBound) != std::future_status::ready) throw std::runtime_error("script never finished");
    return result.get();
}

}  // namespace kv::test
