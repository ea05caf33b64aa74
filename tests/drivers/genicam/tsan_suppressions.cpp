// ThreadSanitizer suppressions of the GenICam tests, compiled into the test program.
//
// GLib and Aravis are not built with ThreadSanitizer, and GLib's locks (futex-based GMutex,
// GCond) are invisible to it, so the calls that these libraries make into intercepted functions
// (recv, poll, memset, close, ...) are reported as races against each other. Only those calls
// are ignored: the driver's and the tests' own code is instrumented and checked in full,
// including what runs on Aravis' threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libaravis-0.8.so.0\n";
}
