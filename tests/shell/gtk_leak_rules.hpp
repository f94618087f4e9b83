#pragma once
// Include once in each test program that runs the GTK shell.
//
// Under the leak checker (the asan preset): one-off allocations that GTK's libraries keep for
// the life of the process are not ours to report, nor are those a library makes while it is
// loaded (the file chooser loads modules). Full stacks are needed to tell them apart.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n"
           "leak:atk_bridge_adaptor_init\n"
           "leak:_dl_init\n";
}
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
