#include "OsLayer/Audio/PulseDevices.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>

#include "OsLayer/Audio/PulseFormat.h"

namespace Os::Pulse {
namespace {

struct SinkQuery {
    bool found = false;
    SinkDetails details;
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    if (eol != 0 || !info || query->found) return;
    query->found = true;
    AudioDeviceDescription& d = query->details.description;
    d.name = info->name ? info->name : "";
    d.description = info->description ? info->description : d.name;
    d.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    char specText[PA_SAMPLE_SPEC_SNPRINT_MAX];
    d.sampleSpec = pa_sample_spec_snprint(specText, sizeof specText, &info->sample_spec);
    Win32::DWORD mask = WaveOrderChannelMap(info->channel_map, &query->details.waveOrderMap);
    d.format = MakeMixFormat(info->sample_spec.channels, info->sample_spec.rate, mask);
}

}  // namespace

Win32::HRESULT QueryDefaultSink(AudioConnection& connection, SinkDetails* details, std::string* error) {
    if (!details) return Win32::E_POINTER;
    if (Win32::HRESULT hr = AudioConnection::CheckCaller(&connection, error); hr != Win32::S_OK) return hr;
    AudioConnection::Lock lock(connection);
    if (!connection.IsConnectedLocked()) return connection.FailureLocked("the sound server is gone", error);
    SinkQuery query;
    pa_channel_map_init(&query.details.waveOrderMap);
    pa_operation* op = pa_context_get_sink_info_by_name(connection.Context(), "@DEFAULT_SINK@",
                                                        &OnSinkInfo, &query);
    Win32::HRESULT hr = connection.FinishLocked(op, connection.Deadline(),
                                                "cannot describe the default playback device", error);
    bool noDevice = !query.found;
    if (Win32::FAILED(hr)) {
        // The server answers "no such entity" when there is no default device.
        if (!connection.IsConnectedLocked() || pa_context_errno(connection.Context()) != PA_ERR_NOENTITY)
            return hr;
        noDevice = true;
    }
    if (noDevice) {
        if (error) *error = "there is no default playback device";
        return Win32::E_NOTFOUND;
    }
    *details = query.details;
    if (error) error->clear();
    return Win32::S_OK;
}

}  // namespace Os::Pulse
