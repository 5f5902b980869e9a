#pragma once
// The registration each of the application's resource files makes once: its
// string table, its dialog templates, then its text resources (pictures as
// "RT_SVG").
//
//   RegisterTables(kStrings, RegisterTemplates, {Svg(IDR_BANNER, kBannerSvg)});
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Base/StringTable.h"
#include "Platform/Util.h"

namespace HVShare {

// A text resource of `type` holding `text` without its terminating NUL.
template <size_t N>
constexpr Platform::TextResourceEntry TextEntry(uint32_t id, const char16_t* type, const char (&text)[N]) {
    return {id, type, text, static_cast<uint32_t>(N - 1)};
}
template <size_t N>
constexpr Platform::TextResourceEntry Svg(uint32_t id, const char (&svg)[N]) {
    return TextEntry(id, u"RT_SVG", svg);
}

template <size_t S>
void RegisterTables(const Base::StringTableEntry (&strings)[S], void (*templates)(),
                    std::initializer_list<Platform::TextResourceEntry> texts) {
    Base::RegisterStrings(strings, S);
    templates();
    Platform::CUtil::RegisterTextResources(texts.begin(), texts.size());
}

}  // namespace HVShare
