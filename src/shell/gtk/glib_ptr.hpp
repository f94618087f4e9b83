#pragma once
// Owning handles for GLib values: every reference this shell takes is released by one of these.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kv::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { if (p) g_object_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const noexcept { if (e) g_error_free(e); }
};
struct GBytesUnref {
    void operator()(GBytes* b) const noexcept { if (b) g_bytes_unref(b); }
};
struct GMainLoopUnref {
    void operator()(GMainLoop* l) const noexcept { if (l) g_main_loop_unref(l); }
};

struct GVariantUnref {
    void operator()(GVariant* v) const noexcept { if (v) g_variant_unref(v); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// Takes a new reference to an object someone else owns.
template <class T>
GObjectPtr<T> ref(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

}  // namespace kv::gtk
