#include "Base/Dictionary.h"

namespace Base {
namespace Detail {

namespace {

bool IsPrime(int64_t n) noexcept {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (int64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

}  // namespace

int DictionaryBinCount(int64_t entries) noexcept {
    constexpr int64_t kLargest = 2147483647;  // a prime
    // entries / 0.75, rounded up.
    int64_t needed = entries <= 0 ? 0 : (entries * 4 + 2) / 3;
    if (needed < 17) needed = 17;
    if (needed >= kLargest) return static_cast<int>(kLargest);
    while (!IsPrime(needed)) ++needed;
    return static_cast<int>(needed);
}

}  // namespace Detail
}  // namespace Base
