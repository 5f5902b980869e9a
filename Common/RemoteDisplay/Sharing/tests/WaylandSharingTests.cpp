// The sharing side on a Wayland desktop: a private headless GNOME compositor
// (WaylandSession) with the tests' own client window on it, shared through
// the compositor's remote-desktop session, followed by a viewer over a
// loopback channel in the same process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Display/KeyboardLayout.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Wayland/DisplayBackend.h"
#include "OsLayer/Wayland/Gio.h"
#include "OsLayer/Wayland/SessionBus.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/RemoteServer.h"
#include "RemoteDisplay/Sharing/WaylandDisplayWindow.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "KeyboardRows.h"
#include "LoopbackShare.h"
#include "ScopedEnv.h"
#include "WaylandSession.h"
#include "WaylandTestWindow.h"
#include "XvfbServer.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

// The compositor, the client window showing `kBackground`, a sharing server
// on the serving end of a loopback channel and a viewer on the other.
class WaylandSharing : public ::testing::Test {
protected:
    static constexpr uint32_t kBackground = 0x336699;

    WaylandSharing() = default;
    explicit WaylandSharing(hvtest::WaylandSession::Options options) : m_session(std::move(options)) {}

    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        ASSERT_TRUE(m_session.Start()) << m_session.error();
        m_session.ExportEnvironment();
        m_window = std::make_unique<hvtest::WaylandTestWindow>(m_session);
        ASSERT_TRUE(m_window->Start()) << m_window->error() << m_session.Log();
        ASSERT_TRUE(m_window->Fill(kBackground));
        ASSERT_TRUE(m_share.Start());
        m_remote = m_share.remote;
        m_viewing = m_share.viewing;
    }
    void TearDown() override {
        m_remote = nullptr;
        m_viewing = nullptr;
        m_share.Stop();
    }

    // The sharing log so far, with the compositor's.
    std::string Log() const { return m_share.Log() + m_session.Log(); }
    CWaylandDisplayWindow* Window() { return m_share.Window(); }
    bool ViewerShows(int x, int y, uint32_t rgb) { return m_share.ViewerShows(x, y, rgb); }

    // Moves the pointer until the window reports it under the pointer: the
    // compositor announces its pointer to clients only once the session's
    // input devices exist, and moves before that reach nobody.
    bool PointerAt(int x, int y) {
        std::string line;
        for (int i = 0; i < 600; ++i) {
            m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, x, y, 0));
            if (m_window->WaitFor("motion " + std::to_string(x) + " " + std::to_string(y), line,
                                  std::chrono::milliseconds(100)))
                return true;
            // Two positions in turn: a move to where the pointer is already is no motion.
            m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, x + 1, y, 0));
        }
        return false;
    }

    // The same for the keyboard: a key is typed until one arrives. The
    // window's key lines are dropped afterwards.
    bool KeyboardReady() {
        std::string line;
        bool keyboard = false;
        for (int i = 0; i < 600 && !keyboard; ++i) {
            m_remote->SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyDown, 0x51));  // Q
            m_remote->SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyUp, 0x51));
            keyboard = m_window->WaitFor("key-press ", line, std::chrono::milliseconds(100));
        }
        // A round trip through the window: the warm-up keys are all in.
        if (!keyboard || !m_window->Fill(kBackground)) return false;
        m_window->TakeAll("key-");
        return true;
    }

    hvtest::WaylandSession m_session;
    std::unique_ptr<hvtest::WaylandTestWindow> m_window;
    LoopbackShare m_share;
    SmartPtr<Transports::CTcpChannel> m_viewing;
    SmartPtr<CSimpleRemoteClient> m_remote;
};

TEST_F(WaylandSharing, TheViewerShowsTheClientsPictureAndItsChanges) {
    ASSERT_TRUE(Window()) << "a Wayland session gets the Wayland display window";
    EXPECT_EQ(Window()->get_Backend(), Os::DisplayBackend::Gnome);
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    EXPECT_TRUE(ViewerShows(640, 360, kBackground)) << m_window->Transcript();
    SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
    ASSERT_TRUE(state);
    SmartPtr<CMonitorState> monitor = state->GetMonitorState(1);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->get_Image()->get_Width(), m_window->Width());
    EXPECT_EQ(monitor->get_Image()->get_Height(), m_window->Height());
    // A change drawn later reaches the viewer's picture.
    ASSERT_TRUE(m_window->Rect(100, 200, 50, 40, 0xFF2010));
    EXPECT_TRUE(ViewerShows(120, 220, 0xFF2010));
    EXPECT_EQ(PixelOf(m_remote->GetDisplayState()->GetMonitorState(1)->get_Image().Get(), 99, 220), kBackground);
}

// Nobody asks for the screen for a while: the compositor's stream is paused
// (the compositor renders nothing for it meanwhile). Asked again, it goes on
// and the viewer gets what was drawn while it was paused.
TEST_F(WaylandSharing, AStreamNobodyReadsIsPausedAndTheViewerGetsWhatWasDrawnMeanwhile) {
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground)) << m_window->Transcript();
    m_remote->StopPollingForChanges();
    std::shared_ptr<Os::RemoteDesktopSession> session = Window()->get_Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(hvtest::WaitUntil([&] { return session->Stream(0).IsPaused(); }, 30000)) << Log();
    ASSERT_TRUE(m_window->Rect(100, 200, 50, 40, 0xFF2010));
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    EXPECT_TRUE(ViewerShows(120, 220, 0xFF2010)) << Log();
    EXPECT_FALSE(session->Stream(0).IsPaused());
}

// The records of a reply of "GetDisplayState" or "GetDisplayStateChanges".
struct Reply {
    SmartPtr<CDisplayState> state;
    SmartPtr<CDisplayStateChanges> changes;
};

bool Call(Transports::CTcpChannel* channel, const char16_t* name, Reply& out) {
    const uint8_t request[12] = {24, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // 24 bits, monitor 1, no limit
    SmartPtr<Base::ByteArray> reply;
    out = {};
    if (!channel->MakeRemoteCall(name, new Base::ByteArray(request, sizeof request), reply, 60000) || !reply) return false;
    SmartPtr<Base::MemoryStreamReadonly> s = new Base::MemoryStreamReadonly(reply);
    int32_t present = 0;
    Base::ReadPrimitive(s.Get(), present);
    if (!present) return true;
    if (std::u16string(name) == u"GetDisplayState") out.state = CDisplayState::Deserialize(s.Get());
    else out.changes = CDisplayStateChanges::Deserialize(s.Get());
    return true;
}

// The rectangles with pixels of a change set (inclusive corners).
std::vector<SmartPtr<CDisplayRect>> PixelRects(CDisplayStateChanges* set) {
    std::vector<SmartPtr<CDisplayRect>> rects;
    for (int m = 0; set && m < set->get_MonitorChanges()->get_Count(); ++m) {
        SmartPtr<MonitorStateChangeList> records = set->get_MonitorChanges()->get_Item(m)->get_Changes();
        for (int r = 0; r < records->get_Count(); ++r) {
            if (auto* b = dynamic_cast<CBitmapRectChange*>(records->get_Item(r).Get())) rects.push_back(b->get_Rect());
            if (auto* d = dynamic_cast<CDiffRectChange*>(records->get_Item(r).Get())) rects.push_back(d->get_Rect());
        }
    }
    return rects;
}

TEST_F(WaylandSharing, AChangeInTheClientArrivesAsAChangeSetOfItsArea) {
    // From a full state that shows the client's picture everywhere (every
    // 16th pixel across and down): the compositor's first frames may show
    // the window as it comes up.
    Reply full;
    ASSERT_TRUE(WaitFor([&] {
        SmartPtr<CMonitorState> m;
        if (!Call(m_viewing.Get(), u"GetDisplayState", full) || !full.state || !(m = full.state->GetMonitorState(1)))
            return false;
        CBitmapImage* image = m->get_Image().Get();
        for (int y = 0; y < static_cast<int>(image->get_Height()); y += 16)
            for (int x = 0; x < static_cast<int>(image->get_Width()); x += 16)
                if (PixelOf(image, x, y) != kBackground) return false;
        return true;
    })) << "no full state shows the client's picture: " << Log();
    struct Case {
        int x, y, w, h;
        uint32_t rgb;
    } cases[] = {{600, 300, 40, 30, 0x10E020}, {17, 650, 5, 5, 0xE0E010}, {1000, 20, 200, 100, 0x8020C0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(m_window->Rect(c.x, c.y, c.w, c.h, c.rgb));
        // The sets that come until the change is in: none is a full frame,
        // and together they cover the rectangle within its blocks.
        int64_t area = 0;
        bool covered = false;
        // (Most calls come back empty before the client's frame is in; the
        // bound is a watchdog.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!covered && std::chrono::steady_clock::now() < deadline) {
            Reply next;
            ASSERT_TRUE(Call(m_viewing.Get(), u"GetDisplayStateChanges", next));
            ASSERT_TRUE(next.changes) << "a full state was asked for instead of a change set";
            EXPECT_EQ(next.changes->get_BaseStateId(), full.state->get_StateId());
            for (const SmartPtr<CDisplayRect>& r : PixelRects(next.changes.Get())) {
                area += int64_t{r->Width()} * r->Height();
                covered = covered || (r->get_Left() <= c.x && r->get_Top() <= c.y &&
                                      r->get_Right() >= c.x + c.w - 1 && r->get_Bottom() >= c.y + c.h - 1);
            }
        }
        EXPECT_TRUE(covered) << c.x << "," << c.y;
        const int64_t blocks = int64_t{c.w + 2 * 16} * (c.h + 2 * 16);
        EXPECT_LE(area, blocks) << "the sets for " << c.w << " x " << c.h << " carried " << area << " pixels";
    }
}

TEST_F(WaylandSharing, AClickAndTypedTextReachTheClientWhereTheViewerSays) {
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground));
    ASSERT_TRUE(PointerAt(300, 200)) << m_window->Transcript();
    EXPECT_EQ(m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTDOWN, 300, 200, 0)), 1);
    EXPECT_EQ(m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTUP, 300, 200, 0)), 1);
    EXPECT_EQ(m_remote->SendInputEvent(new CMouseInputEvent(static_cast<MouseEventType>(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP), 300, 200, 0)), 1);
    std::string line;
    ASSERT_TRUE(m_window->WaitFor("press ", line)) << m_window->Transcript();
    EXPECT_EQ(line, "press 300 200 left");
    ASSERT_TRUE(m_window->WaitFor("release ", line));
    EXPECT_EQ(line, "release 300 200 left");
    ASSERT_TRUE(m_window->WaitFor("press ", line));
    EXPECT_EQ(line, "press 300 200 right");
    // A wheel notch away from the user.
    EXPECT_EQ(m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_WHEEL, 300, 200, 120)), 1);
    ASSERT_TRUE(m_window->WaitFor("wheel ", line));
    EXPECT_EQ(line, "wheel 0 120");

    ASSERT_TRUE(KeyboardReady()) << m_window->Transcript();
    const std::string text = "Hello, World! 42";
    EXPECT_EQ(m_remote->SendInputEvent(new CKeyboardTextEvent(Base::String::FromUtf8(text.c_str()))), 1);
    EXPECT_EQ(m_remote->SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyDown, 0x41)), 1);  // A
    EXPECT_EQ(m_remote->SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyUp, 0x41)), 1);
    std::string typed;
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& l : m_window->TakeAll("key-press ")) typed += hvtest::WaylandTestWindow::FromHex(l.substr(10));
        return typed.size() >= text.size() + 1;
    })) << "typed \"" << typed << "\"";
    EXPECT_EQ(typed, text + "a");

    // The cursor the viewer shows is where the pointer is. (A headless
    // compositor has no pointing device and shows no pointer, so its stream
    // carries the position with an empty shape; the shapes are the stream
    // tests' and the portal tests' own.)
    SmartPtr<CCursorState> cursor;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
        cursor = state ? state->get_CursorState() : nullptr;
        return cursor && cursor->get_X() == 300 && cursor->get_Y() == 200;
    })) << (cursor ? std::to_string(cursor->get_X()) + "," + std::to_string(cursor->get_Y()) : "no cursor");
}

TEST_F(WaylandSharing, ClipboardTextTravelsBothWays) {
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground));
    // A program sets the clipboard while it has the keyboard.
    ASSERT_TRUE(PointerAt(400, 300));
    ASSERT_TRUE(KeyboardReady());
    ASSERT_TRUE(m_window->SetClipboard("from the desktop"));
    std::string received;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
        SmartPtr<CClipboardState> clip = state ? state->get_Clipboard() : nullptr;
        if (clip && !clip->GetText().IsNull()) received = clip->GetText().ToUtf8String();
        return received == "from the desktop";
    })) << "the viewer got \"" << received << "\"";

    EXPECT_EQ(m_remote->SendClipboardState(new CClipboardState(Base::String(u"from the viewer"))), 1);
    std::string pasted;
    EXPECT_TRUE(WaitFor([&] { return m_window->GetClipboard(pasted) && pasted == "from the viewer"; }))
        << "the client pastes \"" << pasted << "\"";
}

// GNOME's pointer moves by relative motion from where it is: a pointer the
// local user moved is found where the compositor reports it once it rested,
// and the next move of the viewer lands where the viewer says.
TEST_F(WaylandSharing, AfterALocalMoveThePointerStillLandsWhereTheViewerSays) {
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground));
    ASSERT_TRUE(PointerAt(300, 200)) << m_window->Transcript();
    // The local user's mouse: a pointer device of its own (a remote-desktop
    // session of the test's), moved after the viewer's moves rested.
    std::shared_ptr<Os::SessionBus> bus = Os::SessionBus::Open();
    ASSERT_TRUE(bus);
    std::string error;
    const std::string mouse = bus->Call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, 10000, &error)
                                  .Child(0)
                                  .String();
    ASSERT_FALSE(mouse.empty()) << error;
    ASSERT_TRUE(bus->Call("org.gnome.Mutter.RemoteDesktop", mouse, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                          nullptr, 10000, &error))
        << error;
    // The rest the sharing side waits for before it believes a report (the
    // scenario's own time, not an ordering of steps).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m_window->TakeAll("motion ");
    bus->Send("org.gnome.Mutter.RemoteDesktop", mouse, "org.gnome.Mutter.RemoteDesktop.Session",
              "NotifyPointerMotionRelative", Os::NewTuple({Os::NewDouble(150), Os::NewDouble(100)}));
    std::string line;
    ASSERT_TRUE(m_window->WaitFor("motion 450 300", line)) << m_window->Transcript();
    // The viewer learns of it from the compositor's report (its cursor there).
    ASSERT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
        SmartPtr<CCursorState> cursor = state ? state->get_CursorState() : nullptr;
        return cursor && cursor->get_X() == 450 && cursor->get_Y() == 300;
    }));
    m_window->TakeAll("motion ");
    EXPECT_EQ(m_remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, 500, 400, 0)), 1);
    ASSERT_TRUE(m_window->WaitFor("motion ", line)) << m_window->Transcript();
    EXPECT_EQ(line, "motion 500 400");
    bus->Call("org.gnome.Mutter.RemoteDesktop", mouse, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, 10000);
}

// A log-out (or a session stop) ends the compositor with SIGTERM while its
// screen is shared: it ends at once, as it does without a share, and the
// viewer is told that the desktop is unavailable (no state: the view shows
// "Desktop Unavailable") instead of keeping the last picture.
TEST_F(WaylandSharing, ACompositorThatEndsWhileSharingEndsAtOnceAndTheViewerIsToldTheDesktopIsUnavailable) {
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground)) << Log();
    ASSERT_TRUE(PointerAt(300, 200)) << m_window->Transcript();  // the session's input devices are in use
    // The guarantee: the compositor is gone within five seconds.
    ASSERT_TRUE(m_session.TerminateCompositor(std::chrono::seconds(5))) << "the compositor hangs" << Log();
    EXPECT_TRUE(WaitFor([&] { return !m_remote->GetDisplayState(); })) << "the viewer keeps its last picture" << Log();
    EXPECT_TRUE(WaitFor([&] { return m_share.Log().find("Wayland desktop: the session of GNOME ended: ") != std::string::npos; }))
        << Log();
    // And stays told: no picture of the desktop that went comes back.
    Reply full;
    ASSERT_TRUE(Call(m_viewing.Get(), u"GetDisplayState", full));
    EXPECT_FALSE(full.state);
}

// A second monitor of the compositor while a screen cast of its own records
// it. The compositor paints the monitor only while that cast is read, as the
// program that made it would: a thread of its own reads it.
class VirtualMonitor {
public:
    ~VirtualMonitor() {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
    }
    bool Add(std::string& why) {
        m_bus = Os::SessionBus::Open();
        if (!m_bus) return false;
        Os::Value created = m_bus->Call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                                        "org.gnome.Mutter.ScreenCast", "CreateSession",
                                        Os::NewTuple({Os::NewDict({})}), 10000, &why);
        const std::string session = created.Child(0).String();
        Os::Value stream = m_bus->Call("org.gnome.Mutter.ScreenCast", session, "org.gnome.Mutter.ScreenCast.Session",
                                       "RecordVirtual", Os::NewTuple({Os::NewDict({})}), 10000, &why);
        const std::string path = stream.Child(0).String();
        if (path.empty()) return false;
        std::mutex mutex;
        std::condition_variable arrived;
        uint32_t node = 0;
        const unsigned id = m_bus->Subscribe("", "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", path,
                                             [&](const std::string&, const std::string&, const Os::Value& p) {
                                                 std::lock_guard<std::mutex> guard(mutex);
                                                 node = static_cast<uint32_t>(p.Child(0).Int());
                                                 arrived.notify_all();
                                             });
        if (!m_bus->Call("org.gnome.Mutter.ScreenCast", session, "org.gnome.Mutter.ScreenCast.Session", "Start",
                         nullptr, 10000, &why))
            return false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(30), [&] { return node != 0; });
        }
        m_bus->Unsubscribe(id);
        // The monitor comes with the stream's first consumer.
        m_pipewire = Os::PipeWireConnection::Connect();
        if (node == 0 || !m_pipewire || !m_stream.Start(m_pipewire, node)) return false;
        m_reader = std::thread([this] {
            std::vector<Win32::RECT> changed;
            while (!m_stop) {
                if (m_stream.WaitForPicture(100)) m_stream.Take(changed, false, nullptr);
            }
        });
        return true;
    }

private:
    std::shared_ptr<Os::SessionBus> m_bus;
    std::shared_ptr<Os::PipeWireConnection> m_pipewire;
    Os::ScreenCastStream m_stream;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

TEST_F(WaylandSharing, AnAddedMonitorAppearsInTheMonitorState) {
    m_remote->GetWindowClient()->SetMonitorMask(0xFFFFFFFF);
    ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
    ASSERT_TRUE(ViewerShows(640, 360, kBackground));
    EXPECT_EQ(m_remote->GetDisplayState()->get_MonitorStates()->get_Count(), 1);
    SmartPtr<CHardwareDetails> before = Window()->GetHardwareDetails();
    EXPECT_EQ(before->get_Monitors()->get_Count(), 1);

    VirtualMonitor second;
    std::string why;
    ASSERT_TRUE(second.Add(why)) << why << Log();
    int count = 0;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
        count = state ? state->get_MonitorStates()->get_Count() : 0;
        return count == 2;
    })) << count << " monitors" << Log();
    SmartPtr<CDisplayState> state = m_remote->GetDisplayState();
    ASSERT_TRUE(state && state->get_MonitorStates()->get_Count() == 2);
    // The primary keeps its place and its picture; the new one lies beside it.
    SmartPtr<CMonitorState> primary = state->GetMonitorState(1), added = state->GetMonitorState(2);
    ASSERT_TRUE(primary && added);
    EXPECT_EQ(primary->get_Rect().left, 0);
    EXPECT_EQ(primary->get_Rect().top, 0);
    EXPECT_EQ(PixelOf(primary->get_Image().Get(), 640, 360), kBackground);
    const Win32::RECT r = added->get_Rect();
    EXPECT_TRUE(r.left >= primary->get_Rect().right || r.top >= primary->get_Rect().bottom);
    EXPECT_EQ(Window()->GetHardwareDetails()->get_Monitors()->get_Count(), 2);
}

// A Wayland session whose bus offers no screen cast: the viewer gets nothing.
TEST(WaylandSharingWithoutAService, EveryCaptureAnswersPresentZero) {
    HV_REQUIRE_WAYLAND();
    hvtest::WaylandSession::Options options;
    options.compositor = false;
    hvtest::WaylandSession session(options);
    ASSERT_TRUE(session.Start()) << session.error();
    session.ExportEnvironment();
    const Os::DisplayBackendChoice choice = Os::ChooseDisplayBackend();
    EXPECT_EQ(choice.backend, Os::DisplayBackend::None);
    EXPECT_NE(choice.reason.find("neither"), std::string::npos) << choice.reason;

    const int port = hvtest::FreePort();
    SmartPtr<Transports::CTcpChannel> serving = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
    SmartPtr<Transports::CTcpChannel> viewing = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
    SmartPtr<CSimpleRemoteServer> server = new CSimpleRemoteServer();
    ASSERT_EQ(server->Initialize(serving.Get(), nullptr, new CMemoryClipboard()), 1);
    ASSERT_TRUE(serving->Start() && viewing->Start());
    ASSERT_TRUE(WaitFor([&] { return viewing->GetStatus() == 1 && serving->GetStatus() == 1; }));
    server->Start(0);
    auto* window = dynamic_cast<CWaylandDisplayWindow*>(server->get_WindowServer()->GetDisplayWindow().Get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->get_Backend(), Os::DisplayBackend::None);
    for (const char16_t* name : {u"GetDisplayState", u"GetDisplayStateChanges"}) {
        Reply reply;
        ASSERT_TRUE(Call(viewing.Get(), name, reply));
        EXPECT_FALSE(reply.state || reply.changes);
    }
    // Input has nowhere to go and is dropped.
    EXPECT_EQ(window->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, 1, 1, 0)), 1);
    server->Shutdown();
    viewing->Stop();
    serving->Stop();
}

// The compositor on a keyboard layout of its own ("us", "de"), which mutter
// takes from the system's keyboard. GNOME's input sources name none here:
// the settings of this process are its own (in memory, from before the
// sharing side first reads them), so the sharing side finds the layout where
// mutter does, unless a test sets a source.
class WaylandKeyRows : public WaylandSharing, public ::testing::WithParamInterface<const char*> {
protected:
    WaylandKeyRows() : WaylandSharing(OptionsFor(GetParam())) {}
    static hvtest::WaylandSession::Options OptionsFor(const char* layout) {
        hvtest::WaylandSession::Options options;
        options.keyboardLayout = layout;
        return options;
    }
    bool OnUs() const { return std::string(GetParam()) == "us"; }

    // Shared and followed, the pointer and the keyboard ready.
    void Ready() {
        ASSERT_EQ(m_remote->StartPollingForChanges(new CountingUpdates()), 1);
        ASSERT_TRUE(ViewerShows(640, 360, kBackground)) << Log();
        ASSERT_TRUE(PointerAt(300, 200)) << m_window->Transcript();
        ASSERT_TRUE(KeyboardReady()) << m_window->Transcript();
        // A warm-up key may still be on its way: once a key sent after them
        // all has come, they have too.
        constexpr uint16_t kVkF12 = 0x7B;
        Send(kVkF12, true);
        Send(kVkF12, false);
        std::string line;
        ASSERT_TRUE(m_window->WaitFor("keysym release ffc9 ", line)) << m_window->Transcript();
        m_window->TakeAll("keysym ");
    }
    void Send(uint16_t vk, bool down) {
        EXPECT_EQ(m_remote->SendInputEvent(
                      new CKeyboardInputEvent(down ? KeyboardEventType_KeyDown : KeyboardEventType_KeyUp, vk)),
                  1);
    }
    // The next key the window reports pressed (or released), modifiers left
    // out: its keysym and key code; {0, 0} when none comes.
    struct Reported {
        uint32_t keysym = 0, keycode = 0;
    };
    Reported Next(const char* what = "press") {
        const std::string prefix = std::string("keysym ") + what + " ";
        std::string line;
        while (m_window->WaitFor(prefix, line)) {
            std::istringstream in(line.substr(prefix.size()));
            Reported r;
            in >> std::hex >> r.keysym >> std::dec >> r.keycode;
            // Shift, Control, Alt, AltGr and the other modifiers.
            const bool modifier = (r.keysym >= XK_Shift_L && r.keysym <= XK_Hyper_R) ||
                                  (r.keysym >= XK_ISO_Lock && r.keysym <= XK_ISO_Last_Group_Lock);
            if (!modifier) return r;
        }
        return {};
    }
    static bool HaveInputSources() {
        GSettingsSchemaSource* installed = HV_GIO(g_settings_schema_source_get_default)();
        GSettingsSchema* schema =
            installed ? HV_GIO(g_settings_schema_source_lookup)(installed, "org.gnome.desktop.input-sources", TRUE)
                      : nullptr;
        if (schema) HV_GIO(g_settings_schema_unref)(schema);
        return schema != nullptr;
    }
    // GNOME's input sources in this process's settings (a GVariant text).
    static void SetInputSources(const char* sources) {
        GSettings* settings = HV_GIO(g_settings_new)("org.gnome.desktop.input-sources");
        EXPECT_TRUE(HV_GIO(g_settings_set_value)(settings, "sources", g_variant_new_parsed(sources)));
        HV_GIO(g_object_unref)(settings);
    }

    hvtest::ScopedEnv m_settings{"GSETTINGS_BACKEND", "memory"};
};

// A German keyboard on the viewing computer (the codes of an X display on
// German), its number row and letter rows typed, plain and with Shift, into
// a compositor on US and into one on German: every key arrives as
// something, and each as the key its code names there (the key of its
// character, else the key at its place: hvtest::GermanKeyRows). Each key is
// followed by Return, so that a key that typed nothing shows as Return where
// the key was due.
TEST_P(WaylandKeyRows, GermanRowsArriveAsTheTableSays) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer viewing;
    ASSERT_TRUE(viewing.Start({64, 48, 24, {}})) << viewing.error();
    ASSERT_TRUE(viewing.SetKeyboardLayout("de")) << viewing.error();
    Os::KeyboardLayoutWatcher viewer;
    ASSERT_TRUE(viewer.Follow(viewing.DisplayName())) << Os::GetLastDisplayErrorText();
    const Os::KeyboardLayout* german = viewer.Current();
    ASSERT_TRUE(german) << Os::GetLastDisplayErrorText();
    Ready();
    if (HasFatalFailure()) return;

    constexpr uint16_t kVkShift = 0x10, kVkReturn = 0x0D;
    for (const hvtest::RowKey& key : hvtest::GermanKeyRows())
        for (const bool shift : {false, true}) {
            SCOPED_TRACE(std::string(key.place) + (shift ? " with Shift" : ""));
            const uint16_t vk = german->VirtualKeyOf(key.keycode);
            ASSERT_NE(vk, 0) << "the viewer has no code for the key";
            if (shift) Send(kVkShift, true);
            Send(vk, true);
            Send(vk, false);
            if (shift) Send(kVkShift, false);
            Send(kVkReturn, true);
            Send(kVkReturn, false);
            const hvtest::RowKey::Typed& want = OnUs() ? key.onUs : key.german;
            const uint32_t typed = Next().keysym;
            EXPECT_EQ(typed, shift ? want.shifted : want.plain) << std::hex << "typed 0x" << typed << " for code 0x" << vk;
            if (typed != XK_Return) {
                EXPECT_EQ(Next().keysym, static_cast<uint32_t>(XK_Return));
            }
        }
    EXPECT_NE(m_share.Log().find(std::string("Wayland desktop: keys go to the compositor's keyboard layout ") + GetParam()),
              std::string::npos)
        << m_share.Log();
}

// The sharing side follows the user's switch of input source: a key goes to
// the key of its code in the layout named now. A key held down meanwhile is
// released as it was pressed, never left held. (Mutter without GNOME's shell
// keeps its own layout: the key codes show which key the sharing side chose.)
TEST_P(WaylandKeyRows, AKeyHeldWhileTheInputSourceChangesIsReleasedAsItWasPressed) {
    if (!HaveInputSources()) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    Ready();
    if (HasFatalFailure()) return;
    // The minus key: AE11 on US, AB10 on German.
    constexpr uint16_t kVkMinus = 0xBD, kVkReturn = 0x0D;
    constexpr uint32_t kUsMinus = 20, kGermanMinus = 61;
    const uint32_t before = OnUs() ? kUsMinus : kGermanMinus, after = OnUs() ? kGermanMinus : kUsMinus;
    Send(kVkMinus, true);
    EXPECT_EQ(Next().keycode, before);
    SetInputSources(OnUs() ? "[('xkb', 'de')]" : "[('xkb', 'us')]");
    // The viewer's key repeat presses the same key again (which the
    // compositor takes as still held: the window hears nothing of it), not
    // the key of the code in the layout named now.
    Send(kVkMinus, true);
    Send(kVkMinus, false);
    Send(kVkReturn, true);
    Send(kVkReturn, false);
    EXPECT_EQ(Next("release").keycode, before) << m_window->Transcript();
    EXPECT_EQ(Next().keysym, static_cast<uint32_t>(XK_Return)) << m_window->Transcript();
    Send(kVkMinus, true);
    Send(kVkMinus, false);
    const Reported minus = Next();
    EXPECT_EQ(minus.keycode, after) << m_window->Transcript();
    EXPECT_EQ(Next("release").keycode, static_cast<uint32_t>(36)) << "Return's release";
    EXPECT_EQ(Next("release").keycode, after);
    EXPECT_NE(m_share.Log().find(std::string("Wayland desktop: keys go to the compositor's keyboard layout ") +
                                 (OnUs() ? "de" : "us")),
              std::string::npos)
        << m_share.Log();
    SetInputSources("@a(ss) []");
}

INSTANTIATE_TEST_SUITE_P(OnTheCompositorsLayout, WaylandKeyRows, ::testing::Values("us", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "us" ? std::string("US") : std::string("German");
                         });

}  // namespace
