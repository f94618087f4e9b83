// Linked into every program of the tsan build (the tests, and the tools and helpers they start)
// in place of a suppression rule, which would also hide races in our own exception types.
//
// A thrown exception's reference count lives in libstdc++.so, which is not built for
// ThreadSanitizer, so TSan misses the order that count gives between the threads that drop an
// exception and the one that destroys it. Each drop (std::exception_ptr's release, the end of a
// catch) first tells TSan of that order on the exception object itself, so whichever thread
// destroys it comes after every earlier holder; the count and the destruction stay libstdc++'s
// own. Drops of different exceptions stay unordered: a destructor of ours that writes shared
// state unguarded is still reported.

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>
#include <exception>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

template <class F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void order_drop(void* object) {
    if (object == nullptr) return;
    __tsan_release(object);
    __tsan_acquire(object);
}

}  // namespace

void std::__exception_ptr::exception_ptr::_M_release() noexcept {
    static const auto real = next_definition<void (*)(exception_ptr*)>("_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv");
    order_drop(_M_exception_object);
    real(this);
}

extern "C" void __cxa_end_catch() {
    static const auto real = next_definition<void (*)()>("__cxa_end_catch");
    {
        const std::exception_ptr current = std::current_exception();
        void* object = nullptr;
        std::memcpy(&object, &current, sizeof object);
        order_drop(object);
    }
    real();
}
