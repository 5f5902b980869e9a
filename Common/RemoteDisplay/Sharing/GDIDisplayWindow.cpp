/*
 * Captures the selected monitors and delivers either a full state or the difference from the
 * previous one. GetDisplayState starts a new state id, and GetDisplayStateChanges then XORs each
 * new image with the kept one and sends the blocks that differ, numbered in sequence under that
 * id. Both go through CaptureDisplayState, which applies depth and mask, follows the input desktop
 * and has CreateDisplayState run the capturers that GetCapturers builds and caches. The kept
 * state, cursor and capturers are used under the re-entrant window lock. A null result from the
 * difference path means that no usable difference exists, which is also the case before the first
 * full state.
 */
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"

#include <algorithm>

#include "Base/Exception.h"
#include "OsLayer/Display/Monitors.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Model/BitmapImageUtil.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Model/MonitorStateChange.h"
#include "RemoteDisplay/Sharing/WinDisplayConfigLibrary.h"

namespace RemoteDisplay {

using Base::SmartPtr;

// Cuts the XOR image into blocks and lists those with a non-zero pixel, column by column from the
// left. Neighbouring blocks are not merged, and an image with no differences gives an empty list,
// not null.
SmartPtr<DisplayRectList> CChangeAnalyzer::GetChangedRects(SmartPtr<CBitmapImage> xorImage) {
    if (!xorImage) HV_THROW(new Base::ArgumentNullException(u"Argument xorImage is NULL"));
    SmartPtr<DisplayRectList> rects = new DisplayRectList();
    const int64_t width = xorImage->get_Width(), height = xorImage->get_Height();
    for (int64_t x = 0; x < width; x += kBlockSize) {
        // Edges are inclusive, and the last block is cut at the image border. With blocks of 64,
        // for example, a width of 100 gives columns 0..63 and 64..99.
        const int64_t right = std::min(x + kBlockSize - 1, width - 1);
        for (int64_t y = 0; y < height; y += kBlockSize) {
            const int64_t bottom = std::min(y + kBlockSize - 1, height - 1);
            const CDisplayRect block(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(right),
                                     static_cast<int32_t>(bottom));
            if (!xorImage->IsRectZero(&block))
                rects->Add(new CDisplayRect(block.get_Left(), block.get_Top(), block.get_Right(), block.get_Bottom()));
        }
    }
    return rects;
}

}  // namespace RemoteDisplay

namespace RemoteDisplay {

namespace {
constexpr uint32_t kLayoutCheckMs = 500;
bool SameRect(const Win32::RECT& a, const Win32::RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

CGDIMonitorInfo::CGDIMonitorInfo(uint32_t id_, uint64_t monitor_, Win32::RECT rect_, Win32::RECT rootRect_,
                                 int primary_)
    : id(id_), monitor(monitor_), rect(rect_), rootRect(rootRect_), primary(primary_) {}

int CGDIMonitorInfo::Equals(Base::Object* other) {
    auto* o = dynamic_cast<CGDIMonitorInfo*>(other);
    return o && o->id == id && SameRect(o->rect, rect) && o->primary == primary ? 1 : 0;
}

// Works once per object: a second call returns 0 and changes nothing. Members are set only after
// the context is ready, so a failed call leaves the object unset. The context reads from rootRect,
// while rect is the desktop position reported with the image.
int CGDIMonitorCapturer::Initialize(uint32_t id, uint64_t monitor, std::shared_ptr<Os::DisplayConnection> display,
                                    const Win32::RECT& rect, const Win32::RECT& rootRect, uint32_t colourDepth) {
    if (m_context) return 0;
    SmartPtr<CGDICaptureContext> context = new CGDICaptureContext();
    if (!context->Initialize(display, &rootRect)) return 0;
    m_context = context;
    m_id = id;
    m_monitor = monitor;
    m_display = std::move(display);
    m_rect = rect;
    m_colourDepth = colourDepth;
    return 1;
}

// The image is returned as the context delivers it; m_colourDepth is not applied here, and
// CreateDisplayState converts where needed.
SmartPtr<CBitmapImage> CGDIMonitorCapturer::Capture() {
    if (!m_context) return nullptr;
    SmartPtr<CBitmapImage> image = new CBitmapImage();
    if (!image->CopyFromCaptureContext(m_context)) return nullptr;
    return image;
}

CGDIDisplayWindow::CGDIDisplayWindow(const DisplayWindowEnvironment& environment) : CCommonDisplayWindow(environment) {}

CGDIDisplayWindow::~CGDIDisplayWindow() {
    // Taken so that a capture in progress on another thread ends before its objects are dropped.
    Base::ScopeLock guard(&m_windowLock);
    Reset();
    m_lastCursor = nullptr;
}

int CGDIDisplayWindow::Start(unsigned options) {
    Base::ScopeLock guard(&m_windowLock);
    // The base method takes the window lock again on this thread, which works because the lock is
    // re-entrant.
    CCommonDisplayWindow::Start(options);
    Reset();
    return 1;
}

// Called with the window lock held. Dropping the state makes the next difference request return
// null, and dropping the monitors makes GetCapturers enumerate afresh. The enumeration connection
// is kept, as it does not depend on depth or mask.
void CGDIDisplayWindow::Reset() {
    m_currentState = nullptr;
    m_capturers = nullptr;
    m_monitors = nullptr;
    m_display.reset();
}

// Ids are positions counted from 1, so they follow the enumeration order. SharedMonitorRects has
// to return one rectangle per monitor in that same order, because the lists are joined by index.
SmartPtr<GDIMonitorInfoList> CGDIDisplayWindow::EnumerateMonitors(Os::DisplayConnection& connection) {
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(connection, monitors)) return nullptr;
    const std::vector<Win32::RECT> rects = SharedMonitorRects(monitors);
    SmartPtr<GDIMonitorInfoList> list = new GDIMonitorInfoList();
    for (size_t i = 0; i < monitors.size(); ++i)
        list->Add(new CGDIMonitorInfo(static_cast<uint32_t>(i + 1), monitors[i].handle, rects[i], monitors[i].rect,
                                      monitors[i].primary ? 1 : 0));
    return list;
}

bool CGDIDisplayWindow::EnsureEnumerationConnection() {
    if (m_enumeration && !m_enumeration->IsBroken()) return true;
    m_enumeration = Os::DisplayConnection::Open(DisplayName());
    return m_enumeration != nullptr;
}

// Gives the cached capturers, after looking at the monitor layout again when more than 500 ms have
// passed since the last look. Null means that the monitors could not be read or no display
// connection opened; the list can be empty when no monitor is selected or none could be
// initialised.
SmartPtr<GDIMonitorCapturerList> CGDIDisplayWindow::GetCapturers() {
    if (!m_monitors) {
        m_monitors = EnsureEnumerationConnection() ? EnumerateMonitors(*m_enumeration) : nullptr;
        m_lastMonitorCheck = Clock().GetTickCount();
        m_capturers = nullptr;
    } else {
        const uint32_t now = Clock().GetTickCount();
        if (Os::TickElapsed(m_lastMonitorCheck, now) > kLayoutCheckMs) {
            m_lastMonitorCheck = now;
            SmartPtr<GDIMonitorInfoList> fresh = EnsureEnumerationConnection() ? EnumerateMonitors(*m_enumeration) : nullptr;
            // A failed enumeration counts as a difference: the old capturers go and this call
            // returns null. With m_monitors then null, the next call enumerates at once, without
            // waiting for the interval.
            const bool differ = !fresh || !m_monitors->Equals(fresh.Get());
            m_monitors = fresh;
            if (differ) m_capturers = nullptr;
        }
    }
    if (!m_monitors) return nullptr;
    if (m_capturers) return m_capturers;
    m_display = Os::DisplayConnection::Open(DisplayName());
    if (!m_display) return nullptr;
    m_capturers = new GDIMonitorCapturerList();
    for (int i = 0; i < m_monitors->get_Count(); ++i) {
        SmartPtr<CGDIMonitorInfo> m = m_monitors->get_Item(i);
        // Mask 0 selects the primary monitor only. Otherwise bit (id - 1) % 32 decides: mask 5
        // takes ids 1 and 3 but not 2, and id 33 shares bit 0 with id 1.
        const bool selected = m_monitorMask == 0 ? m->primary != 0 : (m_monitorMask >> ((m->id - 1) % 32)) & 1;
        if (!selected) continue;
        SmartPtr<CGDIMonitorCapturer> capturer = new CGDIMonitorCapturer();
        if (capturer->Initialize(m->id, m->monitor, m_display, m->rect, m->rootRect, m_colourDepth))
            m_capturers->Add(capturer);
    }
    return m_capturers;
}

SmartPtr<CDisplayState> CGDIDisplayWindow::CreateDisplayState(int newStateId) {
    Base::ScopeLock guard(&m_windowLock);
    SmartPtr<GDIMonitorCapturerList> capturers = GetCapturers();
    if (!capturers) return nullptr;
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    for (int i = 0; i < capturers->get_Count(); ++i) {
        SmartPtr<CGDIMonitorCapturer> c = capturers->get_Item(i);
        SmartPtr<CBitmapImage> image = c->Capture();
        if (image && m_colourDepth != 32) image = CBitmapConverter::ConvertImageDepth(image, m_colourDepth);
        // One monitor that cannot be captured or converted abandons the whole state, so a state
        // never lacks a selected monitor that has a capturer.
        if (!image) return nullptr;
        monitors->Add(new CMonitorState(c->get_Id(), MONITOR_ROTATION_IDENTITY, c->get_Rect(), image));
    }
    SmartPtr<CCursorState> cursor = GetCursorState();
    if (!cursor) cursor = DefaultCursor();
    SmartPtr<CDisplayState> state = new CDisplayState(monitors, cursor);
    m_currentState = state;
    m_lastCursor = cursor;
    // Catches a state without any image, as from an empty capturer list. CaptureDisplayState then
    // replaces the current state set above with null.
    if (!state->GetFirstMonitorImage()) return nullptr;
    if (newStateId) {
        SmartPtr<CFrameCounter> counter = CFrameCounter::GetGlobal();
        // A full state restarts the sequence, and the differences that follow carry its id as
        // their base. Captures made for a difference pass 0 and leave the counter alone here.
        counter->ResetSequence();
        state->set_StateId(counter->NextStateId());
        state->set_LastSequence(counter->GetSequence());
        state->set_TimestampNs(counter->GetTimestampNs());
    }
    return state;
}

SmartPtr<CDisplayState> CGDIDisplayWindow::CaptureDisplayState(unsigned colourDepth, unsigned monitorMask,
                                                               int newStateId) {
    Base::ScopeLock guard(&m_windowLock);
    // A new mask or depth invalidates the capturers and the kept state, so both are dropped before
    // anything is captured with the new values.
    if (monitorMask != m_monitorMask) {
        m_monitorMask = monitorMask;
        Reset();
    }
    if (colourDepth != m_colourDepth) {
        m_colourDepth = colourDepth;
        Reset();
    }
    if (GetOptions() & FollowInputDesktop) SwitchToInputDesktop(1);
    SmartPtr<CDisplayState> result = CreateDisplayState(newStateId);
    // A capture can fail because the input desktop has just changed. The check is therefore
    // repeated without the throttle, and a second capture is tried only if the thread really
    // moved.
    if (!result && (GetOptions() & FollowInputDesktop) && SwitchToInputDesktop(0))
        result = CreateDisplayState(newStateId);
    // Also stores null after a failure, so later difference requests return null until a full
    // state succeeds.
    m_currentState = result;
    return result;
}

SmartPtr<CDisplayState> CGDIDisplayWindow::GetDisplayState(unsigned colourDepth, unsigned monitorMask, unsigned) {
    return CaptureDisplayState(colourDepth, monitorMask, 1);
}

// Opens its own connection and does not take the window lock, so it does not wait for a capture.
// The numbers count from 1 in enumeration order, like the ids in EnumerateMonitors.
SmartPtr<CHardwareDetails> CGDIDisplayWindow::GetHardwareDetails() {
    std::shared_ptr<Os::DisplayConnection> connection = Os::DisplayConnection::Open(DisplayName());
    if (!connection) return nullptr;
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(*connection, monitors) || monitors.empty()) return nullptr;
    SmartPtr<CHardwareDetails> details = new CHardwareDetails();
    SmartPtr<CWinDisplayConfigLibrary> names = new CWinDisplayConfigLibrary(connection->Name());
    int32_t n = 0;
    for (const Os::MonitorInfo& m : monitors) {
        ++n;
        Base::String name = names->IsAvailable() ? names->GetMonitorName(m.handle) : Base::String();
        if (name.IsNull()) name = Base::String();
        details->get_Monitors()->Add(new CMonitorDetails(1, Base::String(), n, name.Trim()));
    }
    return details;
}

SmartPtr<CDisplayStateChanges> CGDIDisplayWindow::GetDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                         unsigned) {
    Base::ScopeLock guard(&m_windowLock);
    if (!m_currentState || !m_lastCursor) return nullptr;
    SmartPtr<MonitorStateList> oldMonitors = m_currentState->get_MonitorStates();
    for (int i = 0; i < oldMonitors->get_Count(); ++i) {
        SmartPtr<CMonitorState> m = oldMonitors->get_Item(i);
        // Images of different depth cannot be compared, so a changed depth needs a full state.
        // This is tested before the capture, which would otherwise replace the old state.
        if (m && m->get_Image() && m->get_Image()->get_BitsPerPixel() != colourDepth) return nullptr;
    }
    if (monitorMask != m_monitorMask) return nullptr;
    SmartPtr<CDisplayStateChanges> changes = new CDisplayStateChanges();
    // Held here because CaptureDisplayState overwrites both m_currentState and m_lastCursor.
    SmartPtr<CDisplayState> old = m_currentState;
    SmartPtr<CCursorState> previousCursor = m_lastCursor;
    SmartPtr<CDisplayState> fresh = CaptureDisplayState(colourDepth, monitorMask, 0);
    if (!fresh) return nullptr;
    SmartPtr<MonitorStateList> newMonitors = fresh->get_MonitorStates();
    if (old->get_MonitorStates()->get_Count() != newMonitors->get_Count()) return nullptr;
    for (int i = 0; i < newMonitors->get_Count(); ++i) {
        SmartPtr<CMonitorState> o = old->get_MonitorStates()->get_Item(i);
        SmartPtr<CMonitorState> n = newMonitors->get_Item(i);
        // A difference only makes sense for the same monitor at the same place and size; anything
        // else gives null.
        if (!o || !n || o->get_Id() != n->get_Id() || !SameRect(o->get_Rect(), n->get_Rect()) ||
            !o->get_Image() || !n->get_Image() || !o->get_Image()->IsSameSize(n->get_Image()))
            return nullptr;
        int identical = 1;
        // XOR leaves zero where pixels agree and can be undone with the old image: 0x12 to 0x15 is
        // stored as 0x07, and 0x12 XOR 0x07 is 0x15 again. The receiver therefore needs exactly
        // the previous image.
        SmartPtr<CBitmapImage> xorImage = CBitmapImageUtil::XORImages(o->get_Image(), n->get_Image(), identical);
        if (!xorImage) return nullptr;
        // An unchanged monitor gets no record at all.
        if (identical) continue;
        SmartPtr<MonitorStateChangeList> records = new MonitorStateChangeList();
        CChangeAnalyzer analyzer;
        SmartPtr<DisplayRectList> rects = analyzer.GetChangedRects(xorImage);
        for (int k = 0; k < rects->get_Count(); ++k) {
            SmartPtr<CBitmapImage> part = xorImage->CopyRect(rects->get_Item(k));
            if (part) records->Add(new CDiffRectChange(rects->get_Item(k), part));
        }
        changes->get_MonitorChanges()->Add(new CMonitorStateChanges(o->get_Id(), records));
    }
    SmartPtr<CCursorState> cursor = fresh->get_CursorState();
    if (!cursor) cursor = DefaultCursor();
    if (!cursor->Equals(previousCursor.Get())) changes->get_DisplayChanges()->Add(new CCursorChange(cursor));
    // Placed after the last null return, because it marks the clipboard content as seen; a result
    // discarded later would lose that change.
    GetClipboardChanges(changes);
    m_currentState = fresh;
    m_lastCursor = cursor;
    // Slows a caller that polls in a loop while nothing changes. The window lock stays held during
    // the pause.
    if (changes->IsEmpty()) Clock().Sleep(3);
    SmartPtr<CFrameCounter> counter = CFrameCounter::GetGlobal();
    changes->set_BaseStateId(counter->GetStateId());
    // Empty results also use up a sequence number, so the numbers run on without a gap for each
    // result returned.
    changes->set_Sequence(counter->NextSequence());
    changes->set_TimestampNs(counter->GetTimestampNs());
    return changes;
}

}  // namespace RemoteDisplay
