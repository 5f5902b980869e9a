#pragma once
// CPopupTracker: the process-wide list of open popup windows (styled dialogs
// and message boxes add themselves when they initialise and leave when their
// window is destroyed), in the order they were added.
//
// A window also leaves the list however it is destroyed (QObject::destroyed),
// so the list never names a window that is gone and CloseAll never ends a
// window it did not track. Every operation holds the tracker's (re-entrant)
// lock for its whole run.
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace UILib {

class CPopupTracker : public virtual Base::Object {
public:
    CPopupTracker();
    ~CPopupTracker() override;

    static Base::SmartPtr<CPopupTracker> get_Instance();

    // FALSE for a null window or one already in the list; else appends it.
    virtual int AddWindow(QWidget* window);
    // TRUE when the window was in the list (and is now removed).
    virtual int RemoveWindow(QWidget* window);
    // Empties the list; TRUE.
    virtual int Clear();
    // From the last entry to the first: every tracked dialog still alive is
    // ended with IDCANCEL and the events waiting for it are delivered; then
    // the list is emptied. TRUE.
    virtual int CloseAll();

    int get_Count();
    bool Contains(const QWidget* window);

private:
    struct Entry {
        QWidget* key;
        QPointer<QWidget> window;
        QMetaObject::Connection destroyed;
    };

    Base::Lock m_lock;
    std::vector<Entry> m_windows;
};

}  // namespace UILib
