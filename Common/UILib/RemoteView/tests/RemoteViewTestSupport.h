#pragma once
// A scripted remote client and a view with a scripted local desktop for the
// view tests, and helpers that make display states.
#include <atomic>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "Base/List.h"
#include "OsLayer/Sync/Clock.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "UILib/RemoteView/RemoteViewD2D.h"

namespace uitest {

using Base::SmartPtr;
using namespace RemoteDisplay;

// States and statistics from the test; input and clipboard sends recorded.
class FakeRemoteClient : public virtual CRemoteClientBase {
public:
    FakeRemoteClient() : CRemoteClientBase(1) {}

    int IsConnected() override { return 1; }
    int StartPollingForChanges(SmartPtr<CDisplayUpdateCallback> cb) override {
        callback = cb;
        ++pollingStarts;
        return 1;
    }
    int StopPollingForChanges() override { return 1; }
    Base::String GetChannelName() override { return Base::String(u"Fake"); }
    Transports::ChannelStatistics GetChannelStatistics() override { return statistics; }
    SmartPtr<CDisplayState> GetDisplayState() override {
        ++stateReads;
        std::lock_guard<std::mutex> g(mutex);
        return state;
    }
    int SendInputEvent(SmartPtr<CInputEvent> e) override {
        std::lock_guard<std::mutex> g(mutex);
        inputs.push_back(e);
        return 1;
    }
    int SendClipboardState(SmartPtr<CClipboardState> s) override {
        std::lock_guard<std::mutex> g(mutex);
        clipboards.push_back(s);
        return 1;
    }

    void SetState(SmartPtr<CDisplayState> s) {
        std::lock_guard<std::mutex> g(mutex);
        state = s;
    }
    // The keyboard events sent so far as (type, virtual key) and cleared.
    std::vector<std::pair<uint32_t, uint16_t>> TakeKeys() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::pair<uint32_t, uint16_t>> keys;
        for (auto& e : inputs)
            if (auto* k = dynamic_cast<CKeyboardInputEvent*>(e.Get()))
                keys.emplace_back(k->get_KeyboardEventType(), k->get_VirtualKey());
        inputs.clear();
        return keys;
    }
    struct Mouse {
        uint32_t type;
        int32_t x, y;
        uint32_t data;
        bool operator==(const Mouse&) const = default;
    };
    std::vector<Mouse> TakeMouse() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<Mouse> out;
        for (auto& e : inputs)
            if (auto* m = dynamic_cast<CMouseInputEvent*>(e.Get()))
                out.push_back({m->get_MouseEventType(), m->get_X(), m->get_Y(), m->get_MouseData()});
        inputs.clear();
        return out;
    }

    std::mutex mutex;
    SmartPtr<CDisplayState> state;
    std::vector<SmartPtr<CInputEvent>> inputs;
    std::vector<SmartPtr<CClipboardState>> clipboards;
    Transports::ChannelStatistics statistics;
    SmartPtr<CDisplayUpdateCallback> callback;
    std::atomic<int> stateReads{0};
    int pollingStarts = 0;
};

// The view over a scripted local desktop: focus in this application, the
// local cursor position (unknown unless set), whether it is over the view.
class TestView : public CRemoteViewD2D {
public:
    TestView(SmartPtr<CRemoteClientBase> c, Os::IClock* clock) : CRemoteViewD2D(c, nullptr, clock) {}

    bool focus = true;
    bool cursorKnown = false;
    QPoint cursor;
    bool overView = true;
    Qt::CursorShape lastShape = Qt::ArrowCursor;
    bool lastCustom = false;

    using CBaseRemoteView::OnMouseMove;

protected:
    bool GetLocalCursorPos(QPoint& p) override {
        p = cursor;
        return cursorKnown;
    }
    bool IsCursorOverView() override { return overView; }
    bool HasApplicationFocus() override { return focus; }
    void SetLocalCursor(const QCursor& c) override {
        lastShape = c.shape();
        lastCustom = c.shape() == Qt::BitmapCursor;
        CRemoteViewD2D::SetLocalCursor(c);
    }
};

// Shows the view with a viewport of exactly w x h pixels.
inline void SetClientSize(QAbstractScrollArea* view, int w, int h) {
    view->setFrameShape(QFrame::NoFrame);
    if (!view->isVisible()) view->show();
    for (int attempt = 0; attempt < 4; ++attempt) {
        QCoreApplication::processEvents();
        const QSize now = view->viewport()->size();
        if (now == QSize(w, h)) return;
        view->resize(view->width() + (w - now.width()), view->height() + (h - now.height()));
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(view->viewport()->size(), QSize(w, h));
}

// A w x h image of one 32-bit colour (0x00RRGGBB) at the given depth.
inline SmartPtr<CBitmapImage> Solid(uint32_t w, uint32_t h, uint32_t rgb, uint32_t depth = 32) {
    SmartPtr<CBitmapImage> img = new CBitmapImage(w, h, 32, CBitmapImage::NewZeroedBuffer(uint64_t{w} * h * 4));
    uint32_t* p = reinterpret_cast<uint32_t*>(img->get_Bits()->get_Data());
    for (uint64_t i = 0; i < uint64_t{w} * h; ++i) p[i] = rgb;
    if (depth == 32) return img;
    return CBitmapConverter::ConvertImageDepth(img, depth);
}

struct MonitorSpec {
    Win32::RECT rect;
    SmartPtr<CBitmapImage> image;
    MONITOR_ROTATION rotation = MONITOR_ROTATION_IDENTITY;
};

inline SmartPtr<CDisplayState> MakeState(const std::vector<MonitorSpec>& monitors,
                                          SmartPtr<CCursorState> cursor = nullptr) {
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    uint32_t id = 1;
    for (const MonitorSpec& m : monitors) list->Add(new CMonitorState(id++, m.rotation, m.rect, m.image));
    if (!cursor) cursor = new CCursorState(0, 0, 0, IDC_ARROW);
    return new CDisplayState(list, cursor);
}

inline SmartPtr<CDisplayState> OneMonitor(int w, int h, uint32_t rgb = 0xFF0000, uint32_t depth = 32) {
    return MakeState({{Win32::RECT{0, 0, w, h}, Solid(w, h, rgb, depth)}});
}

}  // namespace uitest
