#pragma once
// CDesktopDuplicator: the frames of one monitor of the X screen, each with the
// rectangles drawn since the previous one, for the duplication display window.
//
// X stands in for desktop duplication: an Os::DamageTracker on the root window
// gathers what was drawn, and an Os::ScreenCapture takes only those areas
// into the duplicator's reused frame image, converted into the asked depth.
// Where the server has shared pixmaps the capture keeps a mirror of the
// monitor in shared memory: taking the changes and the server's copy of
// exactly those pixels into the mirror are one round trip, and the areas
// are converted from there. Otherwise each area is grabbed (shared memory
// where it works, plain XGetImage otherwise). Both share one display
// connection given by the caller. The root window's pixels are
// upright already, so every monitor is reported with rotation 1.
//
// The first acquisition, and the first after a failed one, delivers the whole
// monitor at once. Later ones wait up to their time-out for something drawn
// inside the monitor. The changed areas are taken from the server before the
// grab, so what is drawn meanwhile is reported again by the next acquisition
// and never lost. X reports no moves. Records use inclusive corners in the
// monitor's own coordinates.
//
// Results of an acquisition: 0 a new frame, 1 lost (the connection went, a
// grab or conversion failed, the root size or the monitor layout changed;
// the layout is looked at every 500 ms at most, and once it has changed
// every later acquisition is lost too, until the display window builds new
// duplicators), 2 nothing new in time.
//
// A duplicator has no lock: the display window's lock serialises its use.
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Display/DamageTracker.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Display/Monitors.h"
#include "OsLayer/Display/ScreenCapture.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Sharing/DisplayWindow.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "RemoteDisplay/Model/MonitorStateChange.h"

namespace RemoteDisplay {

using MoveRectList = Base::List<Base::SmartPtr<CMoveRectChange>>;
using BitmapRectList = Base::List<Base::SmartPtr<CBitmapRectChange>>;
using DiffRectList = Base::List<Base::SmartPtr<CDiffRectChange>>;

class CFrameInfo : public virtual Base::Object {
public:
    // The three lists start empty.
    explicit CFrameInfo(Base::SmartPtr<CBitmapImage> frameImage);

    Base::SmartPtr<MoveRectList> moveRects;
    Base::SmartPtr<BitmapRectList> changedRects;  // CBitmapRectChangeFullsize records
    Base::SmartPtr<DiffRectList> diffRects;
    Base::SmartPtr<CBitmapImage> image;
};

class CDesktopDuplicator;
using DesktopDuplicatorList = Base::List<Base::SmartPtr<CDesktopDuplicator>>;

class CDesktopDuplicator : public virtual Base::Object {
public:
    // The layout is looked at no more often than this.
    static constexpr uint32_t kLayoutCheckIntervalMs = 500;

    // The duplicators of a monitor mask over one connection, their layout
    // checks timed by clock (null: the system clock). Mask 0 or 1: the
    // primary as monitor 1, null when it cannot be initialised. Other masks:
    // bit n - 1 selects the n-th monitor of Os::EnumerateMonitors, the walk
    // ending at the 32nd; failures are left out. Null (logged) without a
    // connection: no other display (such as $DISPLAY) stands in for the one
    // that could not be opened. DiffEnabled comes from
    // CRemoteDisplayGlobalConfig.
    static Base::SmartPtr<DesktopDuplicatorList> CreateDuplicators(
        unsigned monitorMask, std::shared_ptr<Os::DisplayConnection> connection, Os::IClock* clock = nullptr);
    // Every monitor: adapter 1 named by the first XRandR provider (or empty),
    // monitors numbered from 1 in enumeration order, names from
    // CWinDisplayConfigLibrary (a null name as the empty string). Null
    // (logged) without a connection or when the monitors cannot be read.
    static Base::SmartPtr<MonitorDetailsList> GetMonitorDetails(std::shared_ptr<Os::DisplayConnection> connection);

    // clock: for the layout checks (null: the system clock).
    explicit CDesktopDuplicator(int diffEnabled, Os::IClock* clock = nullptr);
    ~CDesktopDuplicator() override;

    // Prepares monitor number monitorId, the outputIndex-th (0-based) of
    // Os::EnumerateMonitors on the connection. 1 when ready; 0 with a
    // level-1 log line otherwise. A duplicator is initialised once.
    int Initialize(unsigned monitorId, std::shared_ptr<Os::DisplayConnection> connection, unsigned outputIndex);

    // AcquireNextFrame plus the previous-image copy of the XOR mode.
    int AcquireFrame(Base::SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                     unsigned timeoutMs);
    virtual int AcquireNextFrame(Base::SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                                 unsigned timeoutMs);

    // Always empty: X reports no moves.
    Base::SmartPtr<MoveRectList> GetMoveRects();
    // One full-size record per changed rectangle of the last acquisition.
    // Null currentImage: ArgumentNullException "Argument currentImage is NULL".
    Base::SmartPtr<BitmapRectList> GetChangedRects(Base::SmartPtr<CBitmapImage> currentImage);
    // One XOR record per changed rectangle against the previous image; null
    // when one cannot be made.
    Base::SmartPtr<DiffRectList> GetDiffRects(Base::SmartPtr<CBitmapImage> currentImage);
    // Takes the changed rectangles of the last acquisition (the whole
    // monitor when the image is new or a whole frame is due) from the mirror,
    // which the acquisition had the server update, or else grabs them, and
    // converts them into the reused image. Null on failure.
    Base::SmartPtr<CBitmapImage> CopyFrame(unsigned colourDepth);
    // Converts a whole 32-bit surface into the reused image (made anew when
    // its size or depth differ). Null when the conversion fails.
    Base::SmartPtr<CBitmapImage> ConvertFrame(uint64_t pitch, const uint8_t* bits, unsigned width, unsigned height,
                                              unsigned colourDepth);

    // A rectangle with inclusive corners from exclusive ones: right and
    // bottom each less 1 when above 0.
    static Base::SmartPtr<CDisplayRect> InclusiveRect(const Win32::RECT& r);

    unsigned get_MonitorId() const { return m_monitorId; }
    uint64_t get_MonitorHandle() const { return m_monitor.handle; }
    // Root window coordinates, right and bottom exclusive.
    const Win32::RECT& get_RootRect() const { return m_monitor.rect; }
    // Desktop coordinates (SharedMonitorRects), right and bottom exclusive.
    const Win32::RECT& get_DesktopRect() const { return m_desktopRect; }
    uint32_t get_Rotation() const { return Os::kMonitorRotationIdentity; }
    int get_DiffEnabled() const { return m_diffEnabled; }
    // Whether the changed areas come from a mirror (else they are grabbed).
    bool get_UsesMirror() const { return m_capture.HasMirror(); }
    // The changed rectangles of the last acquisition, monitor coordinates,
    // right and bottom exclusive; its capacity is twice the largest count.
    const std::vector<Win32::RECT>& get_ChangedAreas() const { return m_metadata; }

protected:
    // The frame record of a new image: with wantChanges, the moves and the
    // changed areas of the last acquisition (XOR records against the previous
    // image in the XOR mode). Null when a record cannot be made.
    Base::SmartPtr<CFrameInfo> FinishFrame(Base::SmartPtr<CBitmapImage> image, int wantChanges);
    // Converts the changed areas (m_metadata; the whole surface when `whole`)
    // of a 32-bit surface into the reused image (made anew when its size or
    // depth differ). Null when a conversion fails.
    Base::SmartPtr<CBitmapImage> ConvertAreas(const uint8_t* bits, size_t stride, unsigned width, unsigned height,
                                              unsigned colourDepth, bool whole);
    void KeepMetadataRoom(size_t count);
    // What was taken from the source is not delivered: the next frame is
    // whole. Returns 1, AcquireNextFrame's answer for a lost frame.
    int FrameLost() {
        m_wholeFrameDue = 1;
        return 1;
    }

    unsigned m_monitorId = 0;
    Os::MonitorInfo m_monitor;
    Win32::RECT m_desktopRect{};
    // 1 until a whole frame has been delivered, and again after a failure.
    int m_wholeFrameDue = 1;
    std::vector<Win32::RECT> m_metadata;
    Base::SmartPtr<CBitmapImage> m_image;

private:
    // Above this many changed areas the tracker gives their bounding rectangle.
    static constexpr size_t kMaxAreas = 256;

    // False once the layout differs from the one at initialisation (and from
    // then on); looked at every kLayoutCheckIntervalMs at most.
    bool LayoutUnchanged();
    bool LayoutAsInitialised();
    // Takes the changes into m_taken; with a mirror, its copy of them (of
    // the whole monitor when `whole`) is made in the same round trip.
    bool TakeChanges(bool whole);
    bool TakeChangesInside(bool& any);

    std::shared_ptr<Os::DisplayConnection> m_connection;
    Os::DamageTracker m_tracker;
    Os::ScreenCapture m_capture;
    // The layout at initialisation: handles and rectangles in order.
    std::vector<std::pair<uint64_t, Win32::RECT>> m_layout;
    uint32_t m_rootWidth = 0;
    uint32_t m_rootHeight = 0;
    Os::IClock* m_clock;
    uint64_t m_lastLayoutCheck = 0;
    bool m_layoutLost = false;
    std::vector<Win32::RECT> m_taken;
    std::vector<uint8_t> m_staging;  // 32-bit copy of the monitor (depths other than 32)
    int m_diffEnabled;
    Base::SmartPtr<CBitmapImage> m_previousImage;
};

// The display window over desktop duplication: one CDesktopDuplicator per
// shared monitor, captures inside the requests (no thread of its own).
class CWin8DisplayWindow : public virtual CCommonDisplayWindow {
public:
    explicit CWin8DisplayWindow(const DisplayWindowEnvironment& environment = {});
    ~CWin8DisplayWindow() override;

    int Start(unsigned options) override;
    Base::SmartPtr<CHardwareDetails> GetHardwareDetails() override;
    Base::SmartPtr<CDisplayState> GetDisplayState(unsigned colourDepth, unsigned monitorMask,
                                                  unsigned fpsLimit) override;
    Base::SmartPtr<CDisplayStateChanges> GetDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                unsigned fpsLimit) override;
    void OnDesktopChanging() override;

    // The pacing of a change request: sleeps (through the clock) 42 % of what
    // is left of the frame budget 1000 / fpsLimit ms after elapsedMs; nothing
    // for a limit of 0. Sleeps in whole milliseconds, rounded up, until the
    // clock reaches the target.
    static void Pace(Os::IClock& clock, double elapsedMs, unsigned fpsLimit);

    // For tests.
    Base::SmartPtr<DesktopDuplicatorList> get_Duplicators() const { return m_duplicators; }
    unsigned get_MonitorMask() const { return m_monitorMask; }
    Base::SmartPtr<CDisplayState> get_CurrentState() const { return m_currentState; }

protected:
    // The duplicators of the monitor mask (get_MonitorMask()); null when
    // none can be made. The X display's by default.
    virtual Base::SmartPtr<DesktopDuplicatorList> MakeDuplicators();

private:
    Base::SmartPtr<DesktopDuplicatorList> GetDuplicators();
    Base::SmartPtr<CDisplayState> CaptureDisplayState(unsigned colourDepth);
    unsigned ChooseTimeout();

    Base::SmartPtr<DesktopDuplicatorList> m_duplicators;
    unsigned m_monitorMask = 0;
    unsigned m_lastPollHadNoFrame = 0;
    unsigned m_frameWaitTimeoutMs;
    int64_t m_stopwatchStartNs = 0;
    Base::SmartPtr<CCursorState> m_lastCursor;
    Base::SmartPtr<CDisplayState> m_currentState;
    std::shared_ptr<Os::DisplayConnection> m_connection;
};

}  // namespace RemoteDisplay
