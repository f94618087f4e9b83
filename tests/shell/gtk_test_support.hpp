#pragma once
// What the tests of the GTK shell share: a private display for the whole suite, the leak
// checker's rules for GTK's own allocations (gtk_leak_rules.hpp) and a small PNG. Include it in one file per test
// executable (it defines the leak checker's hooks).

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk_leak_rules.hpp"  // defines the leak checker's rules for the program
#include "shell/xvfb.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kv::test {

// A suite whose cases share one private Xvfb display.
class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No accessibility bus in a test session: without it GTK does not wait for one.
        setenv("NO_AT_BRIDGE", "1", 1);
        display_ = std::make_unique<XvfbDisplay>();
    }
    static void TearDownTestSuite() { display_.reset(); }

private:
    static inline std::unique_ptr<XvfbDisplay> display_;
};

// Runs the shell's loop on this (the first) thread and the scenario beside it on another: an
// exception of the scenario is a test failure, and its end asks the loop to end with `code` (a
// loop that the scenario ended already keeps its own code). Gives the loop's exit code.
inline int run_beside_loop(GtkApp& app, const std::function<void(GtkApp&)>& scenario, int code = 0) {
    std::thread t([&] {
        try {
            scenario(app);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "scenario: " << e.what();
        }
        app.request_exit(code);
    });
    const int result = app.run();
    t.join();
    return result;
}

// A small PNG, as the context carries the default icon.
inline std::string tiny_png() {
    gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gdk_pixbuf_fill(pixbuf.get(), 0x8b5cf6ff);
    gchar* buf = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf.get(), &buf, &size, "png", nullptr, nullptr);
    gtk::GCharPtr owned(buf);
    return std::string(buf, size);
}

}  // namespace kv::test
