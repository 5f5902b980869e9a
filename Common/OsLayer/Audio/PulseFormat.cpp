#include "OsLayer/Audio/PulseFormat.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include "OsLayer/Audio/AudioFormat.h"

namespace Os::Pulse {
namespace {

struct BitPosition {
    Win32::DWORD bit;
    pa_channel_position_t position;
};

// In ascending bit order.
constexpr BitPosition kBits[] = {
    {Win32::SPEAKER_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT},
    {Win32::SPEAKER_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_RIGHT},
    {Win32::SPEAKER_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_CENTER},
    {Win32::SPEAKER_LOW_FREQUENCY, PA_CHANNEL_POSITION_LFE},
    {Win32::SPEAKER_BACK_LEFT, PA_CHANNEL_POSITION_REAR_LEFT},
    {Win32::SPEAKER_BACK_RIGHT, PA_CHANNEL_POSITION_REAR_RIGHT},
    {Win32::SPEAKER_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {Win32::SPEAKER_FRONT_RIGHT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {Win32::SPEAKER_BACK_CENTER, PA_CHANNEL_POSITION_REAR_CENTER},
    {Win32::SPEAKER_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_LEFT},
    {Win32::SPEAKER_SIDE_RIGHT, PA_CHANNEL_POSITION_SIDE_RIGHT},
    {Win32::SPEAKER_TOP_CENTER, PA_CHANNEL_POSITION_TOP_CENTER},
    {Win32::SPEAKER_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_LEFT},
    {Win32::SPEAKER_TOP_FRONT_CENTER, PA_CHANNEL_POSITION_TOP_FRONT_CENTER},
    {Win32::SPEAKER_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_FRONT_RIGHT},
    {Win32::SPEAKER_TOP_BACK_LEFT, PA_CHANNEL_POSITION_TOP_REAR_LEFT},
    {Win32::SPEAKER_TOP_BACK_CENTER, PA_CHANNEL_POSITION_TOP_REAR_CENTER},
    {Win32::SPEAKER_TOP_BACK_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_RIGHT},
};

}  // namespace

Win32::DWORD MaskBitOf(pa_channel_position_t position) {
    if (position == PA_CHANNEL_POSITION_MONO) return Win32::SPEAKER_FRONT_CENTER;
    for (const BitPosition& b : kBits)
        if (b.position == position) return b.bit;
    return 0;  // aux channels and anything newer
}

pa_channel_position_t PositionOfMaskBit(Win32::DWORD bit) {
    for (const BitPosition& b : kBits)
        if (b.bit == bit) return b.position;
    return PA_CHANNEL_POSITION_INVALID;
}

Win32::DWORD WaveOrderChannelMap(const pa_channel_map& device, pa_channel_map* ordered) {
    pa_channel_map out;
    pa_channel_map_init(&out);
    Win32::DWORD mask = 0;
    bool taken[PA_CHANNELS_MAX] = {};
    unsigned channels = device.channels > PA_CHANNELS_MAX ? PA_CHANNELS_MAX : device.channels;
    // First the channels with a bit, lowest bit first; a repeated bit goes with
    // the unassigned channels.
    for (const BitPosition& b : kBits) {
        for (unsigned i = 0; i < channels; ++i) {
            if (taken[i] || MaskBitOf(device.map[i]) != b.bit) continue;
            out.map[out.channels++] = device.map[i];
            taken[i] = true;
            mask |= b.bit;
            break;
        }
    }
    for (unsigned i = 0; i < channels; ++i)
        if (!taken[i]) out.map[out.channels++] = device.map[i];
    if (ordered) *ordered = out;
    return mask;
}

bool SampleSpecOf(const Win32::WAVEFORMATEXTENSIBLE& format, pa_sample_spec* sampleSpec) {
    if (ValidateWaveFormat(format) != Win32::S_OK) return false;
    pa_sample_spec s{};
    if (SampleTypeOf(format) == AudioSampleType::Float) {
        s.format = PA_SAMPLE_FLOAT32LE;
    } else {
        switch (format.Format.wBitsPerSample) {
        case 8: s.format = PA_SAMPLE_U8; break;
        case 16: s.format = PA_SAMPLE_S16LE; break;
        case 24: s.format = PA_SAMPLE_S24LE; break;
        case 32: s.format = PA_SAMPLE_S32LE; break;
        default: return false;
        }
    }
    s.rate = format.Format.nSamplesPerSec;
    s.channels = static_cast<uint8_t>(format.Format.nChannels);
    if (!pa_sample_spec_valid(&s)) return false;
    if (sampleSpec) *sampleSpec = s;
    return true;
}

bool ChannelMapOf(const Win32::WAVEFORMATEXTENSIBLE& format, pa_channel_map* map) {
    if (ValidateWaveFormat(format) != Win32::S_OK) return false;
    unsigned channels = format.Format.nChannels;
    pa_channel_map out;
    pa_channel_map_init(&out);
    out.channels = static_cast<uint8_t>(channels);
    Win32::DWORD mask = EffectiveChannelMask(format);
    if (channels == 1 && (mask == Win32::SPEAKER_FRONT_CENTER || mask == 0)) {
        out.map[0] = PA_CHANNEL_POSITION_MONO;
    } else {
        unsigned next = 0;
        for (const BitPosition& b : kBits)
            if ((mask & b.bit) && next < channels) out.map[next++] = b.position;
        // Channels beyond the mask are unassigned.
        for (unsigned aux = 0; next < channels; ++aux)
            out.map[next++] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux);
    }
    if (!pa_channel_map_valid(&out)) return false;
    if (map) *map = out;
    return true;
}

Win32::HRESULT HResultOf(int pulseError) {
    switch (pulseError) {
    case PA_OK: return Win32::S_OK;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return Win32::E_ACCESSDENIED;
    case PA_ERR_INVALID:
    case PA_ERR_INVALIDSERVER: return Win32::E_INVALIDARG;
    case PA_ERR_NOENTITY: return Win32::E_NOTFOUND;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_VERSION: return Win32::AUDCLNT_E_SERVICE_NOT_RUNNING;
    case PA_ERR_NOTSUPPORTED: return Win32::HRESULT_FROM_WIN32(Win32::ERROR_NOT_SUPPORTED);
    case PA_ERR_TIMEOUT: return Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT);
    case PA_ERR_KILLED: return Win32::AUDCLNT_E_DEVICE_INVALIDATED;
    case PA_ERR_TOOLARGE: return Win32::AUDCLNT_E_BUFFER_TOO_LARGE;
    default: return Win32::E_FAIL;
    }
}

std::string ErrorText(int pulseError) {
    const char* text = pa_strerror(pulseError);
    return text ? text : "unknown error";
}

}  // namespace Os::Pulse
