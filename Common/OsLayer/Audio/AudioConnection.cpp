#include "OsLayer/Audio/AudioConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstdlib>

#include "OsLayer/Audio/AudioFormat.h"
#include "OsLayer/Audio/PulseDevices.h"
#include "OsLayer/Audio/PulseFormat.h"

namespace Os {

struct AudioConnectionCallbacks {
    static void ContextState(pa_context*, void* self) {
        static_cast<AudioConnection*>(self)->Signal();
    }
    static void OperationState(pa_operation*, void* self) {
        static_cast<const AudioConnection*>(self)->Signal();
    }
    static void Timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<const AudioConnection*>(self)->Signal();
    }
    static void ServerInfo(pa_context*, const pa_server_info* info, void* selfp) {
        auto* self = static_cast<AudioConnection*>(selfp);
        if (info) {
            std::string sink = info->default_sink_name ? info->default_sink_name : "";
            std::string source = info->default_source_name ? info->default_source_name : "";
            for (auto& [id, listener] : self->m_listeners)
                if (listener) listener(sink, source);
        }
        self->Signal();
    }
    static void Subscription(pa_context* context, pa_subscription_event_type_t type, uint32_t,
                             void* selfp) {
        auto* self = static_cast<AudioConnection*>(selfp);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        if (self->m_listeners.empty()) return;
        // The default devices are part of the server's information; ask for it
        // (the answer arrives later on this thread, in order).
        if (pa_operation* op = pa_context_get_server_info(context, &ServerInfo, self))
            pa_operation_unref(op);
    }
    static void Success(pa_context*, int success, void* flag) {
        *static_cast<int*>(flag) = success ? 1 : -1;
    }
};

namespace {

std::string DefaultServerLabel() {
    std::string label = "the default server";
    if (const char* env = std::getenv("PULSE_SERVER"); env && *env)
        label += std::string(" (PULSE_SERVER=") + env + ")";
    return label;
}

struct NamesQuery {
    bool answered = false;
    std::string sink, source;
};

void OnNames(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<NamesQuery*>(userdata);
    if (!info) return;
    query->answered = true;
    query->sink = info->default_sink_name ? info->default_sink_name : "";
    query->source = info->default_source_name ? info->default_source_name : "";
}

}  // namespace

Win32::WAVEFORMATEXTENSIBLE MakeMixFormat(uint32_t channels, uint32_t rate,
                                          Win32::DWORD channelMask) {
    Win32::WAVEFORMATEXTENSIBLE format = MakeWaveFormat(AudioSampleType::Float, channels, rate, 32, 0);
    format.dwChannelMask = channelMask;
    return format;
}

AudioConnection::Lock::Lock(const AudioConnection& connection) : m_connection(connection) {
    pa_threaded_mainloop_lock(m_connection.m_loop);
}

AudioConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(m_connection.m_loop); }

Win32::HRESULT AudioConnection::Connect(const AudioConnectOptions& options,
                                        std::shared_ptr<AudioConnection>* connection,
                                        std::string* error) {
    if (!connection) return Win32::E_POINTER;
    connection->reset();
    std::shared_ptr<AudioConnection> c(new AudioConnection);
    c->m_timeout = options.timeout.count() > 0 ? options.timeout : std::chrono::milliseconds(1);
    c->m_serverLabel = options.server.empty() ? DefaultServerLabel() : options.server;
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop) {
        if (error) *error = "cannot make the audio main loop";
        return Win32::E_OUTOFMEMORY;
    }
    pa_threaded_mainloop_set_name(c->m_loop, "hv-audio");
    const std::string name = options.applicationName.empty() ? "Halvern Share" : options.applicationName;
    c->m_context = pa_context_new(pa_threaded_mainloop_get_api(c->m_loop), name.c_str());
    if (!c->m_context) {
        if (error) *error = "cannot make the audio context";
        return Win32::E_OUTOFMEMORY;
    }
    pa_context_set_state_callback(c->m_context, &AudioConnectionCallbacks::ContextState, c.get());
    if (pa_threaded_mainloop_start(c->m_loop) < 0) {
        if (error) *error = "cannot start the audio thread";
        return Win32::E_FAIL;
    }
    Clock::time_point deadline = c->Deadline();
    Lock lock(*c);
    if (pa_context_connect(c->m_context, options.server.empty() ? nullptr : options.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return c->FailureLocked(("cannot connect to " + c->m_serverLabel).c_str(), error);
    }
    bool settled = c->WaitLocked(
        [&] {
            pa_context_state_t s = pa_context_get_state(c->m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        deadline);
    if (!settled) {
        if (error)
            *error = "no answer from " + c->m_serverLabel + " within " +
                     std::to_string(c->m_timeout.count()) + " ms";
        return Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT);
    }
    if (pa_context_get_state(c->m_context) != PA_CONTEXT_READY)
        return c->FailureLocked(("cannot connect to " + c->m_serverLabel).c_str(), error);
    if (error) error->clear();
    *connection = c;
    return Win32::S_OK;
}

AudioConnection::~AudioConnection() { Shutdown(); }

void AudioConnection::Shutdown() {
    if (!m_loop) return;
    if (m_context) {
        pa_threaded_mainloop_lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        m_listeners.clear();
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        pa_threaded_mainloop_unlock(m_loop);
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

bool AudioConnection::OnLoopThread() const {
    return m_loop && pa_threaded_mainloop_in_thread(m_loop);
}

void AudioConnection::Signal() const { pa_threaded_mainloop_signal(m_loop, 0); }

bool AudioConnection::IsConnectedLocked() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool AudioConnection::IsConnected() const {
    if (OnLoopThread()) return IsConnectedLocked();
    Lock lock(*this);
    return IsConnectedLocked();
}

bool AudioConnection::WaitLocked(const std::function<bool()>& done, Clock::time_point deadline) const {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    while (!done()) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // A timer on the loop wakes this wait at the deadline.
        pa_time_event* timer =
            pa_context_rttime_new(m_context, pa_rtclock_now() + static_cast<pa_usec_t>(remaining.count()) + 1,
                                  &AudioConnectionCallbacks::Timer, const_cast<AudioConnection*>(this));
        // Without a timer nothing would bound the wait: give up at once.
        if (!timer) return done();
        pa_threaded_mainloop_wait(m_loop);
        api->time_free(timer);
    }
    return true;
}

Win32::HRESULT AudioConnection::CheckCaller(const AudioConnection* connection, std::string* error) {
    if (!connection) {
        if (error) *error = "no audio connection";
        return Win32::E_POINTER;
    }
    if (connection->OnLoopThread()) {
        if (error) *error = "audio call made on the audio connection's own thread";
        return Win32::E_UNEXPECTED;
    }
    return Win32::S_OK;
}

void AudioConnection::ReleaseStreamLocked(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

Win32::HRESULT AudioConnection::StopDevice(const std::shared_ptr<AudioConnection>& connection,
                                           std::recursive_mutex& control, const std::function<void()>& close) {
    if (!connection) return Win32::S_OK;
    if (connection->OnLoopThread()) return Win32::E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> guard(control);
    Lock lock(*connection);
    close();
    return Win32::S_OK;
}

Win32::HRESULT AudioConnection::FailureLocked(const char* what, std::string* error) const {
    int code = m_context ? pa_context_errno(m_context) : PA_ERR_BADSTATE;
    if (code == PA_OK) code = PA_ERR_CONNECTIONTERMINATED;
    Win32::HRESULT hr = Pulse::HResultOf(code);
    if (error) *error = std::string(what) + ": " + Pulse::ErrorText(code);
    return hr;
}

Win32::HRESULT AudioConnection::FinishLocked(pa_operation* op, Clock::time_point deadline,
                                             const char* what, std::string* error) const {
    if (!op) return FailureLocked(what, error);
    pa_operation_set_state_callback(op, &AudioConnectionCallbacks::OperationState,
                                    const_cast<AudioConnection*>(this));
    bool finished = WaitLocked(
        [&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !IsConnectedLocked();
        },
        deadline);
    pa_operation_state_t state = pa_operation_get_state(op);
    if (state == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    if (!finished) {
        if (error)
            *error = std::string(what) + ": " + m_serverLabel + " did not answer in time";
        return Win32::HRESULT_FROM_WIN32(Win32::ERROR_TIMEOUT);
    }
    if (state != PA_OPERATION_DONE) return FailureLocked(what, error);
    return Win32::S_OK;
}

Win32::HRESULT AudioConnection::DescribeDefaultSink(AudioDeviceDescription* description,
                                                    std::string* error) {
    if (!description) return Win32::E_POINTER;
    Pulse::SinkDetails details;
    Win32::HRESULT hr = Pulse::QueryDefaultSink(*this, &details, error);
    if (Win32::SUCCEEDED(hr)) *description = details.description;
    return hr;
}

Win32::HRESULT AudioConnection::GetDefaultDeviceNames(std::string* sink, std::string* source,
                                                      std::string* error) {
    if (Win32::HRESULT hr = CheckCaller(this, error); hr != Win32::S_OK) return hr;
    Lock lock(*this);
    if (!IsConnectedLocked()) return FailureLocked("the sound server is gone", error);
    NamesQuery query;
    pa_operation* op = pa_context_get_server_info(m_context, &OnNames, &query);
    Win32::HRESULT hr = FinishLocked(op, Deadline(), "cannot ask for the default devices", error);
    if (Win32::FAILED(hr)) return hr;
    if (!query.answered) return FailureLocked("cannot ask for the default devices", error);
    if (sink) *sink = query.sink;
    if (source) *source = query.source;
    return Win32::S_OK;
}

Win32::HRESULT AudioConnection::AddDefaultsListenerLocked(DefaultsListener listener, uint64_t* id,
                                                          std::string* error) {
    if (!IsConnectedLocked()) return FailureLocked("the sound server is gone", error);
    if (!m_subscribed) {
        pa_context_set_subscribe_callback(m_context, &AudioConnectionCallbacks::Subscription, this);
        int success = 0;
        pa_operation* op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER,
                                                &AudioConnectionCallbacks::Success, &success);
        Win32::HRESULT hr = FinishLocked(op, Deadline(), "cannot subscribe to server events", error);
        if (Win32::FAILED(hr)) return hr;
        if (success != 1) return FailureLocked("cannot subscribe to server events", error);
        m_subscribed = true;
    }
    uint64_t key = m_nextListener++;
    m_listeners.emplace(key, std::move(listener));
    if (id) *id = key;
    return Win32::S_OK;
}

void AudioConnection::RemoveDefaultsListenerLocked(uint64_t id) { m_listeners.erase(id); }

Win32::HRESULT AudioConnection::RequestDefaultsLocked(std::string* error) {
    if (!IsConnectedLocked()) return FailureLocked("the sound server is gone", error);
    pa_operation* op = pa_context_get_server_info(m_context, &AudioConnectionCallbacks::ServerInfo, this);
    return FinishLocked(op, Deadline(), "cannot ask for the default devices", error);
}

}  // namespace Os
