#include "UILib/Kit/MessageWindow.h"

#include "UILib/Kit/StyledApp.h"

#include <QCoreApplication>
#include <QPointer>

namespace UILib {

// The registry's view of the window. The window pointer is read and cleared
// on the user-interface thread only; `pending` coalesces the Qt events of
// messages queued from any thread.
class CMessageWindow::Target : public Os::MessageTarget, public std::enable_shared_from_this<Target> {
public:
    explicit Target(CMessageWindow* window) : m_window(window) {}

    Win32::LRESULT HandleMessage(Os::Message& message) override {
        return m_window ? m_window->Dispatch(message) : 0;
    }

    void OnMessageQueued(Os::HWND hwnd) override {
        if (m_pending.exchange(true)) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            m_pending.store(false);
            return;
        }
        std::shared_ptr<Target> self = shared_from_this();
        QMetaObject::invokeMethod(
            app,
            [self, hwnd]() {
                // Cleared first: a message queued from now on posts again.
                self->m_pending.store(false);
                Os::DispatchMessages(hwnd);
            },
            Qt::QueuedConnection);
    }

    void Detach() { m_window = nullptr; }

private:
    CMessageWindow* m_window;
    std::atomic<bool> m_pending{false};
};

CMessageWindow::CMessageWindow(QObject* owner) : QObject(owner), m_target(std::make_shared<Target>(this)) {
    m_hwnd.store(Os::RegisterWindow(m_target));
}

CMessageWindow::~CMessageWindow() {
    Unregister();
}

void CMessageWindow::Unregister() {
    const Os::HWND hwnd = m_hwnd.exchange(0);
    if (hwnd != 0) Os::UnregisterWindow(hwnd);
    m_target->Detach();
}

void CMessageWindow::SetHandler(Win32::UINT message, Handler handler) {
    if (handler) m_handlers[message] = std::move(handler);
    else m_handlers.erase(message);
}

bool CMessageWindow::HasHandler(Win32::UINT message) const {
    return m_handlers.count(message) != 0;
}

bool CMessageWindow::PostMessage(Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam,
                                 Os::PayloadPtr payload) const {
    return Os::PostMessage(GetWindowId(), message, wParam, lParam, std::move(payload));
}

Win32::LRESULT CMessageWindow::Dispatch(Os::Message& message) {
    auto it = m_handlers.find(message.msg);
    if (it == m_handlers.end()) return 0;
    // A copy: the handler may replace itself or destroy the window's owner.
    const Handler handler = it->second;
    // What the handler raises belongs to this window's widget.
    CRaisingWindow raising(parent());
    return handler(message);
}

CMessageWindow* CMessageWindow::Of(const QObject* owner) {
    if (!owner) return nullptr;
    return owner->findChild<CMessageWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

Os::HWND CMessageWindow::WindowIdOf(const QObject* widget) {
    for (const QObject* o = widget; o; o = o->parent()) {
        if (CMessageWindow* window = Of(o)) return window->GetWindowId();
    }
    return 0;
}

}  // namespace UILib
