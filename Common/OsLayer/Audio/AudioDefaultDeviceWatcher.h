#pragma once
// Reports changes of the default playback device (render) and the default
// recording device (capture), as the system's default-device notifications do.
// The watcher learns the current defaults when it starts; each later change of
// a default is noted once (TakeChange) and handed to the callback, if any.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OsLayer/Audio/AudioConnection.h"
#include "OsLayer/Win32Values.h"

namespace Os {

class AudioDefaultDeviceWatcher {
public:
    // Called on the connection's loop thread with the flow that changed and
    // the new default's name (empty when there is none). It must return
    // quickly and must not call into the audio layer.
    using Callback = std::function<void(Win32::EDataFlow flow, const std::string& device)>;

    explicit AudioDefaultDeviceWatcher(std::shared_ptr<AudioConnection> connection);
    ~AudioDefaultDeviceWatcher();
    AudioDefaultDeviceWatcher(const AudioDefaultDeviceWatcher&) = delete;
    AudioDefaultDeviceWatcher& operator=(const AudioDefaultDeviceWatcher&) = delete;

    // Subscribes to the server's events. Already started: S_FALSE (the first
    // callback stays).
    Win32::HRESULT Start(Callback callback = {}, std::string* error = nullptr);
    // Unsubscribes and forgets pending changes. S_OK also when not started.
    Win32::HRESULT Stop();
    bool IsStarted() const;

    // True once for each noted change of `flow` (eRender or eCapture) since the
    // last call, clearing it; `device` gets the newest default's name.
    bool TakeChange(Win32::EDataFlow flow, std::string* device = nullptr);
    // As TakeChange, waiting up to `timeout` for a change.
    bool WaitForChange(Win32::EDataFlow flow, std::chrono::milliseconds timeout,
                       std::string* device = nullptr);
    // The default's name as last reported by the server.
    std::string CurrentDefault(Win32::EDataFlow flow) const;

private:
    void OnDefaults(const std::string& sink, const std::string& source);
    static int Slot(Win32::EDataFlow flow);

    std::shared_ptr<AudioConnection> m_connection;
    std::recursive_mutex m_control;  // Start and Stop
    uint64_t m_listener = 0;         // under the loop lock

    mutable std::mutex m_mutex;      // everything below
    std::condition_variable m_changedCv;
    bool m_started = false;
    bool m_known = false;            // the first report gives the starting point
    std::string m_current[2];        // render, capture
    bool m_changed[2] = {false, false};
    Callback m_callback;
};

}  // namespace Os
