#pragma once
// The snapshot of the sharing computer's screen: CDisplayState (monitors,
// cursor, the clipboard that arrived with the last change set, and three
// counters) and CMonitorState (one monitor with its rectangle, rotation and
// pixels).
//
// Wire form of a display state (little-endian, no padding):
//   u64 stateId, u64 lastSequence, u64 timestampNs, i32 monitor count,
//   the monitor records, then the cursor state (CCursorState wire form).
// Monitor record: u32 id, u32 rotation, RECT (i32 left, top, right, bottom),
// the image (CBitmapImage wire form). The clipboard is never written; a
// state read from the wire has none. A negative monitor count reads as no
// monitors. A state from the wire is refused (null) when it names more than
// kMaxMonitors monitors or one monitor id twice, or when its images hold more
// than kMaxPixels pixels together: no computer has such a screen, and the
// viewer would spend its time and memory on it.
//
// Neither class has a lock; their owners guard them. Clone gives a copy that
// owns its pixels, so nothing done to the source later shows in it.
// CloneSharingImages gives a cheap copy instead: its own records, the same
// image objects, every monitor of both marked as sharing its image. A change
// set that touches such a monitor while a copy still holds the image first
// gives the monitor a private copy of it (GetWritableMonitorState), so a copy
// handed out keeps its pixels while the source goes on being patched (copy on
// write). Once every copy that shared the image is gone (the monitor's
// reference is the image's only one), the image is patched in place again:
// only the monitor itself could hand out a new reference, and its owner
// guards it. So a reader of a copy holds the copy, a monitor of it or the
// image object while it reads, never only the image's buffer.
#include <atomic>
#include <cstdint>
#include <vector>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "OsLayer/Display/Monitors.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/CursorState.h"

namespace RemoteDisplay {

// The orientation a capture source reports (the DXGI mode rotation values).
enum MONITOR_ROTATION : uint32_t {
    MONITOR_ROTATION_UNSPECIFIED = 0,
    MONITOR_ROTATION_IDENTITY = 1,
    MONITOR_ROTATION_ROTATE90 = 2,
    MONITOR_ROTATION_ROTATE180 = 3,
    MONITOR_ROTATION_ROTATE270 = 4,
};

class CMonitorState : public virtual Base::Object {
public:
    // Null image: ArgumentNullException "Argument bitmapImage is NULL".
    CMonitorState(uint32_t id, MONITOR_ROTATION rotation, Win32::RECT rect, Base::SmartPtr<CBitmapImage> bitmapImage);

    uint32_t get_Id() const { return m_id; }
    MONITOR_ROTATION get_Rotation() const { return m_rotation; }
    Win32::RECT get_Rect() const { return m_rect; }
    Base::SmartPtr<CBitmapImage> get_Image() const { return m_image; }

    // Same id, rotation and rectangle, and an image of its own.
    Base::SmartPtr<CMonitorState> Clone();
    // Same id, rotation and rectangle and the same image object; this monitor
    // and the copy are both marked as sharing it.
    Base::SmartPtr<CMonitorState> CloneSharingImage();
    // Whether another holder still has this image object: the monitor was
    // marked by CloneSharingImage (never cleared; a private image comes with
    // a new monitor state) and the image has a reference besides this one.
    // The count is read with sequential consistency, so the reads of a copy
    // that let its reference go happen before a patch that follows.
    bool IsImageShared() const {
        return m_imageShared.load(std::memory_order_acquire) && m_image->get_ReferenceCount() > 1;
    }
    // id, rotation, rectangle, then the image; 0 when the image cannot be
    // written (what was written stays).
    int Serialize(Base::Stream* s);
    // Null when the image cannot be read. Short read: IOException
    // "ReadPrimitive failed".
    static Base::SmartPtr<CMonitorState> Deserialize(Base::Stream* s);
    // The same, with the image's pixels taken off a budget; null when the
    // image has more (CBitmapImage::Deserialize).
    static Base::SmartPtr<CMonitorState> Deserialize(Base::Stream* s, uint64_t& pixelBudget);

private:
    uint32_t m_id;
    MONITOR_ROTATION m_rotation;
    Win32::RECT m_rect;
    Base::SmartPtr<CBitmapImage> m_image;
    std::atomic<bool> m_imageShared{false};
};

using MonitorStateList = Base::List<Base::SmartPtr<CMonitorState>>;

class CDisplayState : public virtual Base::Object {
public:
    // The most monitors a state from the wire may have.
    static constexpr int32_t kMaxMonitors = 64;
    // The most pixels the images of a state (or of a change set) from the
    // wire may hold together: sixteen monitors of 7680 x 4320.
    static constexpr uint64_t kMaxPixels = 16ull * 7680 * 4320;

    // Null list: ArgumentNullException "Argument monitorStates is NULL"; null
    // cursor: "Argument cursorState is NULL". Counters 0, no clipboard.
    CDisplayState(Base::SmartPtr<MonitorStateList> monitorStates, Base::SmartPtr<CCursorState> cursorState);
    ~CDisplayState() override;

    Base::SmartPtr<MonitorStateList> get_MonitorStates() const { return m_monitors; }
    Base::SmartPtr<CCursorState> get_CursorState() const { return m_cursor; }
    // Null: ArgumentNullException "Argument val is NULL".
    void set_CursorState(Base::SmartPtr<CCursorState> val);
    Base::SmartPtr<CClipboardState> get_Clipboard() const;
    void set_Clipboard(Base::SmartPtr<CClipboardState> clipboard);

    uint64_t get_StateId() const { return m_stateId; }
    void set_StateId(uint64_t v) { m_stateId = v; }
    uint64_t get_LastSequence() const { return m_lastSequence; }
    void set_LastSequence(uint64_t v) { m_lastSequence = v; }
    uint64_t get_TimestampNs() const { return m_timestampNs; }
    void set_TimestampNs(uint64_t v) { m_timestampNs = v; }

    // The first monitor with this id, or null.
    Base::SmartPtr<CMonitorState> GetMonitorState(uint32_t monitorId);
    // The first monitor's image, or null when there is no monitor.
    Base::SmartPtr<CBitmapImage> GetFirstMonitorImage();
    // The rectangle around all monitors: one monitor's own rectangle; for an
    // empty list left = top = INT32_MAX, right = bottom = INT32_MIN.
    Win32::RECT GetBoundingRect();

    // 1, or 0 when a monitor's image or the cursor cannot be written (what
    // was written stays). Null s: ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s);
    // Null when a monitor or the cursor cannot be read, or for a state refused
    // by the bounds above. Short read: IOException "ReadPrimitive failed".
    static Base::SmartPtr<CDisplayState> Deserialize(Base::Stream* s);
    // The same with another bound on the images' pixels.
    static Base::SmartPtr<CDisplayState> Deserialize(Base::Stream* s, uint64_t maxPixels);
    // Monitors and cursor copied (pixels included), the clipboard shared.
    Base::SmartPtr<CDisplayState> Clone();
    // Counters, monitor records and cursor copied, the image objects and the
    // clipboard shared; the monitors of both states are marked as sharing
    // their images. Never null.
    Base::SmartPtr<CDisplayState> CloneSharingImages();
    // The first monitor with this id, made ready to be patched: when its image
    // is shared, the monitor state is replaced in this state's list by one
    // holding a private copy of the image, and that one is returned. Null when
    // there is no such monitor, or when the copy cannot be made (the state is
    // then unchanged).
    Base::SmartPtr<CMonitorState> GetWritableMonitorState(uint32_t monitorId);
    // The same for the monitor at a place of the list (null for a place
    // outside it).
    Base::SmartPtr<CMonitorState> GetWritableMonitorStateAt(int index);

private:
    // A state over `monitors` with a copy of this one's cursor, and its
    // clipboard, ids and time stamp.
    Base::SmartPtr<CDisplayState> CopyWith(Base::SmartPtr<MonitorStateList> monitors);

    Base::SmartPtr<MonitorStateList> m_monitors;
    Base::SmartPtr<CCursorState> m_cursor;
    Base::SmartPtr<CClipboardState> m_clipboard;
    uint64_t m_stateId = 0;
    uint64_t m_lastSequence = 0;
    uint64_t m_timestampNs = 0;
};

// The rectangles of the shared monitors on this system: X root-window
// rectangles moved so that the primary monitor's top-left corner is (0, 0),
// as the virtual desktop of the sharing computer is reported. The primary is
// the first monitor marked primary, else the first one. Same order as given.
std::vector<Win32::RECT> SharedMonitorRects(const std::vector<Os::MonitorInfo>& monitors);

}  // namespace RemoteDisplay
