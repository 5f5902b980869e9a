// Wave format checks and the conversions to the sound server's formats.
#include <gtest/gtest.h>
#include <pulse/def.h>

#include <cstring>
#include <string>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/PulseFormat.h"

namespace {

using Os::AudioSampleType;
using Win32::WAVEFORMATEXTENSIBLE;

// A mask of 0 leaves the speaker choice to MakeWaveFormat; for two channels the result is 0x3, as
// a later test checks. Values out of range are passed on unchanged, because the table needs
// formats such as 0 channels or 7999 Hz to hand to ValidateWaveFormat.
WAVEFORMATEXTENSIBLE Pcm(unsigned channels, unsigned rate, unsigned bits, Win32::DWORD mask = 0) {
    return Os::MakeWaveFormat(AudioSampleType::Pcm, channels, rate, bits, mask);
}
// The sample size is fixed at 32 bits. The 64-bit float row starts from this format and edits the
// fields itself.
WAVEFORMATEXTENSIBLE Float(unsigned channels, unsigned rate, Win32::DWORD mask = 0) {
    return Os::MakeWaveFormat(AudioSampleType::Float, channels, rate, 32, mask);
}

// One row of the validation table. When `accepted` is true the test does not read `reasonPart`, so
// those rows leave it empty. `name` also becomes part of the test's name and has to stay unique
// once its punctuation is replaced.
struct FormatCase {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    bool accepted;
    const char* reasonPart;  // expected in the reason when refused
};

// GoogleTest finds this through the argument's namespace and prints the row's name in messages;
// without it the structure would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Takes the format by value and returns the changed copy, so a row can start from a consistent
// format and spoil just the field it is about.
template <typename F>
WAVEFORMATEXTENSIBLE Edited(WAVEFORMATEXTENSIBLE w, F edit) {
    edit(w);
    return w;
}

// The rows sit on both sides of the limits: 8000 and 384000 Hz pass while 7999 and 384001 fail,
// and 8 channels pass while 9 fail. A mask may name fewer speakers than there are channels (two
// for four), but not more: 0x7 names three for two channels and is refused.
const FormatCase kFormatCases[] = {
    {"float stereo 48k", Float(2, 48000), true, ""},
    {"pcm16 stereo 44.1k", Pcm(2, 44100, 16), true, ""},
    {"pcm8 mono 8k", Pcm(1, 8000, 8), true, ""},
    {"pcm24 5.1 96k", Pcm(6, 96000, 24), true, ""},
    {"pcm32 7.1 384k", Pcm(8, 384000, 32), true, ""},
    {"plain pcm16 stereo", Os::MakePlainWaveFormat(AudioSampleType::Pcm, 2, 48000, 16), true, ""},
    {"plain float mono", Os::MakePlainWaveFormat(AudioSampleType::Float, 1, 22050, 32), true, ""},
    {"24 valid bits in 32", Edited(Pcm(2, 48000, 32), [](auto& w) { w.Samples.wValidBitsPerSample = 24; }), true, ""},
    {"mask with fewer bits than channels", Pcm(4, 48000, 16, Win32::SPEAKER_FRONT_LEFT | Win32::SPEAKER_FRONT_RIGHT), true, ""},
    {"0 channels", Pcm(0, 48000, 16), false, "0 channels"},
    {"9 channels", Pcm(9, 48000, 16), false, "9 channels"},
    {"7999 Hz", Pcm(2, 7999, 16), false, "7999"},
    {"384001 Hz", Pcm(2, 384001, 16), false, "384001"},
    {"12-bit samples", Pcm(2, 48000, 12), false, "12-bit"},
    {"64-bit float", Edited(Float(2, 48000), [](auto& w) {
         // Block alignment (2 channels * 8 bytes = 16) and byte rate are changed along with the
         // sample size. The format stays consistent in itself, so the sample size is what must be
         // refused, not a mismatch between fields.
         w.Format.wBitsPerSample = 64; w.Format.nBlockAlign = 16; w.Format.nAvgBytesPerSec = 48000 * 16;
         w.Samples.wValidBitsPerSample = 64; }), false, "64-bit float"},
    {"block align too large", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Format.nBlockAlign = 6; }), false, "block alignment"},
    {"block align 0", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Format.nBlockAlign = 0; }), false, "block alignment"},
    {"byte rate wrong", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Format.nAvgBytesPerSec += 1; }), false, "byte rate"},
    {"unknown tag", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Format.wFormatTag = 0x0055; }), false, "0x0055"},
    {"extensible with short cbSize", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Format.cbSize = 10; }), false, "cbSize"},
    {"unknown sub-format", Edited(Pcm(2, 48000, 16), [](auto& w) { w.SubFormat.Data1 = 0x92; }), false, "sub-format"},
    {"0 valid bits", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Samples.wValidBitsPerSample = 0; }), false, "valid bits"},
    {"more valid bits than container", Edited(Pcm(2, 48000, 16), [](auto& w) { w.Samples.wValidBitsPerSample = 20; }), false, "valid bits"},
    {"mask names too many channels", Pcm(2, 48000, 16, 0x7), false, "channel mask"},
};

class FormatValidation : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValidation, AcceptsOrRefusesWithAReason) {
    const FormatCase& c = GetParam();
    // Starts non-empty so that the accepted branch can tell that ValidateWaveFormat cleared the
    // text rather than left it alone.
    std::string reason = "untouched";
    Win32::HRESULT hr = Os::ValidateWaveFormat(c.format, &reason);
    if (c.accepted) {
        EXPECT_EQ(hr, Win32::S_OK) << reason;
        EXPECT_TRUE(reason.empty());
        // A format that passes validation must also convert, so the two sets of rules cannot drift
        // apart without a row failing here.
        pa_sample_spec sampleSpec{};
        pa_channel_map map{};
        EXPECT_TRUE(Os::Pulse::SampleSpecOf(c.format, &sampleSpec));
        EXPECT_TRUE(Os::Pulse::ChannelMapOf(c.format, &map));
        EXPECT_EQ(sampleSpec.channels, c.format.Format.nChannels);
        EXPECT_EQ(map.channels, c.format.Format.nChannels);
        EXPECT_EQ(sampleSpec.rate, c.format.Format.nSamplesPerSec);
        // Ties both descriptions to the same frame size: 24-bit 5.1 gives 6 * 3 = 18 bytes, and 24
        // valid bits in a 32-bit container still count 4 bytes a sample.
        EXPECT_EQ(pa_frame_size(&sampleSpec), c.format.Format.nBlockAlign);
    } else {
        EXPECT_EQ(hr, Win32::AUDCLNT_E_UNSUPPORTED_FORMAT);
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        // The outputs are null on purpose: a refused format has to be turned down before anything
        // is written through them.
        EXPECT_FALSE(Os::Pulse::SampleSpecOf(c.format, nullptr));
        EXPECT_FALSE(Os::Pulse::ChannelMapOf(c.format, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FormatValidation, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name, so "pcm16 stereo 44.1k" becomes
                             // "pcm16_stereo_44_1k". The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(WaveFormat, MadeFormatsAreConsistentAndComparedByBytes) {
    WAVEFORMATEXTENSIBLE f = Float(2, 48000);
    EXPECT_EQ(f.Format.wFormatTag, Win32::WAVE_FORMAT_EXTENSIBLE);
    // 22 is the size of what follows the 18-byte basic header: 2 bytes of valid bits, 4 of channel
    // mask and 16 of sub-format GUID.
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Format.nBlockAlign, 8);
    // 2 channels * 4 bytes make a block of 8, and 8 * 48000 frames give 384000 bytes a second.
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(f.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(f.dwChannelMask, 0x3u);
    EXPECT_TRUE(Os::SameGuid(f.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    // The sub-format GUID's bytes as they lie in memory (little-endian fields).
    const uint8_t floatGuid[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // Compares raw memory, so a changed field order or padding in the GUID structure would show
    // even if SameGuid still agreed.
    EXPECT_EQ(std::memcmp(&f.SubFormat, floatGuid, 16), 0);
    EXPECT_EQ(Os::MakeMixFormat(2, 48000, 0x3).dwChannelMask, 0x3u);
    EXPECT_TRUE(Os::SameWaveFormat(f, Os::MakeMixFormat(2, 48000, 0x3)));
    // Only the mask differs here, and that alone must make two formats unequal.
    WAVEFORMATEXTENSIBLE g = f;
    g.dwChannelMask = 0x4;
    EXPECT_FALSE(Os::SameWaveFormat(f, g));

    WAVEFORMATEXTENSIBLE plain = Os::MakePlainWaveFormat(AudioSampleType::Pcm, 2, 44100, 16);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&plain);
    // The basic header ends at byte 18. The rest must be zero, since leftover bytes there would
    // make two equal plain formats differ in a byte comparison.
    for (size_t i = 18; i < sizeof plain; ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_EQ(Os::DescribeWaveFormat(f), "float32 2ch 48000Hz mask 0x3");
    // A plain format carries no mask, its tail being zero, yet the text shows 0x3: the description
    // uses the default for two channels.
    EXPECT_EQ(Os::DescribeWaveFormat(plain), "pcm16 2ch 44100Hz mask 0x3");
}

TEST(WaveFormat, ChannelMasks) {
    // Indexed by channel count. Counts 0 and 9 have no default layout and give 0; seven channels
    // give 0x13F, which is the six bits of 0x3F plus 0x100.
    const Win32::DWORD expected[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F, 0};
    for (unsigned n = 0; n < 10; ++n) {
        EXPECT_EQ(Os::DefaultChannelMask(n), expected[n]) << n << " channels";
        // The bit count is checked only where a layout exists; for 9 channels the mask is 0 and
        // its bit count could not equal n.
        if (expected[n]) {
            EXPECT_EQ(Os::CountChannelMaskBits(expected[n]), n);
        }
    }
    EXPECT_EQ(Os::EffectiveChannelMask(Pcm(2, 48000, 16, 0x600)), 0x600u);
    EXPECT_EQ(Os::EffectiveChannelMask(Os::MakePlainWaveFormat(AudioSampleType::Pcm, 6, 48000, 16)), 0x3Fu);
    WAVEFORMATEXTENSIBLE all = Pcm(2, 48000, 16);
    // SPEAKER_ALL names no particular speakers, so the effective mask falls back to the default
    // for the channel count, and the format stays valid.
    all.dwChannelMask = Win32::SPEAKER_ALL;
    EXPECT_EQ(Os::EffectiveChannelMask(all), 0x3u);
    EXPECT_EQ(Os::ValidateWaveFormat(all), Win32::S_OK);
}

// A device's channel order against the order wave formats interleave in.
TEST(PulseChannels, DeviceMapsAreReorderedIntoMaskOrder) {
    // `map` is the device's order, `mask` the speaker bits found in it, `ordered` the expected
    // result. Known positions move to the front by ascending mask bit. Channels without a bit, and
    // repeats of a position already taken, follow in their original order:
    // "aux0,front-left,front-left" gives mask 0x1 and "front-left,aux0,front-left".
    struct Case {
        const char* map;
        Win32::DWORD mask;
        const char* ordered;
    } cases[] = {
        {"front-left,front-right", 0x3, "front-left,front-right"},
        {"mono", 0x4, "mono"},
        {"front-left,front-right,rear-left,rear-right,front-center,lfe", 0x3F,
         "front-left,front-right,front-center,lfe,rear-left,rear-right"},
        {"front-right,front-left", 0x3, "front-left,front-right"},
        {"front-left,front-right,aux0,aux1", 0x3, "front-left,front-right,aux0,aux1"},
        {"aux0,front-left,front-left", 0x1, "front-left,aux0,front-left"},
        {"side-right,side-left,front-left,front-right,front-center,lfe,rear-left,rear-right", 0x63F,
         "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"},
    };
    for (const Case& c : cases) {
        pa_channel_map device{}, ordered{};
        // Parsing returns null for text it cannot read, so a mistyped row stops here instead of
        // comparing an unusable map.
        ASSERT_NE(pa_channel_map_parse(&device, c.map), nullptr) << c.map;
        EXPECT_EQ(Os::Pulse::WaveOrderChannelMap(device, &ordered), c.mask) << c.map;
        char text[PA_CHANNEL_MAP_SNPRINT_MAX];
        EXPECT_STREQ(pa_channel_map_snprint(text, sizeof text, &ordered), c.ordered) << c.map;
    }
}

TEST(PulseChannels, FormatsBecomeChannelMapsInBitOrder) {
    // Channels take the set mask bits from the lowest up, whatever order the constants are written
    // in: back right (0x20) comes before side left (0x200). Channels beyond the mask's bits become
    // aux0, aux1 and so on.
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        const char* map;
    } cases[] = {
        {Pcm(1, 48000, 16), "mono"},
        {Pcm(2, 48000, 16), "front-left,front-right"},
        {Pcm(6, 48000, 16), "front-left,front-right,front-center,lfe,rear-left,rear-right"},
        {Pcm(8, 48000, 16), "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"},
        {Pcm(2, 48000, 16, Win32::SPEAKER_SIDE_LEFT | Win32::SPEAKER_BACK_RIGHT), "rear-right,side-left"},
        {Pcm(4, 48000, 16, 0x3), "front-left,front-right,aux0,aux1"},
        {Os::MakePlainWaveFormat(AudioSampleType::Pcm, 2, 48000, 16), "front-left,front-right"},
    };
    for (const Case& c : cases) {
        pa_channel_map map{};
        ASSERT_TRUE(Os::Pulse::ChannelMapOf(c.format, &map)) << c.map;
        char text[PA_CHANNEL_MAP_SNPRINT_MAX];
        EXPECT_STREQ(pa_channel_map_snprint(text, sizeof text, &map), c.map);
    }
    // Each speaker bit must survive the trip to a sound server position and back. The loop ends at
    // the top back right speaker, 0x20000; the next bit, 0x40000, is the one expected to be
    // invalid below.
    for (Win32::DWORD bit = 1; bit <= Win32::SPEAKER_TOP_BACK_RIGHT; bit <<= 1)
        EXPECT_EQ(Os::Pulse::MaskBitOf(Os::Pulse::PositionOfMaskBit(bit)), bit) << std::hex << bit;
    EXPECT_EQ(Os::Pulse::MaskBitOf(PA_CHANNEL_POSITION_AUX3), 0u);
    EXPECT_EQ(Os::Pulse::PositionOfMaskBit(0x40000), PA_CHANNEL_POSITION_INVALID);
}

TEST(PulseFormats, SampleFormatsKeepTheContainer) {
    // The container decides the format, not the valid bits. Packed 24-bit samples take 3 bytes and
    // map to S24LE, while 24 valid bits in 32 map to S32LE: wave formats keep valid bits at the
    // top of the container, so they read correctly as full 32-bit samples.
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        pa_sample_format_t expected;
    } cases[] = {
        {Pcm(2, 48000, 8), PA_SAMPLE_U8},
        {Pcm(2, 48000, 16), PA_SAMPLE_S16LE},
        {Pcm(2, 48000, 24), PA_SAMPLE_S24LE},
        {Pcm(2, 48000, 32), PA_SAMPLE_S32LE},
        {Edited(Pcm(2, 48000, 32), [](auto& w) { w.Samples.wValidBitsPerSample = 24; }), PA_SAMPLE_S32LE},
        {Float(2, 48000), PA_SAMPLE_FLOAT32LE},
        {Os::MakePlainWaveFormat(AudioSampleType::Float, 2, 48000, 32), PA_SAMPLE_FLOAT32LE},
    };
    for (const Case& c : cases) {
        pa_sample_spec sampleSpec{};
        ASSERT_TRUE(Os::Pulse::SampleSpecOf(c.format, &sampleSpec));
        EXPECT_EQ(sampleSpec.format, c.expected) << Os::DescribeWaveFormat(c.format);
    }
}

TEST(PulseErrors, MapToWindowsResults) {
    EXPECT_EQ(Os::Pulse::HResultOf(PA_OK), Win32::S_OK);
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_CONNECTIONREFUSED), Win32::AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_NOENTITY), Win32::E_NOTFOUND);
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_TIMEOUT), Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT));
    // A killed stream is reported as a lost device, the same result the loopback capture gives
    // when its sink goes away.
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_KILLED), Win32::AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_ACCESS), Win32::E_ACCESSDENIED);
    EXPECT_EQ(Os::Pulse::HResultOf(PA_ERR_INTERNAL), Win32::E_FAIL);
    // Checks the constant itself, so that the NOENTITY result above equals the code Windows builds
    // from ERROR_NOT_FOUND.
    EXPECT_EQ(Win32::E_NOTFOUND, Win32::HRESULT_FROM_WIN32(Win32::ERROR_NOT_FOUND));
    EXPECT_EQ(Os::Pulse::ErrorText(PA_ERR_CONNECTIONREFUSED), "Connection refused");
}

}  // namespace
