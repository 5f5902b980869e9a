#pragma once
// CMessageWindow: the one Qt adapter of the Os window messages
// (OsLayer/Sync/Messages.h). A widget that receives the application's
// messages (progress 1225, connection 1325/1326, questions 1329/1333, the
// tree's 1126, a wizard page's activation, ...) owns one:
//
//   class CProgressPage : public UILib::CStyledPage {
//       ...
//       CProgressPage(...) {
//           MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgress(m); });
//       }
//   };
//   // any thread:
//   Os::PostMessage(page->MessageWindow.GetWindowId(), WM_PROGRESS_INFO, 0, 0, std::move(record));
//   Win32::LRESULT answer = Os::SendMessage(id, WM_RESOLVE_CONFLICT, 0, 0, std::move(question));
//
// - The window id is registered when the object is made, on the
//   user-interface thread (which becomes the window's thread), and
//   unregistered when it is destroyed or Unregister is called: later posts
//   are then refused and their payloads freed; waiting senders return 0.
//   Make it a member of its widget (it is destroyed with it), or a child
//   QObject of the widget.
// - Every message queued for the window makes the target post one Qt event
//   (to the application object, coalesced while one is pending); its handler
//   runs Os::DispatchMessages for the window on the user-interface thread,
//   which hands each message, in queue order, to the handler registered for
//   its number (the message map) and returns that handler's result to a
//   sender; a number without a handler gives 0. So posts from any thread,
//   and SendMessage from workers, are answered by whatever event loop the
//   user-interface thread runs, modal loops (QDialog::exec, a message box)
//   included. Nothing waits on the user-interface thread for a worker.
// - A handler may take the payload (std::move(message.payload)); what it
//   leaves is freed after it returns.
// - A handler runs as its owner's window raising (CRaisingWindow): the
//   framework boxes it shows belong to that window.
//
// Handlers are set and run on the user-interface thread; GetWindowId,
// PostMessage and WindowIdOf may be used from any thread.
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <QObject>

#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Win32Values.h"

namespace UILib {

class CMessageWindow : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<Win32::LRESULT(Os::Message& message)>;

    // `owner`: the widget (or object) whose messages these are, also the Qt
    // parent of this object. 0 as the id when the registration failed.
    explicit CMessageWindow(QObject* owner);
    ~CMessageWindow() override;
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;

    Os::HWND GetWindowId() const { return m_hwnd.load(); }
    // The handler of one message number (replacing an earlier one; an empty
    // handler removes it).
    void SetHandler(Win32::UINT message, Handler handler);
    bool HasHandler(Win32::UINT message) const;
    // Posts to this window (Os::PostMessage).
    bool PostMessage(Win32::UINT message, Win32::WPARAM wParam = 0, Win32::LPARAM lParam = 0,
                     Os::PayloadPtr payload = nullptr) const;
    // Unregisters the window now.
    void Unregister();

    // The message window that is a direct child of `owner`, or null.
    static CMessageWindow* Of(const QObject* owner);
    // The window id of the nearest widget from `widget` up through its
    // parents that has a message window; 0 when none has.
    static Os::HWND WindowIdOf(const QObject* widget);

private:
    class Target;

    Win32::LRESULT Dispatch(Os::Message& message);

    std::shared_ptr<Target> m_target;
    std::atomic<Os::HWND> m_hwnd{0};
    std::map<Win32::UINT, Handler> m_handlers;
};

}  // namespace UILib
