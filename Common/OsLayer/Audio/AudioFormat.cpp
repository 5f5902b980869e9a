/*
 * Judges, classifies, builds and describes wave formats held in the 40-byte extensible form.
 * SampleTypeOf is the base: ValidateWaveFormat, DescribeWaveFormat and, through the type, the
 * bit-depth rules all rest on its answer. Channel layouts go through DefaultChannelMask whenever a
 * format carries no usable mask of its own. Nothing here keeps state, so the functions can be
 * called in any order and from any thread. The two Make functions do not check their arguments;
 * ValidateWaveFormat is the place where limits are enforced.
 */
#include "OsLayer/Audio/AudioFormat.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace Os {
namespace {

// Both values travel as unsigned long, so a format string may use only %lu or %lx style
// conversions, at most two of them. Text beyond 159 characters is cut.
void SetReason(std::string* reason, const char* fmt, unsigned long a = 0, unsigned long b = 0) {
    if (!reason) return;
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    *reason = text;
}

// Pairs the message with the one error code, so each failed check in ValidateWaveFormat is a
// single return statement.
Win32::HRESULT Refuse(std::string* reason, const char* fmt, unsigned long a = 0,
                      unsigned long b = 0) {
    SetReason(reason, fmt, a, b);
    return Win32::AUDCLNT_E_UNSUPPORTED_FORMAT;
}

}  // namespace

bool SameGuid(const Win32::GUID& a, const Win32::GUID& b) {
    return std::memcmp(&a, &b, sizeof(Win32::GUID)) == 0;
}

// Every byte counts, including fields a plain format does not use. The same sound in plain and in
// extensible form therefore compares as different, and a format with leftover bytes in its tail
// differs from one made by MakePlainWaveFormat.
bool SameWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& a, const Win32::WAVEFORMATEXTENSIBLE& b) {
    return std::memcmp(&a, &b, sizeof(Win32::WAVEFORMATEXTENSIBLE)) == 0;
}

// SPEAKER_ALL is a flag and not a speaker position, so it is left out of the count. A mask of 0x3
// gives 2.
uint32_t CountChannelMaskBits(Win32::DWORD mask) {
    return static_cast<uint32_t>(std::popcount(mask & ~Win32::SPEAKER_ALL));
}

AudioSampleType SampleTypeOf(const Win32::WAVEFORMATEXTENSIBLE& format) {
    switch (format.Format.wFormatTag) {
    case Win32::WAVE_FORMAT_PCM: return AudioSampleType::Pcm;
    case Win32::WAVE_FORMAT_IEEE_FLOAT: return AudioSampleType::Float;
    case Win32::WAVE_FORMAT_EXTENSIBLE:
        // The extension behind the 18-byte head is 22 bytes long. With a smaller cbSize the
        // SubFormat field is not claimed by the format, so it must not be read as one.
        if (format.Format.cbSize < 22) return AudioSampleType::Invalid;
        if (SameGuid(format.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_PCM)) return AudioSampleType::Pcm;
        if (SameGuid(format.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            return AudioSampleType::Float;
        return AudioSampleType::Invalid;
    default: return AudioSampleType::Invalid;
    }
}

Win32::DWORD DefaultChannelMask(uint32_t channels) {
    using namespace Win32;
    constexpr DWORD stereo = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    constexpr DWORD quad = stereo | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    // Built up from the smaller layouts: stereo is 0x3, quad 0x33 and 5.1 is 0x3F.
    constexpr DWORD surround51 = quad | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY;
    switch (channels) {
    case 1: return SPEAKER_FRONT_CENTER;
    case 2: return stereo;
    case 3: return stereo | SPEAKER_FRONT_CENTER;
    case 4: return quad;
    case 5: return quad | SPEAKER_FRONT_CENTER;
    case 6: return surround51;
    case 7: return surround51 | SPEAKER_BACK_CENTER;
    case 8: return surround51 | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default: return 0;
    }
}

Win32::DWORD EffectiveChannelMask(const Win32::WAVEFORMATEXTENSIBLE& format) {
    if (format.Format.wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE && format.Format.cbSize >= 22) {
        // A mask of 0 or one with SPEAKER_ALL set names no definite layout, so both fall through
        // to the default for the channel count. Six channels with mask 0 thus give 0x3F.
        Win32::DWORD mask = format.dwChannelMask & ~Win32::SPEAKER_ALL;
        if (mask != 0 && (format.dwChannelMask & Win32::SPEAKER_ALL) == 0) return mask;
    }
    return DefaultChannelMask(format.Format.nChannels);
}

// The checks run from the sample type to the fields derived from it, and the first failure decides
// the reason. Later steps rely on earlier ones: the frame size is computed only once channels and
// bit depth are known to be in range.
Win32::HRESULT ValidateWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& format, std::string* reason) {
    const Win32::WAVEFORMATEX& f = format.Format;
    AudioSampleType type = SampleTypeOf(format);
    // Invalid has three causes, told apart here only to give a useful reason; the short cbSize
    // must be tested before the sub-format, which is meaningless in that case.
    if (type == AudioSampleType::Invalid) {
        if (f.wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE && f.cbSize < 22)
            return Refuse(reason, "extensible format with cbSize %lu (needs 22)", f.cbSize);
        if (f.wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE)
            return Refuse(reason, "extensible sub-format %08lx is neither PCM nor IEEE float",
                          format.SubFormat.Data1);
        return Refuse(reason, "format tag 0x%04lx is not supported", f.wFormatTag);
    }
    if (f.nChannels < kAudioMinChannels || f.nChannels > kAudioMaxChannels)
        return Refuse(reason, "%lu channels (1 to 8 are supported)", f.nChannels);
    if (f.nSamplesPerSec < kAudioMinRate || f.nSamplesPerSec > kAudioMaxRate)
        return Refuse(reason, "%lu frames a second (8000 to 384000 are supported)",
                      f.nSamplesPerSec);
    if (type == AudioSampleType::Pcm) {
        if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
            f.wBitsPerSample != 32)
            return Refuse(reason, "%lu-bit integer samples (8, 16, 24 or 32 are supported)",
                          f.wBitsPerSample);
    } else if (f.wBitsPerSample != 32) {
        return Refuse(reason, "%lu-bit float samples (32 is supported)", f.wBitsPerSample);
    }
    // Every bit depth that gets this far is a multiple of 8, so the division is exact: 2 channels
    // of 24 bits make 6 bytes.
    uint32_t blockAlign = static_cast<uint32_t>(f.nChannels) * f.wBitsPerSample / 8;
    if (f.nBlockAlign != blockAlign)
        return Refuse(reason, "block alignment %lu does not match the frame size %lu",
                      f.nBlockAlign, blockAlign);
    // With the limits above the largest rate is 384000 * 32 = 12288000 bytes a second, well within
    // the 32-bit field it is compared with.
    uint64_t byteRate = static_cast<uint64_t>(f.nSamplesPerSec) * blockAlign;
    if (f.nAvgBytesPerSec != byteRate)
        return Refuse(reason, "byte rate %lu does not match %lu", f.nAvgBytesPerSec,
                      static_cast<unsigned long>(byteRate));
    // Valid bits and channel mask belong to the extension, so plain formats skip these checks.
    if (f.wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE) {
        uint32_t valid = format.Samples.wValidBitsPerSample;
        // Integer samples may be narrower than their container, such as 24 valid bits in 32; float
        // must use all 32.
        if (valid == 0 || valid > f.wBitsPerSample ||
            (type == AudioSampleType::Float && valid != f.wBitsPerSample))
            return Refuse(reason, "%lu valid bits in %lu-bit samples", valid, f.wBitsPerSample);
        // Only too many positions are refused. A mask naming fewer speakers than channels passes,
        // as does 0.
        if ((format.dwChannelMask & Win32::SPEAKER_ALL) == 0 &&
            CountChannelMaskBits(format.dwChannelMask) > f.nChannels)
            return Refuse(reason, "channel mask 0x%lx names more than %lu channels",
                          format.dwChannelMask, f.nChannels);
    }
    if (reason) reason->clear();
    return Win32::S_OK;
}

// Channels and bits are narrowed to 16-bit fields without a check, so callers pass sane values or
// validate the result. Two float channels at 48000 give a block alignment of 8 and a byte rate of
// 384000.
Win32::WAVEFORMATEXTENSIBLE MakeWaveFormat(AudioSampleType type, uint32_t channels, uint32_t rate,
                                           uint32_t bitsPerSample, Win32::DWORD channelMask) {
    // Zeroing everything first keeps unset bytes equal between two formats made alike, which
    // SameWaveFormat depends on.
    Win32::WAVEFORMATEXTENSIBLE w{};
    if (type == AudioSampleType::Float) bitsPerSample = 32;
    w.Format.wFormatTag = Win32::WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = static_cast<Win32::WORD>(channels);
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = static_cast<Win32::WORD>(bitsPerSample);
    w.Format.nBlockAlign = static_cast<Win32::WORD>(channels * bitsPerSample / 8);
    // Reads nBlockAlign back from the structure, so it has to be set before this line.
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = static_cast<Win32::WORD>(bitsPerSample);
    w.dwChannelMask = channelMask != 0 ? channelMask : DefaultChannelMask(channels);
    w.SubFormat = type == AudioSampleType::Float ? Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                 : Win32::KSDATAFORMAT_SUBTYPE_PCM;
    return w;
}

Win32::WAVEFORMATEXTENSIBLE MakePlainWaveFormat(AudioSampleType type, uint32_t channels,
                                                uint32_t rate, uint32_t bitsPerSample) {
    Win32::WAVEFORMATEXTENSIBLE w{};
    if (type == AudioSampleType::Float) bitsPerSample = 32;
    w.Format.wFormatTag =
        type == AudioSampleType::Float ? Win32::WAVE_FORMAT_IEEE_FLOAT : Win32::WAVE_FORMAT_PCM;
    w.Format.nChannels = static_cast<Win32::WORD>(channels);
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = static_cast<Win32::WORD>(bitsPerSample);
    w.Format.nBlockAlign = static_cast<Win32::WORD>(channels * bitsPerSample / 8);
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    // With cbSize 0 the mask and sub-format are not consulted; EffectiveChannelMask answers the
    // default layout.
    w.Format.cbSize = 0;
    return w;
}

std::string DescribeWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& format) {
    const char* kind = "unknown";
    switch (SampleTypeOf(format)) {
    case AudioSampleType::Pcm: kind = "pcm"; break;
    case AudioSampleType::Float: kind = "float"; break;
    case AudioSampleType::Invalid: break;
    }
    char text[128];
    // Prints the mask the frames really use, not the stored one: a stereo format with mask 0 shows
    // 0x3.
    std::snprintf(text, sizeof text, "%s%u %uch %uHz mask 0x%x", kind,
                  static_cast<unsigned>(format.Format.wBitsPerSample),
                  static_cast<unsigned>(format.Format.nChannels),
                  static_cast<unsigned>(format.Format.nSamplesPerSec),
                  static_cast<unsigned>(EffectiveChannelMask(format)));
    return text;
}

}  // namespace Os
