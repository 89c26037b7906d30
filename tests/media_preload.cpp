// Linked into the test programs that run the media framework.
//
// libsrt, which libavformat pulls in with the framework's libav decoders, keeps one object in the
// thread-specific data of the thread that loads it. When a streaming thread loads it and that
// thread ends before the program does (a pool thread let go on a busy machine), LeakSanitizer
// finds the object unreachable at exit. Loaded here, on the main thread before the tests start,
// it stays reachable to the end. Where libsrt is not installed this does nothing.
#include <dlfcn.h>

namespace {

const bool srt_loaded_on_main_thread = dlopen("libsrt-gnutls.so.1.5", RTLD_NOW | RTLD_NODELETE) != nullptr;

}  // namespace
