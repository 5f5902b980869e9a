#include "OsLayer/LazyLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace Os {

namespace {

[[noreturn]] void Fail(const char* what) {
    const char* error = dlerror();
    char program[256] = {};
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) program[0] = '\0';
    std::fprintf(stderr, "%s: error while loading shared libraries: %s\n", program[0] ? program : "program",
                 error ? error : what);
    std::fflush(stderr);
    ::_exit(127);
}

}  // namespace

void* LazyLibrary::Symbol(const char* symbol) {
    std::call_once(m_once, [this] {
        void* handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) Fail(m_soname);
        m_handle.store(handle, std::memory_order_release);
    });
    dlerror();
    void* address = ::dlsym(m_handle.load(std::memory_order_acquire), symbol);
    if (!address) Fail(symbol);
    return address;
}

}  // namespace Os
