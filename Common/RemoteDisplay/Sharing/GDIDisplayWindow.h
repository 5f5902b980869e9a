#pragma once
// The polling display window: every selected monitor grabbed whole on every
// poll (XGetImage / shared memory through CGDICaptureContext), a change set
// made by XOR-ing each new grab with the previous one and cutting the result
// into 16 x 16 blocks.
//
// The change finder: CChangeAnalyzer cuts the XOR of two
// captures of a monitor into a grid of 16 x 16 blocks and lists those that
// hold a non-zero byte.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/CaptureContext.h"
#include "RemoteDisplay/Model/DisplayRect.h"
#include "RemoteDisplay/Sharing/DisplayWindow.h"

namespace RemoteDisplay {

using DisplayRectList = Base::List<Base::SmartPtr<CDisplayRect>>;

class CChangeAnalyzer : public virtual Base::Object {
public:
    static constexpr int32_t kBlockSize = 16;

    // The non-zero blocks, column by column (each column of blocks from top
    // to bottom, the columns from left to right), inclusive corners; the
    // last column and row are narrower where the image ends. Empty when
    // every byte is 0 or the image has no pixels. Null xorImage:
    // ArgumentNullException "Argument xorImage is NULL".
    Base::SmartPtr<DisplayRectList> GetChangedRects(Base::SmartPtr<CBitmapImage> xorImage);
};

// One monitor as the enumeration reports it.
class CGDIMonitorInfo : public virtual Base::Object {
public:
    // rect: desktop coordinates; rootRect: where it is grabbed.
    CGDIMonitorInfo(uint32_t id, uint64_t monitor, Win32::RECT rect, Win32::RECT rootRect, int primary);
    // Same id, rectangle and primary value (the handle is not compared).
    int Equals(Base::Object* other) override;

    uint32_t id;
    uint64_t monitor;
    Win32::RECT rect;
    Win32::RECT rootRect;
    int primary;
};

using GDIMonitorInfoList = Base::List<Base::SmartPtr<CGDIMonitorInfo>>;

class CGDIMonitorCapturer : public virtual Base::Object {
public:
    // 0 when it holds a capture context already or the context cannot be made.
    int Initialize(uint32_t id, uint64_t monitor, std::shared_ptr<Os::DisplayConnection> display,
                   const Win32::RECT& rect, const Win32::RECT& rootRect, uint32_t colourDepth);
    // One 32-bit image of the monitor; null on failure.
    Base::SmartPtr<CBitmapImage> Capture();

    uint32_t get_Id() const { return m_id; }
    const Win32::RECT& get_Rect() const { return m_rect; }

private:
    Base::SmartPtr<CGDICaptureContext> m_context;
    uint32_t m_id = 0;
    uint64_t m_monitor = 0;
    std::shared_ptr<Os::DisplayConnection> m_display;
    Win32::RECT m_rect{};
    uint32_t m_colourDepth = 0;
};

using GDIMonitorCapturerList = Base::List<Base::SmartPtr<CGDIMonitorCapturer>>;

class CGDIDisplayWindow : public virtual CCommonDisplayWindow {
public:
    explicit CGDIDisplayWindow(const DisplayWindowEnvironment& environment = {});
    ~CGDIDisplayWindow() override;

    int Start(unsigned options) override;
    Base::SmartPtr<CHardwareDetails> GetHardwareDetails() override;
    Base::SmartPtr<CDisplayState> GetDisplayState(unsigned colourDepth, unsigned monitorMask,
                                                  unsigned fpsLimit) override;
    Base::SmartPtr<CDisplayStateChanges> GetDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                unsigned fpsLimit) override;
    void OnDesktopChanging() override { Reset(); }

    // The monitors in Os::EnumerateMonitors order, ids from 1; null when
    // they cannot be read.
    static Base::SmartPtr<GDIMonitorInfoList> EnumerateMonitors(Os::DisplayConnection& connection);

private:
    Base::SmartPtr<GDIMonitorCapturerList> GetCapturers();
    void Reset();
    Base::SmartPtr<CDisplayState> CreateDisplayState(int newStateId);
    Base::SmartPtr<CDisplayState> CaptureDisplayState(unsigned colourDepth, unsigned monitorMask, int newStateId);
    bool EnsureEnumerationConnection();

    unsigned m_monitorMask = 0;
    unsigned m_colourDepth = 0;
    uint32_t m_lastMonitorCheck = 0;
    Base::SmartPtr<GDIMonitorInfoList> m_monitors;
    Base::SmartPtr<GDIMonitorCapturerList> m_capturers;
    std::shared_ptr<Os::DisplayConnection> m_display;      // the "device context"
    std::shared_ptr<Os::DisplayConnection> m_enumeration;  // for the layout checks
    Base::SmartPtr<CCursorState> m_lastCursor;
    Base::SmartPtr<CDisplayState> m_currentState;
};

}  // namespace RemoteDisplay
