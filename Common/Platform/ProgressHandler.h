#pragma once
// CProgressHandler: an IProgress that a worker thread reports to, and that
// carries every call to user-interface windows as a posted message, so the
// worker never touches a window.
//
//   // On the window's thread, when the window is set up:
//   Base::SmartPtr<CProgressHandler> handler = new CProgressHandler();
//   handler->AddWindow(myHwnd);
//   task->Start(handler);                       // the worker reports into it
//
//   // In the window's message handler (Os::MessageTarget::HandleMessage):
//   if (message.msg == Platform::WM_PROGRESS_INFO)
//       return CProgressHandler::HandleProgressMessage(&myProgressSink, message);
//
// Every IProgress call becomes one heap record (CProgressInfo) per registered
// window, posted with message 1225 (WM_PROGRESS_INFO); WPARAM is the record's
// address, LPARAM 0, and the record travels as the message's owned payload.
// The window replays it on its own thread into its own IProgress through
// DispatchProgressMessage, which deletes it. A record whose window is gone
// before the post, whose post fails, or whose window goes away before the
// message is dispatched is freed by the message registry, never leaked.
//
// The handler remembers the last range, the last position and, since the last
// SetRange, the final status (not the texts); a window added late is brought
// up to date with range (unless 0), position (unless 0) and status (if set),
// in that order.
//
// Any thread may report and register windows; the handler's lock is held
// while records are posted (posting never blocks). A window receives the
// records in the order the worker produced them.
#include <cstdint>

#include "Base/Box.h"
#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Win32Values.h"
#include "Platform/Progress.h"

namespace Platform {

// The progress record message: WPARAM = the CProgressInfo, LPARAM = 0.
constexpr Win32::UINT WM_PROGRESS_INFO = Win32::WM_USER + 201;  // 1225

// One progress call in a message. Deleted through its virtual destructor by
// whoever owns it (the message registry until the window takes it, then
// DispatchProgressMessage); never held by SmartPtr.
class CProgressInfo : public virtual Base::Object, public Os::MessagePayload {
public:
    enum : int32_t {
        TypeNone = 0,
        TypeRange = 1,
        TypePosition = 2,
        TypeText = 3,
        TypeSubText = 4,
        TypeStatus = 5,
    };

    CProgressInfo();
    ~CProgressInfo() override;
    CProgressInfo(const CProgressInfo&) = delete;
    CProgressInfo& operator=(const CProgressInfo&) = delete;

    // Records alive in the process; a diagnostic for tests and leak checks.
    static int32_t GetLiveCount();

    int32_t Type;      // what the record carries; 0 asks for nothing
    uint32_t Value;    // the range (type 1) or the position (type 2)
    Base::String Text; // the text (types 3, 4); null when the sender passed null
    int32_t Status;    // the result (type 5)
};

class CProgressHandler : public IProgress {
public:
    CProgressHandler();
    ~CProgressHandler() override;
    CProgressHandler(const CProgressHandler&) = delete;
    CProgressHandler& operator=(const CProgressHandler&) = delete;

    // IProgress: each remembers what it must and posts one record to every
    // registered window (a window that is gone is skipped).
    void SetRange(unsigned int max) override;  // also forgets the status
    void SetPosition(unsigned int pos) override;
    void SetText(const char16_t* text) override;
    void SetSubText(const char16_t* text) override;
    void SetStatus(int result) override;

    // Appends the window and brings it up to date (see the top).
    virtual void AddWindow(Os::HWND hwnd);
    // Removes the first registered entry for hwnd.
    virtual void RemoveWindow(Os::HWND hwnd);

    // Post one record to one window: 0 when hwnd is not a window (nothing is
    // created) or the post failed (the record is freed), else 1.
    virtual int PostRange(Os::HWND hwnd, unsigned int value);
    virtual int PostPosition(Os::HWND hwnd, unsigned int value);
    virtual int PostText(Os::HWND hwnd, const char16_t* text);
    virtual int PostSubText(Os::HWND hwnd, const char16_t* text);
    virtual int PostStatus(Os::HWND hwnd, int status);

    // Replays one record into `progress` and deletes it. Null progress:
    // ArgumentNullException "Argument Progress is NULL"; null info:
    // "Argument Info is NULL" (nothing is deleted then). Types 0 to 5: the
    // matching call (none for 0), the record is deleted, 1; it is deleted
    // also when the sink throws. Any other type: 0, the caller keeps the
    // record.
    static int DispatchProgressMessage(IProgress* progress, CProgressInfo* info);

    // Takes the record out of a WM_PROGRESS_INFO message: the payload is
    // released from the message and returned when it is a CProgressInfo at
    // the address WPARAM names; otherwise null and the message is unchanged.
    static CProgressInfo* TakeProgressInfo(Os::Message& message);
    // For a window's handler: takes the record out of the message and
    // dispatches it into `progress`. Returns DispatchProgressMessage's result,
    // 0 when the message carries no record. A record that is not dispatched
    // goes back into the message (and is freed with it).
    static int HandleProgressMessage(IProgress* progress, Os::Message& message);

    // The number of registered windows.
    int GetWindowCount();

private:
    using WindowBox = Base::Box<Os::HWND>;
    using WindowList = Base::List<Base::SmartPtr<WindowBox>>;

    int Post(Os::HWND hwnd, CProgressInfo* info);
    // Calls post(hwnd) for every registered window, by index, re-reading
    // the count after every window. Under the lock.
    template <class F>
    void ForEachWindow(F post);

    Base::Lock m_Lock;
    Base::SmartPtr<WindowList> m_Windows;
    uint32_t m_Range;
    uint32_t m_Position;
    int32_t m_HasStatus;
    int32_t m_Status;
};

}  // namespace Platform
