/*
 * Builds the application context from fixed identity strings and the compiled-in version, and
 * parses versions strictly. It also runs a piece of work on a pthread with a chosen stack size,
 * carrying any exception back to the caller.
 */
#include "app/app_context.hpp"

#include "core/error.hpp"

#include <charconv>
#include <exception>
#include <pthread.h>

namespace kv {

SemVer parse_semver(std::string_view text) {
    SemVer v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') throw Error("invalid version " + std::string(text));
            ++p;
        }
        // from_chars takes no sign or spaces and fails on a value too large for unsigned. In
        // "01.2.3" the first part reads two digits starting with '0', so it is refused.
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // No leading zeros, as semantic versions have none.
        if (ec != std::errc() || (next - p > 1 && *p == '0')) throw Error("invalid version " + std::string(text));
        p = next;
    }
    // Trailing text such as "1.2.3-rc" is refused here.
    if (p != end) throw Error("invalid version " + std::string(text));
    return v;
}

AppContext app_context(const AssetTable& assets) {
    AppContext c;
    c.product_name = "Launcher";
    c.version_text = kAppVersion;
    c.version = parse_semver(kAppVersion);
    c.identifier = "ru.kestrova.launcher";
    c.package_name = "kestrova-launcher";
    c.package_description = "Kestrova Minecraft launcher";
    c.window_title = "Kestrova";
    c.assets = &assets;
    // The application icon is compiled in with the pages.
    try {
        // A failed icon load leaves default_icon_png empty instead of failing start-up.
        c.default_icon_png = assets.load("/assets/icon.png");
    } catch (const std::exception&) {
        c.default_icon_png.reset();
    }
    c.command_windows = {"console", "main", "starter"};
    return c;
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    struct Attr {
        pthread_attr_t* a;
        ~Attr() { pthread_attr_destroy(a); }
    } attr_guard{&attr};
    if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) return false;
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_t thread;
    // The lambda captures nothing, so it converts to the C function pointer pthread_create needs.
    // Job and work live on this frame, which pthread_join below keeps alive until the thread ends.
    const int rc = pthread_create(&thread, &attr, [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            (*j->work)();
        } catch (...) {
            j->error = std::current_exception();
        }
        return nullptr;
    }, &job);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    // An exception from work is rethrown here on the calling thread, after the join.
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace kv
