/*
 * Exercises the part of a display window that needs no screen capture: option bits, clipboard
 * exchange in both directions, following the input desktop and injecting input. Fakes replace the
 * clock, settings, input desktop and file transfer, so time and the end of a copy are moved by the
 * test itself. Clipboard tests put content on an in-memory clipboard, advance the clock past the
 * check interval and count the records offered to the viewer. Input tests use a virtual X server
 * and read back what a window covering it receives.
 */
#include "RemoteDisplay/Sharing/DisplayWindow.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <poll.h>

// Before the X headers of ScreenTestSupport.h, whose macros (None, Status)
// clash with these.
#include "ClipboardEngines.h"
#include "Platform/Progress.h"
#include "RemoteDisplay/Model/ClipboardFileTransfer.h"

#include "ScreenTestSupport.h"
#include "XInputTarget.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "DisplayTestUtil.h"
#include "OsLayer/Sync/Clock.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using Base::String;

namespace {

// A display window without captures, for the common parts.
class TestWindow : public CCommonDisplayWindow {
public:
    explicit TestWindow(const DisplayWindowEnvironment& e) : CCommonDisplayWindow(e) {}
    SmartPtr<CHardwareDetails> GetHardwareDetails() override { return nullptr; }
    SmartPtr<CDisplayState> GetDisplayState(unsigned, unsigned, unsigned) override { return nullptr; }
    SmartPtr<CDisplayStateChanges> GetDisplayStateChanges(unsigned, unsigned, unsigned) override { return nullptr; }
    // Counts the notices, so a test can tell a real desktop switch from a call that changed
    // nothing.
    void OnDesktopChanging() override { ++changing; }
    int changing = 0;
};

// Settings in memory; every setting available unless listed as missing.
class FakeSettings : public Os::IDesktopSettings {
public:
    bool Read(Os::DesktopSetting s, std::string& v) override {
        if (missing.count(static_cast<int>(s))) return false;
        v = values[static_cast<int>(s)];
        return true;
    }
    bool Write(Os::DesktopSetting s, const std::string& v) override {
        if (missing.count(static_cast<int>(s))) return false;
        values[static_cast<int>(s)] = v;
        ++writes[static_cast<int>(s)];
        return true;
    }
    std::string OffValue(Os::DesktopSetting) override { return "off"; }
    // Keyed by the numeric value of the setting. Entry 1 starts with text other than "off", so an
    // adjustment shows both in the value and in the write count.
    std::map<int, std::string> values{{0, "on"}, {1, "'zoom'"}, {2, "on"}, {3, "on"}, {4, "on"}};
    std::map<int, int> writes;
    std::set<int> missing;
};

// Keeps the desktop of the thread apart from the one receiving input. A switch copies the name
// over, so the next comparison finds them equal, and opens counts how often the input desktop was
// really looked up.
class FakeDesktop : public IInputDesktop {
public:
    bool GetThreadDesktopName(String& name) override {
        name = thread;
        return true;
    }
    bool GetInputDesktopName(String& name) override {
        ++opens;
        name = input;
        return true;
    }
    bool SetThreadDesktop(const String& name) override {
        thread = name;
        return true;
    }
    String thread = u"Default";
    String input = u"Default";
    int opens = 0;
};

SmartPtr<Base::ByteArray> Block(size_t n, uint8_t fill) {
    SmartPtr<Base::ByteArray> b = new Base::ByteArray(n);
    std::memset(b->get_Data(), fill, n);
    return b;
}

// Writes text as another program would: open, empty, set, close. The block holds UTF-16 with its
// terminator, so "next" takes (4 + 1) * 2 = 10 bytes. A failed assertion in here leaves this
// helper, not the calling test.
void PutText(CMemoryClipboard* cb, const std::u16string& text) {
    ASSERT_EQ(cb->Open(0), 1);
    cb->Empty();
    SmartPtr<Base::ByteArray> b = new Base::ByteArray((text.size() + 1) * 2);
    std::memcpy(b->get_Data(), text.c_str(), (text.size() + 1) * 2);
    cb->SetData(13, b);
    cb->Close();
}

int ClipboardRecords(CDisplayStateChanges* c) { return c->get_DisplayChanges()->get_Count(); }

// Bit 2 is set from the start. Setting adds bits (2 and 1 give 3), clearing removes them (3
// without 2 gives 1), and both return the resulting options.
TEST(CommonDisplayWindow, OptionBits) {
    DisplayWindowEnvironment env;
    env.settings = std::make_shared<FakeSettings>();
    TestWindow w(env);
    EXPECT_EQ(w.GetOptions(), 2u);
    EXPECT_EQ(w.SetOptions(1), 3u);
    EXPECT_EQ(w.ClearOptions(2), 1u);
    EXPECT_EQ(w.GetOptions(), 1u);
}

TEST(CommonDisplayWindow, ClipboardChangesAreOfferedOnceAtMostEvery501Ms) {
    // Time moves only through AdvanceMs, which makes the boundary between 500 and 501 ms exact.
    Os::ManualClock clock(100000);
    DisplayWindowEnvironment env;
    env.clock = &clock;
    env.settings = std::make_shared<FakeSettings>();
    TestWindow w(env);
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    // Placed before Start on purpose: content already there counts as seen.
    PutText(cb.Get(), u"before");
    w.SetClipboard(cb.Get());
    ASSERT_EQ(w.Start(2), 1);
    auto poll = [&] {
        SmartPtr<CDisplayStateChanges> c = new CDisplayStateChanges();
        EXPECT_EQ(w.GetClipboardChanges(c), 1);
        return c;
    };
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "text present at Start is not sent";
    PutText(cb.Get(), u"next");
    clock.AdvanceMs(500);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "only 500 ms after the last check";
    // The refused check at 500 ms must not restart the interval, or this one, 501 ms after the
    // last real check, would be refused as well.
    clock.AdvanceMs(1);
    SmartPtr<CDisplayStateChanges> sent = poll();
    ASSERT_EQ(ClipboardRecords(sent.Get()), 1);
    auto* change = dynamic_cast<CClipboardChange*>(sent->get_DisplayChanges()->get_Item(0).Get());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->get_Clipboard()->GetText(), String(u"next"));
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "sent once";

    // Another program writes the clipboard and holds it open at the check
    // (its content already changed): the change comes at the next check.
    ASSERT_EQ(cb->Open(0), 1);
    cb->Empty();
    // "busy" is four characters and a terminator of two bytes each, 10 bytes together.
    SmartPtr<Base::ByteArray> busy = new Base::ByteArray(10);
    std::memcpy(busy->get_Data(), u"busy", 10);
    cb->SetData(13, busy);
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "the clipboard is open";
    // Closing changes no content. The record expected next therefore proves that the failed check
    // did not mark the change as seen.
    cb->Close();
    clock.AdvanceMs(501);
    sent = poll();
    ASSERT_EQ(ClipboardRecords(sent.Get()), 1) << "the change seen while the clipboard was open is lost";
    change = dynamic_cast<CClipboardChange*>(sent->get_DisplayChanges()->get_Item(0).Get());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->get_Clipboard()->GetText(), String(u"busy"));

    // The size limit: measure what a block of the clipboard costs.
    auto putBlock = [&](size_t n) {
        ASSERT_EQ(cb->Open(0), 1);
        cb->Empty();
        cb->SetData(13, Block(n, 0x41));
        cb->Close();
    };
    putBlock(10);
    // What the serialized state costs besides the block itself. Subtracting it from the limit of
    // 0x3200000 (52428800) bytes gives the block that fills the limit exactly; the assertion on
    // the total confirms that the cost does not vary with the block size.
    const uint64_t base = CClipboardState::FromSystemClipboard(cb.Get())->GetSerializedSize() - 10;
    putBlock(0x3200000 - base);
    ASSERT_EQ(CClipboardState::FromSystemClipboard(cb.Get())->GetSerializedSize(), 0x3200000u);
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 1) << "50 MiB is sent";
    putBlock(0x3200001 - base);
    ASSERT_EQ(CClipboardState::FromSystemClipboard(cb.Get())->GetSerializedSize(), 0x3200001u);
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "one byte more is not";
    // The oversized state counts as handled: it is not tried again at the next check, and a
    // smaller one afterwards goes through.
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0) << "nor later";
    PutText(cb.Get(), u"small again");
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 1);

    // Without the exchange nothing is looked at.
    w.ClearOptions(CCommonDisplayWindow::ClipboardExchange);
    PutText(cb.Get(), u"unseen");
    clock.AdvanceMs(501);
    EXPECT_EQ(ClipboardRecords(poll().Get()), 0);
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { w.GetClipboardChanges(nullptr); }),
              "Argument displayStateChanges is NULL");
}

// Accepts a copy without performing it and keeps the callback and the progress sink, so the test
// decides when, and whether, the copy ends.
class RecordingTransfer : public virtual IClipboardFileTransfer {
public:
    int CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList>, Os::HWND, SmartPtr<Base::CCallback> d,
                            SmartPtr<Platform::IProgress> p) override {
        done = d;
        progress = p;
        return 1;
    }
    SmartPtr<Base::CCallback> done;
    SmartPtr<Platform::IProgress> progress;
};

// Files copied on the viewing computer are copied here with this side's
// progress sink (the application shows it on this screen, which the viewer
// sees), or with none.
TEST(CommonDisplayWindow, ReceivedFilesAreCopiedWithThisSidesProgressSink) {
    DisplayWindowEnvironment env;
    env.settings = std::make_shared<FakeSettings>();
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    SmartPtr<RecordingTransfer> transfer = new RecordingTransfer();
    SmartPtr<Platform::CProgressReceiver> sink = new Platform::CProgressReceiver();
    TestWindow w(env);
    w.SetClipboard(cb.Get());
    w.SetClipboardFileTransfer(transfer.Get());
    w.Start(2);
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(u"C:\\remote\\a.txt", 0, 3));
    EXPECT_EQ(w.SendClipboardState(new CClipboardState(files)), 1);
    ASSERT_TRUE(transfer->done);
    // No sink has been set yet, and the transfer must receive null and not some default.
    EXPECT_FALSE(transfer->progress);
    // The sink still holds the end of the copy before: each copy starts it over.
    sink->SetRange(10);
    sink->SetPosition(10);
    sink->SetStatus(0);
    w.SetClipboardProgress(sink.Get());
    EXPECT_EQ(w.SendClipboardState(new CClipboardState(files)), 1);
    // The very same object is handed on, already reset: the range of 10 set above is back to 0
    // before the copy begins.
    EXPECT_EQ(transfer->progress.Get(), static_cast<Platform::IProgress*>(sink.Get()));
    EXPECT_EQ(sink->IsCompleted(), 0);
    EXPECT_EQ(sink->GetRange(), 0u);
}

TEST(CommonDisplayWindow, ReceivedClipboardsAreNotEchoed) {
    Os::ManualClock clock(100000);
    DisplayWindowEnvironment env;
    env.clock = &clock;
    env.settings = std::make_shared<FakeSettings>();
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    SmartPtr<RecordingTransfer> transfer = new RecordingTransfer();
    // Declared outside the block so that the callback outlives the window.
    SmartPtr<Base::CCallback> lateDone;
    {
        TestWindow w(env);
        w.SetClipboard(cb.Get());
        w.SetClipboardFileTransfer(transfer.Get());
        w.Start(2);
        auto poll = [&] {
            // Each poll first passes the interval, so zero records means that nothing was new and
            // not that the check came too early.
            clock.AdvanceMs(501);
            SmartPtr<CDisplayStateChanges> c = new CDisplayStateChanges();
            w.GetClipboardChanges(c);
            return ClipboardRecords(c.Get());
        };
        EXPECT_EQ(w.SendClipboardState(new CClipboardState(String(u"from viewer"))), 1);
        SmartPtr<CClipboardState> now = CClipboardState::FromSystemClipboard(cb.Get());
        ASSERT_TRUE(now);
        EXPECT_EQ(now->GetText(), String(u"from viewer"));
        EXPECT_EQ(poll(), 0);

        SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
        files->Add(new CClipboardFileInfo(u"C:\\remote\\a.txt", 0, 3));
        EXPECT_EQ(w.SendClipboardState(new CClipboardState(files)), 1);
        ASSERT_TRUE(transfer->done);
        // The copy finishes later and puts the files on the clipboard.
        ASSERT_EQ(cb->Open(0), 1);
        cb->SetDroppedFiles({"/tmp/copied/a.txt"});
        cb->Close();
        transfer->done->Invoke();
        EXPECT_EQ(poll(), 0) << "the copied files are not sent back";

        w.ClearOptions(CCommonDisplayWindow::ClipboardExchange);
        // Any write to the clipboard would move the sequence number, so an equal number shows it
        // was not touched, although the call reports success.
        const uint32_t sequence = cb->GetSequenceNumber();
        EXPECT_EQ(w.SendClipboardState(new CClipboardState(String(u"ignored"))), 1);
        EXPECT_EQ(cb->GetSequenceNumber(), sequence) << "the clipboard is left alone";
        EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { w.SendClipboardState(nullptr); }),
                  "Argument clipboardState is NULL");
        lateDone = transfer->done;
    }
    // A copy that ends after the window is gone does nothing.
    lateDone->Invoke();
}

// The real transfer, with a gate in front of the done callback of the first
// copy: the first copy reaches its last step (the clipboard is written) and
// waits there until the next files state is being handed to the transfer;
// then it goes on into the window's callback, which takes the clipboard lock.
class GatedTransfer : public virtual IClipboardFileTransfer {
public:
    explicit GatedTransfer(SmartPtr<IClipboardFileTransfer> inner) : m_inner(inner) {}
    int CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files, Os::HWND owner, SmartPtr<Base::CCallback> done,
                            SmartPtr<Platform::IProgress> progress) override {
        // Only the first callback gets a gate, and only the second call opens it, because a
        // promise can be fulfilled just once.
        const int call = ++m_calls;
        if (call == 1) done = new Gate(this, done);
        // The gate must open before the inner call: should that call wait for the first copy to
        // finish, opening it afterwards would never happen.
        if (call == 2) release.set_value();
        return m_inner->CopyFilesFromRemote(files, owner, done, progress);
    }
    std::promise<void> reached, release;

private:
    class Gate : public Base::CCallback {
    public:
        // The owner is a bare pointer, so the transfer has to outlive the callbacks it wraps; the
        // test holds it until the end.
        Gate(GatedTransfer* owner, SmartPtr<Base::CCallback> inner) : m_owner(owner), m_inner(inner) {}
        void Invoke() override {
            // Runs on the thread that finishes the first copy: it reports its arrival, blocks
            // until the second call, and then enters the window's real callback.
            m_owner->reached.set_value();
            m_owner->release.get_future().wait();
            m_inner->Invoke();
        }

    private:
        GatedTransfer* m_owner;
        SmartPtr<Base::CCallback> m_inner;
    };
    SmartPtr<IClipboardFileTransfer> m_inner;
    std::atomic<int> m_calls{0};
};

TEST(CommonDisplayWindowClipboardFiles, TwoFileClipboardsInQuickSuccessionDoNotHangTheWindow) {
    hvtest::ClipboardEngines engines;
    ASSERT_TRUE(engines.Start()) << engines.error;
    engines.WritePeerFile("docs/a.txt", "first");
    engines.WritePeerFile("docs/b.txt", "second");
    Os::ManualClock clock(100000);
    DisplayWindowEnvironment env;
    env.clock = &clock;
    env.settings = std::make_shared<FakeSettings>();
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    SmartPtr<Platform::CTempDirectoryPool> pool = new Platform::CTempDirectoryPool();
    SmartPtr<GatedTransfer> transfer =
        new GatedTransfer(new CSyncClipboardFileTransfer(cb.Get(), engines.receiver, pool));
    TestWindow w(env);
    w.SetClipboard(cb.Get());
    w.SetClipboardFileTransfer(transfer.Get());
    w.Start(2);
    auto files = [](const char16_t* path) {
        SmartPtr<ClipboardFileInfoList> list = new ClipboardFileInfoList();
        list->Add(new CClipboardFileInfo(path, 0, 0));
        return new CClipboardState(list);
    };

    ASSERT_EQ(w.SendClipboardState(files(u"C:\\docs\\a.txt")), 1);
    transfer->reached.get_future().wait();  // the first copy is on the clipboard, its callback next
    // The next files state on the input thread; then a change request.
    std::future<int> steps = std::async(std::launch::async, [&] {
        w.SendClipboardState(files(u"C:\\docs\\b.txt"));
        clock.AdvanceMs(501);
        SmartPtr<CDisplayStateChanges> c = new CDisplayStateChanges();
        return w.GetClipboardChanges(c);
    });
    if (steps.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the window hangs: the second files state waits for the first copy, whose callback "
                         "waits for the clipboard lock";
        // _Exit does not flush the C streams, so the failure message would otherwise be lost.
        std::fflush(nullptr);
        std::_Exit(1);  // the hung threads cannot be joined
    }
    EXPECT_EQ(steps.get(), 1);

    int result = -1;
    // The second copy may still be running when the calls above have returned; the clipboard is
    // meaningful only after its task has ended.
    engines.receiver->ClipboardTask->Wait(&result);
    EXPECT_EQ(result, 1);
    std::vector<std::string> offered;
    ASSERT_EQ(cb->Open(0), 1);
    cb->GetDroppedFiles(offered);
    cb->Close();
    // The second files state replaces the first instead of adding to it, so a.txt must be gone.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(std::filesystem::path(offered[0]).filename(), "b.txt");
    EXPECT_EQ(hvtest::ReadFile(offered[0]), "second");
    clock.AdvanceMs(501);
    SmartPtr<CDisplayStateChanges> c = new CDisplayStateChanges();
    w.GetClipboardChanges(c);
    EXPECT_EQ(ClipboardRecords(c.Get()), 0) << "the copied files are not sent back";
    engines.Stop();
    pool->RemoveAll();
}

TEST(CommonDisplayWindow, FollowsTheInputDesktopThrottled) {
    Os::ManualClock clock(100000);
    auto desktop = std::make_shared<FakeDesktop>();
    auto settings = std::make_shared<FakeSettings>();
    DisplayWindowEnvironment env;
    env.clock = &clock;
    env.inputDesktop = desktop;
    env.settings = settings;
    TestWindow w(env);

    EXPECT_EQ(w.SwitchToInputDesktop(1), 0) << "same desktop";
    EXPECT_EQ(w.changing, 0);
    EXPECT_EQ(desktop->opens, 1);
    // One millisecond short of the 500 ms limit: the answer is 0 without a lookup, which the
    // unchanged count proves. An argument of 0 skips the limit.
    clock.AdvanceMs(499);
    EXPECT_EQ(w.SwitchToInputDesktop(1), 0);
    EXPECT_EQ(desktop->opens, 1) << "throttled: nothing opened";
    EXPECT_EQ(w.SwitchToInputDesktop(0), 0);
    EXPECT_EQ(desktop->opens, 2) << "not throttled";

    desktop->input = u"Winlogon";
    clock.AdvanceMs(500);
    EXPECT_EQ(w.SwitchToInputDesktop(1), 1);
    EXPECT_EQ(w.changing, 1);
    // The thread has moved along, so a further call would find both desktops equal.
    EXPECT_EQ(desktop->thread, String(u"Winlogon"));
    EXPECT_EQ(settings->values[1], "'zoom'") << "no adjustment on another desktop";

    desktop->input = u"Default";
    EXPECT_EQ(w.SwitchToInputDesktop(0), 1);
    // The value written is the one OffValue supplies.
    EXPECT_EQ(settings->values[1], "off") << "adjusted on Default";
    desktop->input = u"Winlogon";
    EXPECT_EQ(w.SwitchToInputDesktop(0), 1);
    desktop->input = u"Default";
    EXPECT_EQ(w.SwitchToInputDesktop(0), 1);
    // Default was entered twice by now, but the settings are adjusted on the first arrival alone.
    EXPECT_EQ(settings->writes[1], 1) << "adjusted once";
}

// A record of a type no window knows.
class StrangeEvent : public CInputEvent {
public:
    InputEventType GetType() override { return static_cast<InputEventType>(4); }
    int Serialize(Base::Stream*) override { return 1; }
    int Deserialize(Base::Stream*) override { return 1; }
};

// A window over the whole root that receives the pointer and the focus.
class InputTarget : public hvtest::XInputTarget {
public:
    using XInputTarget::XInputTarget;
    // The key presses until `count` have come (releases skipped).
    std::vector<KeySym> Presses(size_t count) {
        std::vector<KeySym> out;
        XEvent ev;
        while (out.size() < count && NextPress(ev)) out.push_back(Sym(ev));
        return out;
    }
};

// A text is typed in one batch: the keys that another client injects all the
// while never come in between its characters.
TEST(CommonDisplayWindowInput, TextIsTypedInOneBatch) {
    HV_REQUIRE_XVFB();
    auto server = screentest::StartXvfb(640, 480, 24);
    ASSERT_TRUE(server);
    InputTarget target(server->DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    DisplayWindowEnvironment env;
    env.displayName = server->DisplayName();
    env.settings = std::make_shared<FakeSettings>();
    TestWindow w(env);

    std::atomic<bool> stop{false};
    std::thread other([&] {
        // The thread opens a connection of its own, which makes it a separate client to the server
        // and avoids sharing one Display between threads.
        Display* d = XOpenDisplay(server->DisplayName().c_str());
        if (!d) return;
        const KeyCode f12 = XKeysymToKeycode(d, XK_F12);
        while (!stop) {
            XTestFakeKeyEvent(d, f12, True, CurrentTime);
            XTestFakeKeyEvent(d, f12, False, CurrentTime);
            // Waits for the server to process the pair, so the presses really arrive during the
            // test and do not pile up in the output buffer.
            XSync(d, False);
        }
        XCloseDisplay(d);
    });
    XEvent ev;
    // The text is sent only after the first foreign key has been seen; otherwise it could be typed
    // before the other client had even started.
    ASSERT_TRUE(target.NextPress(ev));
    ASSERT_EQ(InputTarget::Sym(ev), static_cast<KeySym>(XK_F12)) << "the other client types";

    // Lower-case letters and full stops have keysyms equal to their character codes, which is what
    // allows the plain cast to char below.
    const std::string text = "thequickbrownfoxjumpsoverthelazydog.thequickbrownfoxjumpsoverthelazydog.";
    EXPECT_EQ(w.SendInputEvent(new CKeyboardTextEvent(String::FromUtf8(text.c_str()))), 1);
    std::string typed;  // the text's characters, '#' for another key between them
    size_t characters = 0;
    while (characters < text.size() && target.NextPress(ev)) {
        const KeySym sym = InputTarget::Sym(ev);
        if (sym == XK_F12) {
            // Foreign keys before the first character are expected and skipped. Those after the
            // last are never read, because the loop stops at the text's length.
            if (characters > 0) typed += '#';
            continue;
        }
        typed += static_cast<char>(sym);
        ++characters;
    }
    stop = true;
    other.join();
    EXPECT_EQ(typed, text);
}

TEST(CommonDisplayWindowInput, ReachesEveryMonitorAndTypesInOrder) {
    HV_REQUIRE_XVFB();
    screentest::SplitServer split;
    // The right monitor is the primary one here, so the origin of the input coordinates lies at
    // root x = 1920.
    ASSERT_TRUE(split.Start(/*primaryLeft=*/false));
    InputTarget target(split.Display(), 3840, 1080);
    ASSERT_TRUE(target.ok());
    DisplayWindowEnvironment env;
    env.displayName = split.Display();
    env.settings = std::make_shared<FakeSettings>();
    TestWindow w(env);
    XEvent ev;

    struct Move {
        int32_t x, y;
        int rootX, rootY;
    } moves[] = {{0, 0, 1920, 0}, {-1920, 540, 0, 540}, {5000, -7, 3839, 0}};
    for (const Move& m : moves) {
        EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, m.x, m.y, 0)), 1);
        ASSERT_TRUE(target.Next(ev));
        ASSERT_EQ(ev.type, MotionNotify);
        EXPECT_EQ(ev.xmotion.x_root, m.rootX);
        EXPECT_EQ(ev.xmotion.y_root, m.rootY);
    }
    // Buttons do not move the pointer.
    EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTDOWN, 9, 9, 0)), 1);
    EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTUP, 9, 9, 0)), 1);
    EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_XDOWN, 0, 0, 2)), 1);
    EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_XUP, 0, 0, 2)), 1);
    // One wheel notch is 120, so 240 arrives as two clicks of button 4, each a press and a
    // release. The second extra button above arrives as button 9.
    EXPECT_EQ(w.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_WHEEL, 0, 0, 240)), 1);
    const std::pair<int, unsigned> buttons[] = {{ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 9},
                                                {ButtonRelease, 9}, {ButtonPress, 4}, {ButtonRelease, 4},
                                                {ButtonPress, 4}, {ButtonRelease, 4}};
    for (const auto& [type, button] : buttons) {
        ASSERT_TRUE(target.Next(ev));
        EXPECT_EQ(ev.type, type);
        EXPECT_EQ(ev.xbutton.button, button);
        EXPECT_EQ(ev.xbutton.x_root, 3839) << "the pointer stayed";
    }

    EXPECT_EQ(w.SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyDown, 0x25)), 1);
    EXPECT_EQ(w.SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyUp, 0x25)), 1);
    EXPECT_EQ(target.Presses(1), std::vector<KeySym>{XK_Left});

    EXPECT_EQ(w.SendInputEvent(new CKeyboardTextEvent(String(u"ab\U0001F600"))), 1);
    // The emoji takes two UTF-16 units but one key press. X names a Unicode character by
    // 0x01000000 plus its code point, here 0x01000000 + 0x1F600 = 0x0101F600.
    EXPECT_EQ(target.Presses(3), (std::vector<KeySym>{XK_a, XK_b, 0x0101F600}));
    // A high surrogate without its partner is no character: it is left out, and the text after it
    // is still typed.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(w.SendInputEvent(new CKeyboardTextEvent(String(lone))), 1);
    EXPECT_EQ(target.Presses(2), (std::vector<KeySym>{XK_a, XK_b}));

    // An unknown type is answered with 0 and raises nothing, unlike the null event below.
    EXPECT_EQ(w.SendInputEvent(new StrangeEvent()), 0);
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { w.SendInputEvent(nullptr); }),
              "Argument inputEvent is NULL");
}

}  // namespace
