/*
 * Keeps one shared list of windows, each entry pairing a raw address for comparison with a
 * QPointer that turns null once the window is gone. AddWindow ties the entry to the window's
 * destroyed signal, whose handler calls RemoveWindow, and dropping an entry disconnects it.
 * CloseAll walks a copy, as ending a dialog can re-enter RemoveWindow.
 */
#include "UILib/Kit/PopupTracker.h"

#include <QCoreApplication>

#include "UILib/Kit/Dialog.h"

namespace UILib {

using Base::SmartPtr;

namespace {

const SmartPtr<CPopupTracker>& Instance() {
    static const SmartPtr<CPopupTracker> instance(new CPopupTracker());
    return instance;
}
// Makes the tracker during static initialization instead of at the first get_Instance call.
[[maybe_unused]] const bool g_trackerMade = (Instance(), true);

}  // namespace

CPopupTracker::CPopupTracker() = default;

CPopupTracker::~CPopupTracker() {
    // The handlers capture this, so a window that outlives the tracker must not still call it.
    for (Entry& entry : m_windows) QObject::disconnect(entry.destroyed);
}

SmartPtr<CPopupTracker> CPopupTracker::get_Instance() {
    return Instance();
}

int CPopupTracker::AddWindow(QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    if (!window) return 0;
    for (const Entry& entry : m_windows)
        if (entry.key == window) return 0;
    Entry entry{window, QPointer<QWidget>(window), {}};
    // Emitted while the window is being destroyed: compare by its address.
    entry.destroyed = QObject::connect(window, &QObject::destroyed, [this, window]() { RemoveWindow(window); });
    m_windows.push_back(std::move(entry));
    return 1;
}

int CPopupTracker::RemoveWindow(QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    if (!window) return 0;
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->key != window) continue;
        QObject::disconnect(it->destroyed);
        m_windows.erase(it);
        return 1;
    }
    return 0;
}

int CPopupTracker::Clear() {
    Base::ScopeLock guard(&m_lock);
    for (Entry& entry : m_windows) QObject::disconnect(entry.destroyed);
    m_windows.clear();
    return 1;
}

int CPopupTracker::CloseAll() {
    Base::ScopeLock guard(&m_lock);
    // A snapshot: ending a dialog removes it from the list meanwhile.
    std::vector<QPointer<QWidget>> windows;
    for (const Entry& entry : m_windows) windows.push_back(entry.window);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        QPointer<QWidget> window = *it;
        // Null both for a window already gone, perhaps along with a dialog ended earlier in this
        // loop, and for one that is not a CDialog.
        auto* dialog = dynamic_cast<CDialog*>(window.data());
        if (!dialog) continue;
        dialog->EndDialog(Win32::IDCANCEL);
        if (window) QCoreApplication::sendPostedEvents(window);
    }
    // Also drops the entries skipped above: windows that are not dialogs stay open but untracked.
    Clear();
    return 1;
}

int CPopupTracker::get_Count() {
    Base::ScopeLock guard(&m_lock);
    return static_cast<int>(m_windows.size());
}

bool CPopupTracker::Contains(const QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    for (const Entry& entry : m_windows)
        if (entry.key == window) return true;
    return false;
}

}  // namespace UILib
