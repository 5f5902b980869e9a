#pragma once
// CpuRelax: one pause of a loop that watches a word another thread is about
// to change (the TLS record helpers' short waits for each other): lets the
// processor's sibling thread run and costs no system call.
namespace Transports {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace Transports
