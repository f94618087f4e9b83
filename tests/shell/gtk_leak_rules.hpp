#pragma once
// Include once in each test program that runs the GTK shell.
//
// Under the leak checker (the asan preset): one-off allocations that GTK's libraries keep for
// the life of the process are not ours to report, nor are those a library makes while it is
// loaded (the file chooser loads modules). Full stacks are needed to tell them apart.
//
// Every rule matches any frame of a leak's stack, so a rule names only functions our code never
// runs under: never a whole library whose run loop calls our command handlers (the script
// engine's and the web view's). The script engine keeps the strings each new global object
// makes for itself (WebKit makes one in this process for every value a page hands over).

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:JSC::JSGlobalObject::init\n"
           "leak:libdbus-1.so\n"
           "leak:atk_bridge_adaptor_init\n"
           "leak:_dl_init\n";
}
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
