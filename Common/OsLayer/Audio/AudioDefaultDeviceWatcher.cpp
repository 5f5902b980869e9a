#include "OsLayer/Audio/AudioDefaultDeviceWatcher.h"

#include <utility>
#include <vector>

namespace Os {

AudioDefaultDeviceWatcher::AudioDefaultDeviceWatcher(std::shared_ptr<AudioConnection> connection)
    : m_connection(std::move(connection)) {}

AudioDefaultDeviceWatcher::~AudioDefaultDeviceWatcher() { Stop(); }

int AudioDefaultDeviceWatcher::Slot(Win32::EDataFlow flow) {
    switch (flow) {
    case Win32::eRender: return 0;
    case Win32::eCapture: return 1;
    default: return -1;
    }
}

bool AudioDefaultDeviceWatcher::IsStarted() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_started;
}

Win32::HRESULT AudioDefaultDeviceWatcher::Start(Callback callback, std::string* error) {
    if (Win32::HRESULT hr = AudioConnection::CheckCaller(m_connection.get(), error); hr != Win32::S_OK) return hr;
    std::lock_guard<std::recursive_mutex> control(m_control);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_started) return Win32::S_FALSE;
        m_started = true;
        m_known = false;
        m_changed[0] = m_changed[1] = false;
        m_callback = std::move(callback);
    }
    AudioConnection::Lock lock(*m_connection);
    Win32::HRESULT hr = m_connection->AddDefaultsListenerLocked(
        [this](const std::string& sink, const std::string& source) { OnDefaults(sink, source); },
        &m_listener, error);
    // The first answer is the starting point; later ones are compared with it.
    if (Win32::SUCCEEDED(hr)) hr = m_connection->RequestDefaultsLocked(error);
    if (Win32::SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_known) {
            hr = Win32::E_FAIL;
            if (error) *error = "the sound server did not report its default devices";
        }
    }
    if (Win32::FAILED(hr)) {
        if (m_listener) m_connection->RemoveDefaultsListenerLocked(m_listener);
        m_listener = 0;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_started = false;
        m_callback = nullptr;
        return hr;
    }
    if (error) error->clear();
    return Win32::S_OK;
}

Win32::HRESULT AudioDefaultDeviceWatcher::Stop() {
    if (!m_connection) return Win32::S_OK;
    if (m_connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> control(m_control);
    {
        AudioConnection::Lock lock(*m_connection);
        if (m_listener) m_connection->RemoveDefaultsListenerLocked(m_listener);
        m_listener = 0;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = false;
    m_known = false;
    m_changed[0] = m_changed[1] = false;
    m_current[0].clear();
    m_current[1].clear();
    m_callback = nullptr;
    m_changedCv.notify_all();
    return Win32::S_OK;
}

void AudioDefaultDeviceWatcher::OnDefaults(const std::string& sink, const std::string& source) {
    std::vector<std::pair<Win32::EDataFlow, std::string>> changes;
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_started) return;
        if (!m_known) {
            m_current[0] = sink;
            m_current[1] = source;
            m_known = true;
            return;
        }
        if (sink != m_current[0]) {
            m_current[0] = sink;
            changes.emplace_back(Win32::eRender, sink);
        }
        if (source != m_current[1]) {
            m_current[1] = source;
            changes.emplace_back(Win32::eCapture, source);
        }
        if (changes.empty()) return;
        callback = m_callback;
    }
    // The callback runs first, so that whoever waits for the change sees its
    // effects. (Stop cannot run meanwhile: this thread holds the loop lock.)
    if (callback) {
        for (const auto& [flow, device] : changes) {
            try {
                callback(flow, device);
            } catch (...) {
                // Nothing may leave the audio thread.
            }
        }
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_started) return;
    for (const auto& change : changes) m_changed[Slot(change.first)] = true;
    m_changedCv.notify_all();
}

bool AudioDefaultDeviceWatcher::TakeChange(Win32::EDataFlow flow, std::string* device) {
    int slot = Slot(flow);
    if (slot < 0) return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_started || !m_changed[slot]) return false;
    m_changed[slot] = false;
    if (device) *device = m_current[slot];
    return true;
}

bool AudioDefaultDeviceWatcher::WaitForChange(Win32::EDataFlow flow, std::chrono::milliseconds timeout,
                                              std::string* device) {
    int slot = Slot(flow);
    if (slot < 0) return false;
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changedCv.wait_for(guard, timeout, [&] { return !m_started || m_changed[slot]; });
    if (!m_started || !m_changed[slot]) return false;
    m_changed[slot] = false;
    if (device) *device = m_current[slot];
    return true;
}

std::string AudioDefaultDeviceWatcher::CurrentDefault(Win32::EDataFlow flow) const {
    int slot = Slot(flow);
    if (slot < 0) return {};
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_current[slot];
}

}  // namespace Os
