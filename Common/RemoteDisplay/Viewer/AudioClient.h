#pragma once
// The viewer's end of remote audio: the three audio procedures of the sharing
// computer, and a receive task on a thread of its own that fetches buffers one
// request after another and plays them on this computer's default output
// device, or hands them to a callback instead.
//
//   SmartPtr<CAudioClient> audio = new CAudioClient(channel);
//   audio->CreateReceiveTask();
//   audio->StartReceiving(nullptr);   // play here
//   ...
//   audio->StopReceiving();           // the sharing side stops capturing
//
// Requests (60000 ms each): "ControlAudioSession" u32 device type 1, u32
// operation -> i32 result; "GetLoopbackSampleRate" empty -> i32 ok, 40-byte
// format when ok; "ReadAudioBuffer" u32 device type 1 -> i32 present, the
// audio buffer record when present. A failed call, and a reply shorter than
// its fields, count as failed: 0, or null.
//
// The receive loop (Play): the output device opened in the peer's mix
// format, a default-device change detector, then reads back to back while
// audio is audible; after more than 100 reads in a row without audible audio
// it waits 10 ms between reads, after more than 250 it asks the sharing side
// to restart its capture (operation 3) and starts counting again. A new
// format, a change of the default output device or a failed write (the
// output stream is gone; a burst of sound is never refused) reopens the
// output device after 400 ms (a reopening that fails ends playback). The
// device keeps its own pace and level (COutputAudioDevice), so sound held up
// on the way costs no more than the hold.
// Every run ends with one operation 2 (stop the capture). PlayWithCallback
// hands every buffer with data to the callback, silent ones included, and
// plays nothing.
//
// The task holds a plain pointer to its client; the client cancels and waits
// for it before it goes.
#include <cstdint>
#include <functional>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Wait.h"
#include "OsLayer/Win32Values.h"
#include "Platform/AsyncTask.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace RemoteDisplay {

class CAudioClient : public virtual Base::Object {
public:
    static constexpr Win32::DWORD RequestTimeoutMs = 60000;
    // Reads in a row without audible audio after which the loop slows down,
    // the wait it then makes, and the count that asks for a capture restart.
    static constexpr uint64_t SlowIdleReads = 100;
    static constexpr Win32::DWORD SlowIdleWaitMs = 10;
    static constexpr uint64_t RestartIdleReads = 250;
    static constexpr Win32::DWORD ReopenWaitMs = 400;

    // How the loop waits on the cancel event: WAIT_OBJECT_0 when it is
    // signalled, WAIT_TIMEOUT after `ms`, anything else counts as a failure.
    using WaitFunction = std::function<Win32::DWORD(Os::Waitable* cancelEvent, Win32::DWORD ms)>;

    class CReceiveAudioTask : public virtual Platform::CAsyncTask {
    public:
        explicit CReceiveAudioTask(CAudioClient* client);
        ~CReceiveAudioTask() override;

        // Local playback (see the top of this file); 1.
        virtual int Play();
        // Buffers to `callback`; null: ArgumentNullException "Argument
        // audioCallback is NULL". 1.
        virtual int PlayWithCallback(Base::SmartPtr<CAudioUpdateCallback> callback);

    protected:
        // Play when the client's callback is null, else PlayWithCallback.
        int Run() override;

    private:
        // The idle step: counts, slows down, asks for a restart.
        void IdleStep(uint64_t& idle, Win32::DWORD& wait);
        // The wait step: false when the loop is to end.
        bool WaitStep(Win32::DWORD wait);

        CAudioClient* m_client;
    };

    // Null channel: ArgumentNullException "Argument channel is NULL". Makes a
    // receive task. `audioSystem` plays the buffers and reports default-device
    // changes (null: the PulseAudio one).
    explicit CAudioClient(Base::SmartPtr<Transports::CCommunicationChannel> channel,
                          Base::SmartPtr<IAudioSystem> audioSystem = nullptr);
    // Cancels the task and waits for it, then releases the members.
    ~CAudioClient() override;

    // A new receive task in place of the old one (which is not cancelled); 1.
    virtual int CreateReceiveTask();
    // The task's CancelAndWait; 1.
    virtual int StopReceiving();

    // Replaces the stored callback (null: play here). When the task does not
    // run, starts it and answers Start's result; when it runs, 1 (the running
    // loop keeps the callback it started with).
    int StartReceiving(Base::SmartPtr<CAudioUpdateCallback> callback);
    Base::SmartPtr<Platform::CAsyncTask> GetReceiveTask();
    Base::SmartPtr<CAudioUpdateCallback> GetCallback();

    // The reply's result; 0 when the call fails.
    int ControlAudioSession(AUDIO_SESSION_OPERATION operation);
    // The reply's ok flag, the 40 bytes copied to *format when it is not 0; 0
    // when the call fails (format untouched). Null format:
    // ArgumentNullException "Argument format is NULL".
    int GetLoopbackSampleRate(Win32::WAVEFORMATEXTENSIBLE* format);
    // The buffer of a reply whose present flag is not 0; null otherwise.
    Base::SmartPtr<CAudioBuffer> ReadAudioBuffer();

    // Replaces how the receive loop waits (tests); null restores the real wait.
    void SetWaitFunction(WaitFunction wait);
    Base::SmartPtr<IAudioSystem> GetAudioSystem() const { return m_audioSystem; }

private:
    Base::SmartPtr<CReceiveAudioTask> GetTask();
    Win32::DWORD WaitOnCancel(Os::Waitable* cancelEvent, Win32::DWORD ms);
    // The call and its reply; false when the call failed.
    bool Call(const char16_t* name, Base::SmartPtr<Base::ByteArray> request, Base::SmartPtr<Base::ByteArray>& reply);

    Base::Lock m_lock;  // guards the callback, the task slot and the wait function
    Base::SmartPtr<CAudioUpdateCallback> m_callback;
    Base::SmartPtr<CReceiveAudioTask> m_task;
    // Tasks that CreateReceiveTask replaced while they ran; waited for on
    // destruction, since they still call into this client.
    Base::SmartPtr<Base::List<Base::SmartPtr<CReceiveAudioTask>>> m_retired;
    Base::SmartPtr<Transports::CCommunicationChannel> m_channel;
    Base::SmartPtr<IAudioSystem> m_audioSystem;
    WaitFunction m_wait;
};

}  // namespace RemoteDisplay
