#pragma once
// The copy pipeline of a copy pass: the file copies the walk hands over run
// on up to `limit` worker threads, so that their remote calls overlap, while
// what they show (progress texts, ticks, log entries) reaches the run's
// thread in walk order (docs/sync.md, "Copies in flight").
//
// - CallGate and RunCall: the file-system calls of a run side by side, and a
//   call that failed repeated alone, so that the error it reads is its own
//   (a file system keeps one last error for all threads).
// - FileCopy: one copy, what it is and what it did; CopyStep: one thing it
//   shows.
// - CCopyPipeline: the copies in flight, their workers and their turns.
//
// Locks: CCopyPipeline::m_Lock and CallGate::m_Lock are never held together,
// and no file-system call (nor anything shown to a caller) runs under either.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include "Base/Exception.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/Sync/WorkerCall.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib {

// Calls of a run side by side (shared), or one alone (exclusive). Waiting
// exclusive callers keep new shared ones out, so a repeat is never starved.
class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    void LockShared() HV_EXCLUDES(m_Lock);
    void UnlockShared() HV_EXCLUDES(m_Lock);
    void Lock() HV_EXCLUDES(m_Lock);
    void Unlock() HV_EXCLUDES(m_Lock);

    // Holds a gate shared, or alone, for one scope.
    class Shared {
    public:
        explicit Shared(CallGate& gate) : m_Gate(gate) { m_Gate.LockShared(); }
        ~Shared() { m_Gate.UnlockShared(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        CallGate& m_Gate;
    };
    class Alone {
    public:
        explicit Alone(CallGate& gate) : m_Gate(gate) { m_Gate.Lock(); }
        ~Alone() { m_Gate.Unlock(); }
        Alone(const Alone&) = delete;
        Alone& operator=(const Alone&) = delete;

    private:
        CallGate& m_Gate;
    };

private:
    Os::Mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Shared HV_GUARDED_BY(m_Lock) = 0;
    int m_Waiting HV_GUARDED_BY(m_Lock) = 0;  // exclusive callers waiting
    bool m_Exclusive HV_GUARDED_BY(m_Lock) = false;
};

// No repeat for a call whose failure cannot be repeated (a close).
struct NoRepeat {};

inline bool Failed(int result) { return result == 0; }
inline bool Failed(void* handle) { return handle == Win32::INVALID_HANDLE_VALUE; }
template <class T>
bool Failed(const Base::SmartPtr<T>& p) {
    return !p;
}

// A file-system call through a gate: side by side with the other calls;
// when it fails and its error is wanted (`error` not null), `repeat` runs
// alone and `error` gets the file system's last error after it.
template <class Call, class Repeat>
auto GatedCall(CallGate& gate, IFileSystem* fs, Win32::DWORD* error, Call&& call, Repeat&& repeat) {
    using Result = decltype(call());
    Result r{};
    {
        CallGate::Shared hold(gate);
        r = call();
    }
    // A call whose error nobody reads is never repeated; it only kept out of
    // another call's repeat, whose error it would change.
    if (!Failed(r) || !error) return r;
    CallGate::Alone hold(gate);
    if constexpr (!std::is_same_v<std::decay_t<Repeat>, NoRepeat>) r = repeat();
    if (Failed(r)) *error = fs->GetLastError();
    return r;
}

// A file-system call of a run: through `gate` while copies are in flight,
// else at once. `error` (may be null) gets the last error after a failure.
template <class Call, class Repeat>
auto RunCall(CallGate* gate, IFileSystem* fs, Win32::DWORD* error, Call&& call, Repeat&& repeat) {
    if (gate) return GatedCall(*gate, fs, error, call, repeat);
    auto r = call();
    if (error && Failed(r)) *error = fs->GetLastError();
    return r;
}
template <class Call>
auto RunCall(CallGate* gate, IFileSystem* fs, Win32::DWORD* error, Call&& call) {
    return RunCall(gate, fs, error, call, call);
}

// Runs a clean-up call whose own link failure (Base::IOException) must not
// hide the first one.
template <class F>
void Quietly(F&& step) {
    try {
        step();
    } catch (Base::IOException* e) {
        delete e;
    }
}

// A step of a copy that a caller sees: its progress text, a tick, its log
// entry.
struct CopyStep {
    enum Kind { Text, Tick, Entry } kind;
    uint64_t bytes;
    int success;
    Win32::DWORD sourceError, destError;
};

// One file copy on its way from the temporary name to the real one.
struct FileCopy {
    // What is copied: set before the copy starts, unchanged while it runs.
    IFileSystem* sourceFs = nullptr;
    IFileSystem* destFs = nullptr;
    int sending = 1;
    bool tick = false;
    Base::String sourcePath, destPath, temporaryPath;
    Win32::FILETIME lastWrite{};
    uint64_t listedSize = 0;  // the size the listing gave
    bool inFlight = false;    // run by a worker of a pipeline

    // What the copy did: written by the thread that runs it, read by the run's
    // thread once the copy is finished.
    Win32::DWORD sourceError = 0, destError = 0;
    uint64_t bytes = 0;

    // In flight, what the worker shares with the run's thread. Guarded by
    // the pipeline's lock (CCopyPipeline::m_Lock): only the pipeline touches
    // them, and only while it holds that lock (through its Flight).
    struct Shared {
        std::vector<CopyStep> steps;  // kept for the copy's turn
        bool finished = false;        // the worker is done with it
        std::exception_ptr failure;   // what left the copy (a lost link)
    };

private:
    friend class CCopyPipeline;
    Shared m_Shared;
};

// What the pipeline's copies run and show: the synchronizer.
class ICopyPipelineHost {
public:
    virtual ~ICopyPipelineHost() = default;
    // On a worker: the copy itself. What it throws (a lost link) ends the
    // pass once the copies in flight have ended.
    virtual void RunCopy(FileCopy& copy, uint8_t* buffer) = 0;
    // On the run's thread: shows steps a copy kept, in walk order.
    virtual void ApplySteps(const FileCopy& copy, const std::vector<CopyStep>& steps) = 0;
};

// The copies in flight of one copy pass and the workers that run them.
// Workers wait on m_WorkReady (one is woken per new copy); the run's thread
// waits on m_Changed (a copy finished, or the first copy in walk order has
// new steps to show). Start, Retire, Abandon and Stop belong to the run's
// thread; AddStep to the copy's worker.
class CCopyPipeline {
public:
    // At most `limit` copies in flight, each worker with a buffer of
    // `bufferSize` bytes.
    CCopyPipeline(int limit, size_t bufferSize, ICopyPipelineHost& host);
    // Stops the workers.
    ~CCopyPipeline();
    CCopyPipeline(const CCopyPipeline&) = delete;
    CCopyPipeline& operator=(const CCopyPipeline&) = delete;

    // The gate of the run's calls while this pipeline exists.
    CallGate& Gate() { return m_Gate; }

    // Hands a copy to the workers once there is room for it (at most `limit`
    // unfinished, at most limit * 32 waiting for their turn) and no copy in
    // flight writes its temporary name; the run's thread shows and applies
    // what it may meanwhile. False when no worker thread can be had (the
    // caller copies it itself). After a lost link it starts nothing and
    // throws that failure once the copies in flight have ended.
    bool Start(std::shared_ptr<FileCopy> copy) HV_EXCLUDES(m_Lock);
    // Applies the copies finished in walk order (waiting for all with `all`;
    // the first one in walk order shows its steps as they come). A lost link
    // met by one of them is thrown once all have ended and what the others
    // did is applied.
    void Retire(bool all) HV_EXCLUDES(m_Lock);
    // The end of a pass cut short by another failure: waits for every copy,
    // applies what they did, drops what they threw.
    void Abandon() HV_EXCLUDES(m_Lock);
    // A step of a copy in flight, kept for its turn; the run's thread is
    // woken when the copy is the first in walk order (it shows it at once).
    void AddStep(FileCopy& copy, const CopyStep& step) HV_EXCLUDES(m_Lock);
    // Ends the workers once they have run every copy handed to them.
    void Stop() HV_EXCLUDES(m_Lock);

private:
    // The loop of a worker thread, until the pipeline stops.
    void Work() HV_EXCLUDES(m_Lock);
    // Below this many unfinished copies the walk may start more.
    int RoomAt() const { return m_Limit / 2; }
    FileCopy::Shared& Flight(FileCopy& copy) HV_REQUIRES(m_Lock) { return copy.m_Shared; }
    // Takes the steps the first copy in walk order has kept so far; false
    // when it has none.
    bool TakeFirstStepsLocked(std::shared_ptr<FileCopy>& first, std::vector<CopyStep>& steps) HV_REQUIRES(m_Lock);
    // Takes the first copy in walk order with what it kept; false when there
    // is none, or it is not finished.
    bool TakeFinishedLocked(std::shared_ptr<FileCopy>& copy, std::vector<CopyStep>& steps,
                            std::exception_ptr& failure) HV_REQUIRES(m_Lock);
    // Once a pass ends: waits for every copy, then applies what each did in
    // walk order and drops what they threw; with `quietly`, a failure while
    // applying is dropped too.
    void ApplyAllEnded(bool quietly) HV_EXCLUDES(m_Lock);

    const int m_Limit;
    const size_t m_BufferSize;
    ICopyPipelineHost& m_Host;
    CallGate m_Gate;

    Os::Mutex m_Lock;
    std::condition_variable m_Changed;
    std::condition_variable m_WorkReady;
    std::deque<std::shared_ptr<FileCopy>> m_WalkOrder HV_GUARDED_BY(m_Lock);  // not yet applied
    std::deque<std::shared_ptr<FileCopy>> m_Waiting HV_GUARDED_BY(m_Lock);    // not yet taken by a worker
    std::vector<const FileCopy*> m_Running HV_GUARDED_BY(m_Lock);             // not yet finished
    int m_Unfinished HV_GUARDED_BY(m_Lock) = 0;
    int m_IdleWorkers HV_GUARDED_BY(m_Lock) = 0;
    bool m_Stopping HV_GUARDED_BY(m_Lock) = false;
    bool m_LinkLost HV_GUARDED_BY(m_Lock) = false;

    // The run's thread: the workers it started (no worker touches them).
    Os::ThreadRole m_RunsThread;
    std::vector<WorkerCall> m_Workers HV_GUARDED_BY(m_RunsThread);
};

}  // namespace OrvelleLib
