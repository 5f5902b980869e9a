#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"
#include "OsLayer/Display/ScreenCapture.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Clock.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"
#include "ScopedEnv.h"

// After the system headers: the X headers define macros (None, DestroyAll).
#include "ScreenTestSupport.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

class NoSettings : public Os::IDesktopSettings {
public:
    bool Read(Os::DesktopSetting, std::string&) override { return false; }
    bool Write(Os::DesktopSetting, const std::string&) override { return false; }
    std::string OffValue(Os::DesktopSetting) override { return {}; }
};

std::vector<uint8_t> Bytes(CBitmapImage* img) {
    if (!img) return {};
    auto bits = img->get_Bits();
    return {bits->get_Data(), bits->get_Data() + bits->get_Length()};
}

SmartPtr<CBitmapImage> Grab(const std::string& display, const Win32::RECT& rect, unsigned depth) {
    Os::ScreenCapture capture;
    if (!capture.Initialize(display)) return nullptr;
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left), h = static_cast<uint32_t>(rect.bottom - rect.top);
    SmartPtr<CBitmapImage> raw = new CBitmapImage(w, h, 32, CBitmapImage::NewZeroedBuffer(uint64_t{w} * h * 4));
    if (!capture.Grab(rect, std::span<uint8_t>(raw->get_Bits()->get_Data(), raw->get_Bits()->get_Length()), w * 4))
        return nullptr;
    return CBitmapConverter::ConvertImageDepth(raw, depth);
}

// Serialises and reads back, as the viewer receives them.
SmartPtr<CDisplayState> OverTheWire(CDisplayState* state) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    if (!state->Serialize(s.Get())) return nullptr;
    return CDisplayState::Deserialize(disptest::Reader(disptest::Bytes(s.Get())).Get());
}
SmartPtr<CDisplayStateChanges> OverTheWire(CDisplayStateChanges* changes) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    if (!changes->Serialize(s.Get())) return nullptr;
    return CDisplayStateChanges::Deserialize(disptest::Reader(disptest::Bytes(s.Get())).Get());
}

int CountCursorChanges(CDisplayStateChanges* c) {
    int n = 0;
    for (int i = 0; i < c->get_DisplayChanges()->get_Count(); ++i)
        if (dynamic_cast<CCursorChange*>(c->get_DisplayChanges()->get_Item(i).Get())) ++n;
    return n;
}

// Primary on the right (root x 1920), as a second screen left of the main one.
class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        ASSERT_TRUE(m_split.Start(/*primaryLeft=*/false));
        m_config = CRemoteDisplayGlobalConfig::GetInstance();
        m_savedDiff = m_config->DiffEnabled.load();
        m_config->DiffEnabled = 0;
        m_env.displayName = m_split.Display();
        m_env.settings = std::make_shared<NoSettings>();
    }
    void TearDown() override {
        if (m_config) m_config->DiffEnabled = m_savedDiff;
    }
    screentest::Client& Draw() { return *m_split.client; }

    screentest::SplitServer m_split;
    DisplayWindowEnvironment m_env;
    SmartPtr<CRemoteDisplayGlobalConfig> m_config;
    uint32_t m_savedDiff = 1;
};

TEST_F(CaptureWindowTest, DuplicationWindowServesStatesAndChangeSets) {
    SmartPtr<CWin8DisplayWindow> w = new CWin8DisplayWindow(m_env);
    ASSERT_EQ(w->Start(2), 1);
    EXPECT_FALSE(w->GetDisplayStateChanges(24, 0, 0)) << "no state yet";
    Draw().Noise(1920, 0, 1920, 1080, 5);
    SmartPtr<CDisplayState> first = w->GetDisplayState(24, 0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), w->get_CurrentState().Get());
    ASSERT_EQ(first->get_MonitorStates()->get_Count(), 1);
    SmartPtr<CMonitorState> primary = first->get_MonitorStates()->get_Item(0);
    EXPECT_EQ(primary->get_Id(), 1u);
    EXPECT_EQ(primary->get_Rect().left, 0) << "desktop coordinates";
    EXPECT_EQ(primary->get_Rotation(), MONITOR_ROTATION_IDENTITY);
    EXPECT_EQ(first->get_LastSequence(), 0u);
    SmartPtr<CDisplayState> viewer = OverTheWire(first.Get());
    ASSERT_TRUE(viewer);

    // Masks 0 and 1 are one selection; another mask or depth gives null.
    EXPECT_TRUE(w->GetDisplayStateChanges(24, 1, 0));
    EXPECT_FALSE(w->GetDisplayStateChanges(24, 2, 0));
    EXPECT_EQ(w->get_MonitorMask(), 1u) << "the stored mask stays";
    EXPECT_FALSE(w->GetDisplayStateChanges(16, 0, 0));

    // Nothing drawn: no monitor record, the old monitor object, sequence advanced.
    SmartPtr<CMonitorState> before = w->get_CurrentState()->get_MonitorStates()->get_Item(0);
    SmartPtr<CDisplayStateChanges> idle = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(idle);
    SmartPtr<CDisplayStateChanges> idle2 = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(idle2);
    EXPECT_EQ(idle->get_MonitorChanges()->get_Count(), 0);
    EXPECT_EQ(idle2->get_MonitorChanges()->get_Count(), 0);
    EXPECT_EQ(w->get_CurrentState()->get_MonitorStates()->get_Item(0).Get(), before.Get()) << "the old monitor object";
    EXPECT_EQ(idle2->get_Sequence(), idle->get_Sequence() + 1);
    ASSERT_TRUE(viewer->get_MonitorStates()->get_Count() == 1);
    ASSERT_TRUE(OverTheWire(idle.Get())->Apply(viewer));
    ASSERT_TRUE(OverTheWire(idle2.Get())->Apply(viewer));

    // A drawn rectangle: one full-size record of it.
    Draw().Fill(1920 + 10, 20, 100, 50, 0x336699);
    SmartPtr<CDisplayStateChanges> drawn;
    for (int i = 0; i < 200; ++i) {
        drawn = w->GetDisplayStateChanges(24, 0, 0);
        ASSERT_TRUE(drawn);
        ASSERT_TRUE(OverTheWire(drawn.Get())->Apply(viewer));
        if (drawn->get_MonitorChanges()->get_Count() > 0) break;
    }
    ASSERT_EQ(drawn->get_MonitorChanges()->get_Count(), 1);
    SmartPtr<MonitorStateChangeList> records = drawn->get_MonitorChanges()->get_Item(0)->get_Changes();
    ASSERT_EQ(records->get_Count(), 1);
    auto* full = dynamic_cast<CBitmapRectChangeFullsize*>(records->get_Item(0).Get());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->get_Rect()->get_Left(), 10);
    EXPECT_EQ(full->get_Rect()->get_Bottom(), 69);
    EXPECT_TRUE(Bytes(viewer->GetFirstMonitorImage().Get()) ==
                Bytes(Grab(m_split.Display(), {1920, 0, 3840, 1080}, 24).Get()))
        << "state plus change sets equal a grab";

    // A pointer move is one cursor record in desktop coordinates.
    Draw().MovePointer(1920 + 300, 200);
    SmartPtr<CDisplayStateChanges> moved = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(moved);
    ASSERT_EQ(CountCursorChanges(moved.Get()), 1);
    auto* cursor = dynamic_cast<CCursorChange*>(moved->get_DisplayChanges()->get_Item(0).Get());
    EXPECT_EQ(cursor->get_Cursor()->get_X(), 300);
    EXPECT_EQ(cursor->get_Cursor()->get_Y(), 200);
    EXPECT_EQ(CountCursorChanges(w->GetDisplayStateChanges(24, 0, 0).Get()), 0) << "unmoved";

    // Two full states: consecutive ids, sequence 0.
    SmartPtr<CDisplayState> a = w->GetDisplayState(24, 0, 0);
    SmartPtr<CDisplayState> b = w->GetDisplayState(24, 0, 0);
    if (!b) b = w->GetDisplayState(24, 0, 0);  // a time-out with no frame after a rebuild
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_StateId(), a->get_StateId() + 1);
    EXPECT_EQ(b->get_LastSequence(), 0u);
    EXPECT_NE(a.Get(), b.Get());
}

TEST_F(CaptureWindowTest, DuplicationWindowMonitorsAndDetails) {
    SmartPtr<CWin8DisplayWindow> w = new CWin8DisplayWindow(m_env);
    w->Start(2);
    SmartPtr<CDisplayState> all = w->GetDisplayState(32, 0xFFFFFFFF, 0);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->get_MonitorStates()->get_Count(), 2);
    EXPECT_EQ(all->get_MonitorStates()->get_Item(1)->get_Rect().left, -1920) << "left of the primary";
    SmartPtr<CDisplayState> second = w->GetDisplayState(32, 2, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get_MonitorStates()->get_Item(0)->get_Id(), 2u);
    EXPECT_FALSE(w->GetDisplayState(32, 1u << 5, 0)) << "no sixth monitor";
    SmartPtr<CHardwareDetails> details = w->GetHardwareDetails();
    ASSERT_EQ(details->get_Monitors()->get_Count(), 2);
    EXPECT_EQ(details->get_Monitors()->get_Item(0)->get_MonitorName(), Base::String(u"HV Test Panel"));
}

// After the monitors change, the change request that notices it asks for a
// full state, and the full states from then on show the new layout (the first
// one may be refused while the duplicators are built anew), never the old.
TEST_F(CaptureWindowTest, DuplicationWindowFollowsMonitorChanges) {
    struct Case {
        const char* what;
        unsigned mask;
        std::function<void(screentest::Client&)> change;
        std::vector<Win32::RECT> desktop;  // the monitors' rectangles after the change
        std::vector<Win32::RECT> root;     // where their pixels are on the root window
    } cases[] = {
        {"the primary resized", 0,
         [&](screentest::Client& c) { c.SetMonitor("RIGHT", true, 1920, 0, 1600, 900, m_split.output); },
         {{0, 0, 1600, 900}},
         {{1920, 0, 3520, 900}}},
        {"a monitor added", 0xFFFFFFFF,
         [](screentest::Client& c) {
             c.SetMonitor("LEFT", false, 0, 0, 960, 1080, 0);
             c.SetMonitor("MIDDLE", false, 960, 0, 960, 1080, 0);
         },
         {{0, 0, 1920, 1080}, {-1920, 0, -960, 1080}, {-960, 0, 0, 1080}},
         {{1920, 0, 3840, 1080}, {0, 0, 960, 1080}, {960, 0, 1920, 1080}}},
        {"the primary moved to the other monitor", 0,
         [&](screentest::Client& c) {
             c.SetMonitor("RIGHT", false, 1920, 0, 1920, 1080, 0);
             c.SetMonitor("LEFT", true, 0, 0, 1920, 1080, m_split.output);
         },
         {{0, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_split.client.reset();  // before its server goes
        m_split.server.reset();
        ASSERT_TRUE(m_split.Start(/*primaryLeft=*/false));
        Draw().Noise(0, 0, 1920, 1080, 21);
        Draw().Noise(1920, 0, 1920, 1080, 22);
        Os::ManualClock clock(1000000);
        m_env.displayName = m_split.Display();
        m_env.clock = &clock;
        SmartPtr<CWin8DisplayWindow> w = new CWin8DisplayWindow(m_env);
        w->Start(2);
        ASSERT_TRUE(w->GetDisplayState(32, c.mask, 0));
        ASSERT_TRUE(w->GetDisplayStateChanges(32, c.mask, 0));

        c.change(Draw());
        clock.AdvanceMs(CDesktopDuplicator::kLayoutCheckIntervalMs + 1);
        EXPECT_FALSE(w->GetDisplayStateChanges(32, c.mask, 0)) << "the change asks for a full state";
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            SmartPtr<CDisplayState> state = w->GetDisplayState(32, c.mask, 0);
            if (!state && round == 0) state = w->GetDisplayState(32, c.mask, 0);
            ASSERT_TRUE(state);
            SmartPtr<MonitorStateList> monitors = state->get_MonitorStates();
            ASSERT_EQ(monitors->get_Count(), static_cast<int>(c.desktop.size()));
            for (int i = 0; i < monitors->get_Count(); ++i) {
                SmartPtr<CMonitorState> m = monitors->get_Item(i);
                const Win32::RECT r = m->get_Rect();
                EXPECT_TRUE(r.left == c.desktop[i].left && r.top == c.desktop[i].top && r.right == c.desktop[i].right &&
                            r.bottom == c.desktop[i].bottom)
                    << "monitor " << i << " at (" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom
                    << ")";
                EXPECT_TRUE(Bytes(m->get_Image().Get()) == Bytes(Grab(m_split.Display(), c.root[i], 32).Get()))
                    << "monitor " << i << " shows other pixels";
            }
            // Change sets follow the new state again.
            EXPECT_TRUE(w->GetDisplayStateChanges(32, c.mask, 0));
            clock.AdvanceMs(CDesktopDuplicator::kLayoutCheckIntervalMs + 1);
        }
    }
}

// The display is the one configured: when it cannot be opened, nothing is
// captured, also when $DISPLAY names a server that runs.
TEST(DuplicationWindowDisplay, ADisplayThatCannotBeOpenedGivesNoStateEvenWithDisplaySet) {
    HV_REQUIRE_XVFB();
    auto server = screentest::StartXvfb(640, 480, 24);
    ASSERT_TRUE(server);
    hvtest::ScopedEnv display("DISPLAY", server->DisplayName());
    int unused = 90;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    DisplayWindowEnvironment env;
    env.displayName = ":" + std::to_string(unused);
    env.settings = std::make_shared<NoSettings>();
    SmartPtr<CWin8DisplayWindow> w = new CWin8DisplayWindow(env);
    w->Start(2);
    for (unsigned mask : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mask);
        EXPECT_FALSE(w->GetDisplayState(24, mask, 0)) << "the screen of $DISPLAY was captured";
    }
    EXPECT_EQ(w->GetHardwareDetails()->get_Monitors()->get_Count(), 0);
    EXPECT_FALSE(CDesktopDuplicator::CreateDuplicators(0, nullptr));
    EXPECT_FALSE(CDesktopDuplicator::GetMonitorDetails(nullptr));
}

TEST(DuplicationWindowPacing, SleepsPartOfTheFrameBudget) {
    struct Case {
        double elapsed;
        unsigned limit;
        uint64_t slept;
    } cases[] = {{5.0, 30, 12}, {5.0, 0, 0}, {40.0, 30, 0}, {0.0, 1, 420}};
    for (const Case& c : cases) {
        Os::ManualClock clock;
        CWin8DisplayWindow::Pace(clock, c.elapsed, c.limit);
        EXPECT_EQ(clock.SleptMs(), c.slept) << c.elapsed << " ms at " << c.limit;
    }
}

TEST_F(CaptureWindowTest, PollingWindowFindsChangedBlocks) {
    Os::ManualClock clock(1000000);
    m_env.clock = &clock;
    SmartPtr<CGDIDisplayWindow> w = new CGDIDisplayWindow(m_env);
    w->Start(2);
    EXPECT_FALSE(w->GetDisplayStateChanges(24, 0, 0));
    Draw().Noise(1920, 0, 1920, 1080, 11);
    SmartPtr<CDisplayState> state = w->GetDisplayState(24, 0, 0);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->get_MonitorStates()->get_Count(), 1) << "mask 0: the primary only";
    EXPECT_EQ(state->get_MonitorStates()->get_Item(0)->get_Id(), 1u);
    SmartPtr<CDisplayState> viewer = OverTheWire(state.Get());

    // Idle: an empty set after the 3 ms pause, sequence advanced.
    const uint64_t slept = clock.SleptMs();
    SmartPtr<CDisplayStateChanges> idle = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->IsEmpty(), 1);
    EXPECT_EQ(clock.SleptMs() - slept, 3u);
    SmartPtr<CDisplayStateChanges> idle2 = w->GetDisplayStateChanges(24, 0, 0);
    EXPECT_EQ(idle2->get_Sequence(), idle->get_Sequence() + 1);

    // One changed pixel: one record of its block.
    Draw().Fill(1920 + 100, 50, 1, 1, 0xFFFFFF);
    SmartPtr<CDisplayStateChanges> one = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->get_MonitorChanges()->get_Count(), 1);
    SmartPtr<MonitorStateChangeList> records = one->get_MonitorChanges()->get_Item(0)->get_Changes();
    ASSERT_EQ(records->get_Count(), 1);
    auto* diff = dynamic_cast<CDiffRectChange*>(records->get_Item(0).Get());
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->get_Rect()->get_Left(), 96);
    EXPECT_EQ(diff->get_Rect()->get_Top(), 48);
    EXPECT_EQ(diff->get_Rect()->get_Right(), 111);
    EXPECT_EQ(diff->get_Rect()->get_Bottom(), 63);
    ASSERT_TRUE(OverTheWire(idle.Get())->Apply(viewer));
    ASSERT_TRUE(OverTheWire(idle2.Get())->Apply(viewer));
    ASSERT_TRUE(OverTheWire(one.Get())->Apply(viewer));
    Draw().Noise(1920 + 500, 300, 77, 41, 2);
    SmartPtr<CDisplayStateChanges> more = w->GetDisplayStateChanges(24, 0, 0);
    ASSERT_TRUE(OverTheWire(more.Get())->Apply(viewer));
    EXPECT_TRUE(Bytes(viewer->GetFirstMonitorImage().Get()) ==
                Bytes(Grab(m_split.Display(), {1920, 0, 3840, 1080}, 24).Get()));
}

TEST_F(CaptureWindowTest, PollingWindowMasksAndLayoutChanges) {
    Os::ManualClock clock(1000000);
    m_env.clock = &clock;
    SmartPtr<CGDIDisplayWindow> w = new CGDIDisplayWindow(m_env);
    w->Start(2);
    SmartPtr<CDisplayState> all = w->GetDisplayState(32, 0xFFFFFFFF, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->get_MonitorStates()->get_Count(), 2);
    SmartPtr<CDisplayState> second = w->GetDisplayState(32, 1u << 1, 0);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->get_MonitorStates()->get_Count(), 1);
    EXPECT_EQ(second->get_MonitorStates()->get_Item(0)->get_Id(), 2u);
    EXPECT_EQ(second->get_MonitorStates()->get_Item(0)->get_Rect().left, -1920);
    EXPECT_FALSE(w->GetDisplayState(32, 1u << 5, 0));

    ASSERT_TRUE(w->GetDisplayState(32, 1u << 1, 0));
    Draw().SetMonitor("LEFT", false, 0, 100, 1920, 980, 0);
    clock.AdvanceMs(100);
    EXPECT_TRUE(w->GetDisplayStateChanges(32, 1u << 1, 0)) << "within 500 ms the old layout is used";
    clock.AdvanceMs(401);
    EXPECT_FALSE(w->GetDisplayStateChanges(32, 1u << 1, 0)) << "then the moved monitor asks for a full state";
    SmartPtr<CDisplayState> again = w->GetDisplayState(32, 1u << 1, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_MonitorStates()->get_Item(0)->get_Rect().top, 100);
    SmartPtr<CHardwareDetails> details = w->GetHardwareDetails();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->get_Monitors()->get_Count(), 2);
}

}  // namespace
