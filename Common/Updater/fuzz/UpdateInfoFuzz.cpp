// Reads random bytes as the update information file, as the Updater does
// (one character per byte, up to the first zero byte). Nothing may crash or
// hang; valid content must hold a version that is not refused and addresses
// that are trimmed and not empty, and must read back the same from the file
// that names just those values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Updater/UpdateInfo.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) text.push_back(data[i]);
    Updater::CUpdateInfo info;
    bool valid = info.Parse(text);
    Check(valid == info.get_IsValid());
    if (!valid) return 0;
    int32_t version = info.get_LatestVersion();
    Check(version != 0 && version != INT32_MAX && version != INT32_MIN);
    Check(!info.get_UpdatePaths().empty());
    std::u16string again = u"LatestVersion:" + std::u16string(Base::String::FromUtf8(std::to_string(version).c_str()).View()) + u"\n";
    for (const Base::String& path : info.get_UpdatePaths()) {
        std::u16string p(path.View());
        Check(!p.empty() && !IsBlank(p.front()) && !IsBlank(p.back()));
        for (char16_t c : p) Check(c != u'\r' && c != u'\n');
        again += u"UpdatePath:" + p + u"\n";
    }
    Updater::CUpdateInfo back;
    Check(back.Parse(again));
    Check(back.get_LatestVersion() == version);
    Check(back.get_UpdatePaths().size() == info.get_UpdatePaths().size());
    for (size_t i = 0; i < back.get_UpdatePaths().size(); ++i)
        Check(back.get_UpdatePaths()[i] == info.get_UpdatePaths()[i]);
    return 0;
}
