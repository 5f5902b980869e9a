#pragma once
// Keeping the computer awake: CSleepPreventer for the length of one operation
// (a scoped guard on the stack), CSleepPreventerTask for as long as a
// background task runs.
//
// The request is a systemd-logind inhibitor lock ("idle:sleep", mode
// "block", taken over the system bus with sd-bus): logind keeps the machine
// from suspending on idle or on request while the lock's descriptor is open.
// Where no system bus or logind runs, the request is simply not held: the
// operations report nothing and go on (as the Windows call's result was never
// examined either).
//
// Unlike a Windows execution state, the lock belongs to the process, not to a
// thread; the guards still release exactly what they took.
#include <memory>
#include <mutex>

#include "Base/Object.h"
#include "OsLayer/Win32Values.h"
#include "Platform/AsyncTask.h"

namespace AdvancedPlatform {

// What holds the computer awake (replaceable for tests).
class ISleepInhibitor {
public:
    virtual ~ISleepInhibitor() = default;
    // Takes the request when it is not held (again after it was lost); true
    // when it is held afterwards.
    virtual bool Hold() = 0;
    // Ends the request; nothing when none is held.
    virtual void Release() = 0;
    virtual bool IsHeld() const = 0;
};

// The logind inhibitor lock. Thread-safe.
class CLogindSleepInhibitor final : public ISleepInhibitor {
public:
    CLogindSleepInhibitor();
    ~CLogindSleepInhibitor() override;  // Release
    CLogindSleepInhibitor(const CLogindSleepInhibitor&) = delete;
    CLogindSleepInhibitor& operator=(const CLogindSleepInhibitor&) = delete;

    bool Hold() override;
    void Release() override;
    bool IsHeld() const override;
    // The lock's descriptor (-1 when none is held), for tests.
    int Descriptor() const;

    // The texts logind shows for the lock.
    static constexpr const char* What = "idle:sleep";
    static constexpr const char* Who = "Halvern Share";
    static constexpr const char* Why = "Transferring data to the other computer";

private:
    mutable std::mutex m_Lock;
    int m_Fd;
};

class CSleepPreventer : public virtual Base::Object {
public:
    // Asks logind to keep the computer awake (a lock of its own).
    CSleepPreventer();
    // The same with another inhibitor (not owned; it must outlive the guard).
    explicit CSleepPreventer(ISleepInhibitor* inhibitor);
    // Ends the request.
    ~CSleepPreventer() override;
    CSleepPreventer(const CSleepPreventer&) = delete;
    CSleepPreventer& operator=(const CSleepPreventer&) = delete;

    bool IsHeld() const;

private:
    std::unique_ptr<CLogindSleepInhibitor> m_Own;
    ISleepInhibitor* m_Inhibitor;
};

// The task body: when not cancelled already, holds the request and renews it
// every RenewIntervalMs (taking it again when it was lost or could not be
// taken yet) until the task is cancelled, then ends it; returns TRUE_. A
// cancellation wakes the wait at once. Started and stopped with Start and
// CancelAndWait.
class CSleepPreventerTask : public Platform::CAsyncTask {
public:
    static constexpr Win32::DWORD RenewIntervalMs = 10000;

    CSleepPreventerTask();
    // Another inhibitor and interval (tests).
    CSleepPreventerTask(std::shared_ptr<ISleepInhibitor> inhibitor, Win32::DWORD renewIntervalMs);
    ~CSleepPreventerTask() override;

protected:
    int Run() override;

private:
    std::shared_ptr<ISleepInhibitor> m_Inhibitor;
    Win32::DWORD m_RenewIntervalMs;
};

}  // namespace AdvancedPlatform
