#pragma once
// Conversions between wave formats and PulseAudio's sample formats and
// channel maps, used inside the audio layer (and by its tests).
#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <string>

#include "OsLayer/Win32Values.h"

namespace Os::Pulse {

// The dwChannelMask bit of a channel position (mono counts as front centre,
// subwoofer as low frequency); 0 for positions without one (aux channels...).
Win32::DWORD MaskBitOf(pa_channel_position_t position);

// The position for one dwChannelMask bit; PA_CHANNEL_POSITION_INVALID for none.
pa_channel_position_t PositionOfMaskBit(Win32::DWORD bit);

// Reorders a device's channel map into the order wave formats interleave
// frames in: the channels that have a mask bit in ascending bit order, then
// the others (aux channels, repeated positions) in their device order. Answers
// the mask of the channels that have a bit.
Win32::DWORD WaveOrderChannelMap(const pa_channel_map& device, pa_channel_map* ordered);

// The sample format and channel map of a valid playback format (see
// ValidateWaveFormat); false for anything else. Integer samples keep their
// container size (wave formats put the valid bits at the top of the container).
bool SampleSpecOf(const Win32::WAVEFORMATEXTENSIBLE& format, pa_sample_spec* sampleSpec);
bool ChannelMapOf(const Win32::WAVEFORMATEXTENSIBLE& format, pa_channel_map* map);

// A Windows result for a PulseAudio error number (pa_context_errno).
Win32::HRESULT HResultOf(int pulseError);

// "Connection refused" and the like.
std::string ErrorText(int pulseError);

}  // namespace Os::Pulse
