#pragma once
// Device look-ups shared by the devices of this folder.
#include <pulse/channelmap.h>

#include <string>

#include "OsLayer/Audio/AudioConnection.h"

namespace Os::Pulse {

struct SinkDetails {
    AudioDeviceDescription description;
    // The device's channels in wave-format order (see WaveOrderChannelMap).
    pa_channel_map waveOrderMap;
};

// The default playback device. Takes the connection's lock itself: call it
// without holding it. No device: E_NOTFOUND.
Win32::HRESULT QueryDefaultSink(AudioConnection& connection, SinkDetails* details, std::string* error);

}  // namespace Os::Pulse
