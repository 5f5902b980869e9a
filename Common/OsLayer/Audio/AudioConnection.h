#pragma once
// A connection to the sound server (PulseAudio), served by a threaded main
// loop of its own. The capture, playback and notification classes of this
// folder work through one; several of them may share it.
//
// Every operation may be called from any thread except the connection's own
// loop thread (where callbacks run): there it answers E_UNEXPECTED instead of
// waiting on itself. Waits are bounded by the connection's timeout.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OsLayer/Win32Values.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_stream;

namespace Os {

struct AudioConnectOptions {
    // A server string ("unix:/run/user/1000/pulse/native", "tcp:host:4713").
    // Empty: the client library's own lookup: $PULSE_SERVER, the client
    // configuration, then the native socket in $PULSE_RUNTIME_PATH or
    // $XDG_RUNTIME_DIR/pulse. A server is never started on demand.
    std::string server;
    std::string applicationName = "Halvern Share";
    // Bounds the connection and each later request to the server.
    std::chrono::milliseconds timeout{5000};
};

struct AudioDeviceDescription {
    std::string name;           // the server's device name ("alsa_output.pci-0000_00_1f.3...")
    std::string description;    // for people ("Built-in Audio Analog Stereo")
    std::string monitorSource;  // the source that records what the device plays
    std::string sampleSpec;     // the device's own format, e.g. "s16le 2ch 48000Hz"
    // The shared-mode mix format: 32-bit float at the device's rate and channel
    // count, channel mask from its channel map. The loopback capture delivers
    // frames in this format.
    Win32::WAVEFORMATEXTENSIBLE format{};
};

// The extensible 32-bit float format of a mix.
Win32::WAVEFORMATEXTENSIBLE MakeMixFormat(uint32_t channels, uint32_t rate, Win32::DWORD channelMask);

class AudioConnection {
public:
    // Connects, waiting at most options.timeout. Failures: no server listening
    // AUDCLNT_E_SERVICE_NOT_RUNNING, no answer in time
    // HRESULT_FROM_WIN32(ERROR_TIMEOUT), refused credentials E_ACCESSDENIED, an
    // unusable server string E_INVALIDARG; `error` then says what failed.
    static Win32::HRESULT Connect(const AudioConnectOptions& options,
                                  std::shared_ptr<AudioConnection>* connection,
                                  std::string* error = nullptr);
    ~AudioConnection();
    AudioConnection(const AudioConnection&) = delete;
    AudioConnection& operator=(const AudioConnection&) = delete;

    // False once the server has gone away; make a new connection then.
    bool IsConnected() const;
    // The server asked for, or "the default server".
    const std::string& Server() const { return m_serverLabel; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }

    // The default playback device. No device: E_NOTFOUND.
    Win32::HRESULT DescribeDefaultSink(AudioDeviceDescription* description,
                                       std::string* error = nullptr);
    // The names of the default playback device and the default recording device
    // (either may be empty when there is none).
    Win32::HRESULT GetDefaultDeviceNames(std::string* sink, std::string* source,
                                         std::string* error = nullptr);

    // ---- For the devices of this folder ----------------------------------------
    using Clock = std::chrono::steady_clock;

    // Holds the loop lock (re-entrant per thread as the loop's lock is).
    class Lock {
    public:
        explicit Lock(const AudioConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const AudioConnection& m_connection;
    };

    pa_threaded_mainloop* Loop() const { return m_loop; }
    pa_context* Context() const { return m_context; }
    bool OnLoopThread() const;
    // Wakes the threads waiting in WaitLocked (callbacks call it).
    void Signal() const;
    Clock::time_point Deadline() const { return Clock::now() + m_timeout; }
    // With the lock held: waits until `done` answers true (false at the deadline).
    bool WaitLocked(const std::function<bool()>& done, Clock::time_point deadline) const;
    // With the lock held: waits for `op` to finish and releases it. A time-out
    // cancels it (its callback is then never called).
    Win32::HRESULT FinishLocked(pa_operation* op, Clock::time_point deadline, const char* what,
                                std::string* error) const;
    // The result and text for the context's last error.
    Win32::HRESULT FailureLocked(const char* what, std::string* error) const;
    bool IsConnectedLocked() const;
    // Whether a device's call may go on on this thread: E_POINTER ("no audio
    // connection") without a connection, E_UNEXPECTED ("audio call made on the
    // audio connection's own thread") on the loop's thread, else S_OK.
    static Win32::HRESULT CheckCaller(const AudioConnection* connection, std::string* error);
    // With the lock held: ends a device's stream (its callbacks cleared first,
    // so none runs after; disconnected while still good, then released) and
    // sets `stream` to null. A null stream: nothing.
    static void ReleaseStreamLocked(pa_stream*& stream);
    // A device's Stop: E_UNEXPECTED on the loop's own thread (a callback of
    // the device's), else `close` under the device's control mutex and the
    // loop lock; S_OK without a connection.
    static Win32::HRESULT StopDevice(const std::shared_ptr<AudioConnection>& connection,
                                     std::recursive_mutex& control, const std::function<void()>& close);

    // Listeners for the default devices: called on the loop thread with the
    // current names after each change the server reports (and after
    // RequestDefaultsLocked). They must return quickly and must not call into
    // this connection.
    using DefaultsListener = std::function<void(const std::string& sink, const std::string& source)>;
    Win32::HRESULT AddDefaultsListenerLocked(DefaultsListener listener, uint64_t* id,
                                             std::string* error);
    void RemoveDefaultsListenerLocked(uint64_t id);
    // Asks the server for the current names; the answer goes to the listeners.
    Win32::HRESULT RequestDefaultsLocked(std::string* error);

private:
    friend struct AudioConnectionCallbacks;
    AudioConnection() = default;
    void Shutdown();

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::string m_serverLabel;
    std::chrono::milliseconds m_timeout{5000};
    bool m_subscribed = false;
    uint64_t m_nextListener = 1;
    std::map<uint64_t, DefaultsListener> m_listeners;
};

}  // namespace Os
