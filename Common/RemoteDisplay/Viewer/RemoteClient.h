#pragma once
// The viewer's object for one remote-control run: the window client and the
// audio client on the channel to the other computer, and the polling threads
// that keep the window client's copy of the other screen current.
//
//   SmartPtr<CSimpleRemoteClient> remote = new CSimpleRemoteClient(12);
//   remote->syncEngine = clipboardFileTransfer;   // for received clipboard files
//   if (!remote->Initialize(channel)) ...
//   remote->StartPollingForChanges(callback);      // 12 threads, one request each
//   SmartPtr<CDisplayState> shown = remote->GetDisplayState();
//   ...
//   remote->Close();                               // channel stopped, polling ended
//
// Each polling thread loops until cancelled: UpdateDisplayState on the window
// client; a change is reported to the callback and the next request follows
// at once; a failure (0 or an exception, a malformed reply for example) is
// reported too and the thread waits 100 ms (or until cancelled) before it
// tries again. Without a window client a thread waits 100 ms. A pass that
// changed nothing is followed at once too while the picture changed within
// the last QuietAfterMs; once it stands still longer the threads take turns,
// one request every QuietTurnMs in all (the other computer answers each
// after its frame wait, so unpaced they would ask a thousand times a second
// for nothing), until a pass sees a change again: that wakes them all.
//
// StartPollingForChanges, StopPollingForChanges, Close and Initialize belong
// to one thread (the user-interface thread); OnDisplayUpdate runs on the
// polling threads, several at once, and must not block. A client stops its
// polling threads before it goes, also when its holder forgot to.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/AsyncTask.h"
#include "RemoteDisplay/Viewer/AudioClient.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "RemoteDisplay/Viewer/WindowClient.h"
#include "TransportsEx/Engine/ChannelStatistics.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace RemoteDisplay {

// What the polling threads report to: a changed picture or a failed poll.
class CDisplayUpdateCallback : public virtual Base::Object {
public:
    virtual int OnDisplayUpdate() = 0;
};

class CRemoteClientBase;

class CPollingTask : public Platform::CAsyncTask {
public:
    static constexpr Win32::DWORD RetryWaitMs = 100;

    explicit CPollingTask(CRemoteClientBase* owner);
    ~CPollingTask() override;

    // Written only while the task does not run.
    Base::SmartPtr<CDisplayUpdateCallback> callback;
    // Not owned: the client owns its tasks.
    CRemoteClientBase* owner;

    // Also wakes the thread from a wait for its turn.
    int Cancel() override;

protected:
    // The polling loop; 1 when cancelled.
    int Run() override;
};

using PollingTaskList = Base::List<Base::SmartPtr<CPollingTask>>;

class CRemoteClientBase : public virtual Base::Object {
public:
    // The pacing of the polling threads while the picture stands still.
    static constexpr uint32_t QuietAfterMs = 250;
    static constexpr uint32_t QuietTurnMs = 16;

    // max(pollingTaskCount, 1) polling tasks, not started.
    explicit CRemoteClientBase(int pollingTaskCount);
    // Cancels every polling task, then waits for each.
    ~CRemoteClientBase() override;

    virtual int IsConnected() = 0;
    // Null callback: ArgumentNullException "Argument callback is NULL". 0
    // while polling already (the callbacks stay); else the callback goes to
    // every task that is not running and every task is started: 1 when all
    // started.
    virtual int StartPollingForChanges(Base::SmartPtr<CDisplayUpdateCallback> callback);
    // 1 at once when not polling; else cancels every task, then waits for
    // each (up to one request time-out): 1 when every wait succeeded.
    virtual int StopPollingForChanges();
    virtual int IsPolling();
    virtual Base::String GetChannelName() = 0;
    virtual Transports::ChannelStatistics GetChannelStatistics() = 0;
    // The window client's counters; zeros without one.
    virtual CWindowClientCounters GetStatistics();
    virtual Base::SmartPtr<CWindowClient> GetWindowClient();
    virtual Base::SmartPtr<CAudioClient> GetAudioClient();
    // While connected: a copy of the window client's current state; else null.
    virtual Base::SmartPtr<CDisplayState> GetDisplayState();
    // While connected: a full state fetched now, then a copy of it; else null.
    virtual Base::SmartPtr<CDisplayState> RefreshAndGetDisplayState();
    // Forwarded to the window client (only after a successful Initialize).
    virtual int SendInputEvent(Base::SmartPtr<CInputEvent> inputEvent);
    virtual int SendClipboardState(Base::SmartPtr<CClipboardState> clipboardState);
    // 1; nothing here.
    virtual int Close();

    // Copies received clipboard files from the other computer (the view
    // reads it); null until the application sets it.
    Base::SmartPtr<IClipboardFileTransfer> syncEngine;
    Base::SmartPtr<CWindowClient> windowClient;
    Base::SmartPtr<CAudioClient> audioClient;
    Base::SmartPtr<PollingTaskList> pollingTasks;

    // Whether the picture has stood still for QuietAfterMs, so that the
    // polling threads take turns.
    bool IsQuiet();
    // For the polling threads: a pass changed the picture (or fetched a full
    // state); the threads waiting for a turn go on at once.
    void NoteChange();
    // For the polling threads, after a pass that changed nothing: returns at
    // once while the picture is not quiet; else waits for the thread's turn
    // (QuietTurnMs after the turn the last thread was given), until a pass
    // sees a change, or until the task is cancelled.
    void AwaitQuietTurn(CPollingTask& task);
    // Wakes the threads waiting for a turn to look at their cancellation.
    void WakeQuietTurns();

protected:
    // Cancel all, then wait for each; what the destructors call.
    void StopPollingTasks();

private:
    std::mutex m_quietMutex;
    std::condition_variable m_quietChanged;
    std::chrono::steady_clock::time_point m_lastChange = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_nextTurn;
    uint64_t m_changes = 0;
};

class CSimpleRemoteClient : public virtual CRemoteClientBase {
public:
    explicit CSimpleRemoteClient(int pollingTaskCount);
    ~CSimpleRemoteClient() override;

    // Null channel: ArgumentNullException "Argument channel is NULL". Keeps
    // the channel, makes a CWindowClientParallel (MaxStoredChangeSets of the
    // configuration, 24 bits) and a CAudioClient with its receive task (not
    // started); 1.
    virtual int Initialize(Base::SmartPtr<Transports::CCommunicationChannel> channel);

    // 1 when a channel is held and its peer is connected.
    int IsConnected() override;
    // The channel's name; "Unknown Channel" without one.
    Base::String GetChannelName() override;
    // The channel's counters; zeros without one.
    Transports::ChannelStatistics GetChannelStatistics() override;
    // Stops the channel (when held), then StopPollingForChanges' result.
    int Close() override;

    // The audio system the audio client plays on (tests); null (the
    // default): PulseAudio. Used by the next Initialize.
    Base::SmartPtr<IAudioSystem> audioSystem;
    Base::SmartPtr<Transports::CCommunicationChannel> channel;
};

}  // namespace RemoteDisplay
