#include "OsLayer/Display/DamageTracker.h"

#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace Os {

namespace {

bool LostConnection(const DisplayConnection& c) {
    return SetDisplayError(Win32::ERROR_NOT_READY,
                           "the connection to X display \"" + c.Name() + "\" was lost");
}

}  // namespace

DamageTracker::~DamageTracker() { Release(); }

bool DamageTracker::Initialize(const std::string& displayName, unsigned long window) {
    Release();
    auto connection = DisplayConnection::Open(displayName);
    if (!connection) return false;
    return Initialize(std::move(connection), window);
}

bool DamageTracker::Initialize(std::shared_ptr<DisplayConnection> connection, unsigned long window) {
    Release();
    if (!connection) return SetDisplayError(Win32::ERROR_INVALID_PARAMETER, "no display connection");
    if (connection->IsBroken()) return LostConnection(*connection);
    Display* dpy = connection->Native();
    if (window == 0) window = connection->RootWindowId();
    XErrorTrap trap(*connection);
    int eventBase = 0, errorBase = 0, fixesEvent = 0, fixesError = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy, &eventBase, &errorBase) || !XDamageQueryVersion(dpy, &major, &minor) ||
        !XFixesQueryExtension(dpy, &fixesEvent, &fixesError) || !XFixesQueryVersion(dpy, &major, &minor) ||
        major < 2) {
        if (connection->IsBroken()) return LostConnection(*connection);
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED,
                               "the X server lacks the DAMAGE or XFIXES (2 or later) extension");
    }
    const Damage damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
    const XserverRegion region = XFixesCreateRegion(dpy, nullptr, 0);
    if (!trap.Sync()) {
        if (connection->IsBroken()) return LostConnection(*connection);
        const std::string why = trap.Describe();
        // Whatever was made goes with a failed window; nothing to undo.
        return SetDisplayError(Win32::ERROR_INVALID_HANDLE, "cannot track changes of the window: " + why);
    }
    m_connection = std::move(connection);
    m_window = window;
    m_damage = damage;
    m_region = region;
    m_eventBase = eventBase;
    m_noticed = false;
    return true;
}

bool DamageTracker::Release() {
    if (m_connection && !m_connection->IsBroken()) {
        XErrorTrap trap(*m_connection);
        Display* dpy = m_connection->Native();
        if (m_damage) XDamageDestroy(dpy, m_damage);
        if (m_region) XFixesDestroyRegion(dpy, m_region);
        trap.Sync();
        DrainNotices();
    }
    m_connection.reset();
    m_damage = m_region = 0;
    m_window = 0;
    m_noticed = false;
    return true;
}

bool DamageTracker::DrainNotices() {
    struct Match {
        int type;
        Damage damage;
    } match{m_eventBase + XDamageNotify, m_damage};
    // Only this tracker's notices: others on a shared connection stay queued.
    auto isOurs = [](Display*, XEvent* event, XPointer arg) -> Bool {
        const Match* m = reinterpret_cast<const Match*>(arg);
        return event->type == m->type && reinterpret_cast<XDamageNotifyEvent*>(event)->damage == m->damage;
    };
    bool any = false;
    XEvent event;
    while (XCheckIfEvent(m_connection->Native(), &event, isOurs, reinterpret_cast<XPointer>(&match))) any = true;
    return any;
}

bool DamageTracker::TakeChanges(std::vector<Win32::RECT>& rects, size_t maxRects) {
    return TakeChanges(rects, maxRects, nullptr);
}

bool DamageTracker::TakeChanges(std::vector<Win32::RECT>& rects, size_t maxRects,
                                const std::function<void(unsigned long region)>& alongside) {
    rects.clear();
    if (!m_connection) return SetDisplayError(Win32::ERROR_NOT_READY, "the tracker is not initialised");
    if (m_connection->IsBroken()) return LostConnection(*m_connection);
    Display* dpy = m_connection->Native();
    XErrorTrap trap(*m_connection);
    DrainNotices();
    m_noticed = false;
    XDamageSubtract(dpy, m_damage, None, m_region);
    if (alongside) alongside(m_region);
    int count = 0;
    XRectangle bounds{};
    XRectangle* list = XFixesFetchRegionAndBounds(dpy, m_region, &count, &bounds);
    const bool failed = !trap.Sync();
    if (failed || (!list && count > 0)) {
        if (list) XFree(list);
        if (m_connection->IsBroken()) return LostConnection(*m_connection);
        return SetDisplayError(Win32::ERROR_GEN_FAILURE, "cannot read the changed areas: " + trap.Describe());
    }
    auto toRect = [](const XRectangle& r) {
        return Win32::RECT{r.x, r.y, r.x + static_cast<int32_t>(r.width), r.y + static_cast<int32_t>(r.height)};
    };
    if (static_cast<size_t>(count) > maxRects) {
        rects.push_back(toRect(bounds));
    } else {
        for (int i = 0; i < count; ++i)
            if (list[i].width > 0 && list[i].height > 0) rects.push_back(toRect(list[i]));
    }
    if (list) XFree(list);
    return true;
}

bool DamageTracker::WaitForChanges(uint32_t timeoutMs) {
    if (!m_connection) return SetDisplayError(Win32::ERROR_NOT_READY, "the tracker is not initialised");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each look has read what the server sent; this tracker's notices are
    // taken off the queue, others stay for their own waiters.
    const auto result = m_connection->WaitForEvents(deadline, [this] {
        if (DrainNotices()) m_noticed = true;
        return m_noticed;
    });
    if (result == DisplayConnection::EventWait::Lost) return LostConnection(*m_connection);
    return result == DisplayConnection::EventWait::Ready;
}

}  // namespace Os
