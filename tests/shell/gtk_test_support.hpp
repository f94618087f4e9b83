#pragma once
// What the tests of the GTK shell share: a private display for the whole suite, the leak
// checker's rules for GTK's own allocations (gtk_leak_rules.hpp) and a small PNG. Include it in one file per test
// executable (it defines the leak checker's hooks).

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk_leak_rules.hpp"  // defines the leak checker's rules for the program
#include "shell/xvfb.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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
