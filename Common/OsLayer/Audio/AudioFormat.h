#pragma once
// Wave formats as the audio client sees them: checking a format before a
// stream is opened in it, and making the formats the devices report.
#include <cstdint>
#include <string>

#include "OsLayer/Win32Values.h"

namespace Os {

// The limits a playback format must keep.
constexpr uint32_t kAudioMinChannels = 1;
constexpr uint32_t kAudioMaxChannels = 8;
constexpr uint32_t kAudioMinRate = 8000;
constexpr uint32_t kAudioMaxRate = 384000;

enum class AudioSampleType : int32_t {
    Invalid = 0,
    Pcm = 1,    // integer samples: 8-bit unsigned, 16/24/32-bit signed little-endian
    Float = 2,  // 32-bit IEEE float, little-endian
};

// Checks a format for playback. Accepted: WAVE_FORMAT_PCM (8, 16, 24 or 32
// bits), WAVE_FORMAT_IEEE_FLOAT (32 bits), and WAVE_FORMAT_EXTENSIBLE (cbSize at
// least 22) with the PCM or IEEE float sub-format, 1 to 8 channels, 8000 to
// 384000 frames a second, nBlockAlign = nChannels * wBitsPerSample / 8 and
// nAvgBytesPerSec = nSamplesPerSec * nBlockAlign. An extensible format needs
// 1 <= valid bits <= wBitsPerSample (32 for float) and a channel mask with no
// more bits than channels. Answers S_OK, or AUDCLNT_E_UNSUPPORTED_FORMAT with
// the reason in `reason`.
Win32::HRESULT ValidateWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& format,
                                  std::string* reason = nullptr);

// Integer or float samples; Invalid for any other tag or sub-format.
AudioSampleType SampleTypeOf(const Win32::WAVEFORMATEXTENSIBLE& format);

// The channel mask a format's frames use: the extensible mask when it has one
// (not 0, not SPEAKER_ALL), else the usual layout for the channel count
// (DefaultChannelMask).
Win32::DWORD EffectiveChannelMask(const Win32::WAVEFORMATEXTENSIBLE& format);

// The usual layout for a channel count: 1 front centre, 2 stereo, 3 stereo and
// centre, 4 quad, 5 quad and centre, 6 5.1, 7 5.1 and back centre, 8 7.1 (5.1
// and side left/right); 0 for any other count.
Win32::DWORD DefaultChannelMask(uint32_t channels);

uint32_t CountChannelMaskBits(Win32::DWORD mask);

// An extensible format with consistent block alignment and byte rate; for
// float the bit count is 32. A mask of 0 stands for DefaultChannelMask.
Win32::WAVEFORMATEXTENSIBLE MakeWaveFormat(AudioSampleType type, uint32_t channels,
                                           uint32_t rate, uint32_t bitsPerSample,
                                           Win32::DWORD channelMask = 0);

// A plain (non-extensible) format in the 40-byte form: the 18-byte head with
// cbSize 0, the rest zero.
Win32::WAVEFORMATEXTENSIBLE MakePlainWaveFormat(AudioSampleType type, uint32_t channels,
                                                uint32_t rate, uint32_t bitsPerSample);

// Byte-for-byte comparison of the 40 bytes.
bool SameWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& a, const Win32::WAVEFORMATEXTENSIBLE& b);

bool SameGuid(const Win32::GUID& a, const Win32::GUID& b);

// For logs: "float32 2ch 48000Hz mask 0x3".
std::string DescribeWaveFormat(const Win32::WAVEFORMATEXTENSIBLE& format);

}  // namespace Os
