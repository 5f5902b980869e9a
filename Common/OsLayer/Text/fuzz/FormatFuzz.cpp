// Feeds arbitrary format strings, with a fixed mix of arguments of every
// kind, to the formatting engine: it must never crash, hang or read past
// its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "OsLayer/Text/WideFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks how many arguments are passed (0 to 15).
    const size_t argCount = data[0] % 16;
    std::u16string format;
    int digitRun = 0;
    for (size_t i = 1; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (data[i + 1] == 0) c = data[i];  // mostly ASCII: conversions and flags
        if (c == 0) c = u'%';
        // Long runs of digits ask for fields of gigabytes; keep them short.
        digitRun = (c >= u'0' && c <= u'9') ? digitRun + 1 : 0;
        if (digitRun > 4) continue;
        format.push_back(c);
    }
    static const char16_t wide[] = u"wide \xD83D\xDE00 text";
    static const char narrow[] = "narrow \xC3\xA9 \xFF\xC0\x80 text";
    Os::FormatArg args[16];
    const Os::FormatArg pool[] = {
        Os::MakeFormatArg(int32_t(-7)),
        Os::MakeFormatArg(uint64_t(18446744073709551615ull)),
        Os::MakeFormatArg(3.5),
        Os::MakeFormatArg(std::numeric_limits<double>::infinity()),
        Os::MakeFormatArg(std::numeric_limits<double>::quiet_NaN()),
        Os::MakeFormatArg(wide),
        Os::MakeFormatArg(narrow),
        Os::MakeFormatArg(static_cast<const char16_t*>(nullptr)),
        Os::MakeFormatArg(static_cast<const char*>(nullptr)),
        Os::MakeFormatArg(nullptr),
        Os::MakeFormatArg(u'\xD83D'),
        Os::MakeFormatArg(int64_t(-12)),
        Os::MakeFormatArg(uint32_t(40)),
        Os::MakeFormatArg(1e300),
        Os::MakeFormatArg(static_cast<const void*>(wide)),
        Os::MakeFormatArg(int32_t(-3)),  // also a negative "*" width
    };
    for (size_t i = 0; i < argCount; ++i) args[i] = pool[(i * 7 + size) % 16];
    const std::u16string out = Os::FormatWide(format.c_str(), args, argCount);
    if (out.size() > format.size() * 4096 + 100000) std::abort();
    return 0;
}
