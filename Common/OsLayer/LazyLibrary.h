#pragma once
// A shared library opened on its first use instead of at the program's start.
//
// Libraries that only some runs need (sound, the HTTP client) are not linked;
// a forwarding file defines each of their functions that this code calls,
// with the library's own prototypes, and forwards to the library's function:
//
//   #include <pulse/context.h>
//   static Os::LazyLibrary g_Pulse("libpulse.so.0");
//   pa_context* pa_context_new(pa_mainloop_api* a0, const char* a1) {
//       return HV_LAZY_CALL(g_Pulse, pa_context_new)(a0, a1);
//   }
//
// The program starts without loading the library (and what it pulls in);
// the first call opens it (dlopen, once, from any thread) and each function's
// address is looked up once. A library or function that cannot be found
// ends the program with the loader's message and exit status 127, as a
// missing library at start did.
#include <atomic>
#include <mutex>

namespace Os {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of `symbol` in the library (opened now if need be).
    void* Symbol(const char* symbol);
    // Whether the library has been opened in this process.
    bool IsLoaded() const { return m_handle.load(std::memory_order_acquire) != nullptr; }
    const char* Name() const { return m_soname; }

private:
    const char* m_soname;
    std::once_flag m_once;
    std::atomic<void*> m_handle{nullptr};
};

}  // namespace Os

// The library's own `name`, looked up once per call site.
#define HV_LAZY_CALL(library, name)                                                                     \
    ([]() {                                                                                             \
        static const auto function = reinterpret_cast<decltype(&::name)>((library).Symbol(#name));      \
        return function;                                                                                \
    }())
