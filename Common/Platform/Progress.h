#pragma once
// Progress sinks.
//
// IProgress is the rich sink that engines and tasks receive: a range, a
// position from 0 to that range, a main text, a second text and the final
// status (a task delivers its Run result through SetStatus). ISimpleProgress
// is the lean one that file operations tick while they copy: an amount more
// is done, and a status text.
//
//   class CMyPage : public Platform::IProgress { ... };   // a window's own sink
//   Platform::CEmptyProgress none;                         // a sink that ignores all
//
// CProgressReceiver keeps the latest values under a lock for a reader that
// polls (a status indicator that samples it on a timer). CProgressHandler
// (ProgressHandler.h) carries the calls to windows as posted messages, and
// CProgressTicker (ProgressTicker.h) converts between the two interfaces.
//
// Text pointers may be null; a null text is passed on as null, never as an
// empty text.
#include <cstdint>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/String.h"

namespace Platform {

class IProgress : public virtual Base::Object {
public:
    ~IProgress() override = default;
    // The position will run from 0 to max.
    virtual void SetRange(unsigned int max) = 0;
    // The current position.
    virtual void SetPosition(unsigned int pos) = 0;
    // The main status text; null is allowed.
    virtual void SetText(const char16_t* text) = 0;
    // The second status line; null is allowed.
    virtual void SetSubText(const char16_t* text) = 0;
    // The operation has ended with this result.
    virtual void SetStatus(int result) = 0;
};

class ISimpleProgress : public virtual Base::Object {
public:
    ~ISimpleProgress() override = default;
    // `amount` more units are done.
    virtual void Tick(uint64_t amount) = 0;
    // The status text; does nothing unless overridden.
    virtual void SetText(const char16_t* text);
};

// A simple sink that ignores every call; for callers that were given none.
class CEmptyProgress : public ISimpleProgress {
public:
    void Tick(uint64_t amount) override;
    void SetText(const char16_t* text) override;
};

// Keeps the latest range, position, main text and status for a reader on
// another thread. Every read and write takes the lock. A new receiver is
// idle: IsCompleted is 1 and the text is empty (not null).
class CProgressReceiver : public IProgress {
public:
    CProgressReceiver();
    ~CProgressReceiver() override;

    // IProgress.
    void SetRange(unsigned int max) override;      // stores the range
    void SetPosition(unsigned int pos) override;   // stores the position
    void SetText(const char16_t* text) override;   // stores the text (null: the null String)
    void SetSubText(const char16_t* text) override;  // ignored
    void SetStatus(int result) override;           // completed = 1, stores the status

    // Range, position and status 0, text empty (not null), completed 0 until
    // the next SetStatus.
    virtual void Reset();
    virtual Base::String GetText();
    virtual unsigned int GetRange();
    virtual unsigned int GetPosition();
    virtual int IsCompleted();
    virtual int GetStatus();

private:
    Base::Lock m_Lock;
    Base::String m_Text;
    uint32_t m_Range;
    uint32_t m_Position;
    int32_t m_Completed;
    int32_t m_Status;
};

}  // namespace Platform
