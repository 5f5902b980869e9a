// display_peer from outside (built with the remote display library only): it serves the sharing side of remote control on
// a private Xvfb over TCP, carries clipboard texts both ways, and ends with 0
// on SIGTERM or when its input closes. Between two network namespaces joined
// like the cable, a viewer (CSimpleRemoteClient) in one namespace follows the
// screen, moves the pointer, exchanges the clipboard and plays the sound of
// display_peer in the other.
#ifdef HV_DISPLAY_PEER_PATH
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "ChildProcess.h"
#include "NetNamespace.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "PulseServer.h"
#include "ScopedEnv.h"
#include "Tone.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TempDir.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "XvfbServer.h"

// After the project's headers: the X headers define macros (None, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace RemoteDisplay;
using Base::SmartPtr;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 120000) {
    return e2etest::WaitUntil(condition, timeoutMs);
}

// display_peer with these environment entries ("NAME=value", through env),
// in a network namespace when one is named.
class DisplayPeer : public e2etest::ChildProcess {
public:
    DisplayPeer(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& netns = {})
        : ChildProcess(Command(args, env, netns)) {}
    // The port of the first line, "listening N"; 0 for another line.
    int Port() {
        const std::string line = ReadLine(30000);
        return line.rfind("listening ", 0) == 0 ? std::atoi(line.c_str() + 10) : 0;
    }

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                            const std::string& netns) {
        std::vector<std::string> all;
        if (!netns.empty()) all = {"ip", "netns", "exec", netns};
        all.emplace_back("env");
        all.insert(all.end(), env.begin(), env.end());
        all.emplace_back(HV_DISPLAY_PEER_PATH);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

SmartPtr<Base::ByteArray> Body(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return new Base::ByteArray(static_cast<uint64_t>(0));
    return new Base::ByteArray(bytes.data(), bytes.size());
}

const std::vector<uint8_t> kAllMonitors24At30 = {0x18, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0, 0, 0};

std::optional<std::string> ClipboardTextOf(const SmartPtr<Base::ByteArray>& reply) {
    if (!reply || reply->get_Length() < 4) return std::nullopt;
    SmartPtr<Base::MemoryStreamReadonly> s = new Base::MemoryStreamReadonly(reply);
    int32_t present = 0;
    Base::ReadPrimitive(s.Get(), present);
    if (!present) return std::nullopt;
    SmartPtr<CDisplayStateChanges> set = CDisplayStateChanges::Deserialize(s.Get());
    if (!set) return std::nullopt;
    for (int i = 0; i < set->get_DisplayChanges()->get_Count(); ++i) {
        auto* change = dynamic_cast<CClipboardChange*>(set->get_DisplayChanges()->get_Item(i).Get());
        if (change && change->get_Clipboard()) return change->get_Clipboard()->GetText().ToUtf8String();
    }
    return std::nullopt;
}

class Xvfb {
public:
    bool Start(uint32_t w, uint32_t h) {
        hvtest::XvfbServer::Options options;
        options.width = w;
        options.height = h;
        options.depth = 24;
        return m_server.Start(options);
    }
    const std::string& Name() const { return m_server.DisplayName(); }
    const std::string& error() const { return m_server.error(); }

private:
    hvtest::XvfbServer m_server;
};

// ---- display_peer over loopback ------------------------------------------------------------------------

TEST(DisplayPeer, ServesCarriesTheClipboardBothWaysAndEndsWithZero) {
    HV_REQUIRE_XVFB();
    struct Ending {
        const char* what;
        std::function<void(DisplayPeer&)> end;
    } endings[] = {{"SIGTERM", [](DisplayPeer& p) { p.Signal(SIGTERM); }},
                   {"end of input", [](DisplayPeer& p) { p.CloseInput(); }}};
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.Start(1280, 720)) << xvfb.error();
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        DisplayPeer peer({"--address", "127.0.0.1", "--port", "0"}, {"DISPLAY=" + xvfb.Name()});
        ASSERT_TRUE(peer.Started());
        const int port = peer.Port();
        ASSERT_GT(port, 0);
        SmartPtr<Transports::CTcpChannel> channel =
            new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        ASSERT_TRUE(channel->Start());
        ASSERT_TRUE(WaitFor([&] { return channel->IsConnected() != 0; }));

        SmartPtr<Base::ByteArray> reply;
        ASSERT_EQ(channel->MakeRemoteCall(u"GetHardwareDetails", Body({}), reply, 60000), 1);
        ASSERT_TRUE(reply && reply->get_Length() >= 8);
        EXPECT_EQ(std::vector<uint8_t>(reply->get_Data(), reply->get_Data() + 8),
                  (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}))
            << "present, one monitor";

        // A text put on the sharing side's clipboard comes with a change set:
        // the clipboard is looked at when more than 500 ms passed since the
        // last look, so the first set begun at least 501 ms after the text
        // was placed carries it, if none before did. Sets follow a full state.
        ASSERT_EQ(channel->MakeRemoteCall(u"GetDisplayState", Body(kAllMonitors24At30), reply, 60000), 1);
        ASSERT_TRUE(reply && reply->get_Length() > 4 && reply->get_Data()[0] == 1);
        ASSERT_TRUE(peer.WriteLine("clipboard-text hi"));
        ASSERT_EQ(peer.ReadLine(), "clipboard-set hi");
        const Clock::time_point placed = Clock::now();  // the text is on the clipboard by now
        std::optional<std::string> text;
        bool late = false;  // a set begun 501 ms or more after the placing came back
        while (!text && !late) {
            const Clock::time_point begun = Clock::now();
            ASSERT_EQ(channel->MakeRemoteCall(u"GetDisplayStateChanges", Body(kAllMonitors24At30), reply, 60000), 1);
            text = ClipboardTextOf(reply);
            if (!(reply && reply->get_Length() >= 4 && reply->get_Data()[0] == 1)) {
                // No set (the viewer would fetch a full state): not a look at the clipboard.
                ASSERT_EQ(channel->MakeRemoteCall(u"GetDisplayState", Body(kAllMonitors24At30), reply, 60000), 1);
                continue;
            }
            late = begun - placed >= std::chrono::milliseconds(501);
        }
        ASSERT_TRUE(text) << "the first change set begun 501 ms after the text was placed did not carry it";
        EXPECT_EQ(*text, "hi");

        SmartPtr<Base::MemoryStream> state = new Base::MemoryStream();
        CClipboardState(Base::String(u"back")).Serialize(state.Get());
        SmartPtr<Base::ByteArray> none;
        channel->MakeRemoteCall(u"SendClipboardState", state->ToArray(), none, 0);
        EXPECT_EQ(peer.ReadLine(), "clipboard-received 1 back");

        ending.end(peer);
        EXPECT_EQ(peer.WaitForExit(), 0);
        channel->Stop();
    }
}

TEST(DisplayPeer, BadArgumentsGiveUsageAndTwo) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--address", "127.0.0.1"},
                                                         {"--address", "localhost", "--port", "0"},
                                                         {"--address", "127.0.0.1", "--port", "70000"},
                                                         {"--address", "127.0.0.1", "--port", "12x"},
                                                         {"--address", "127.0.0.1", "--port"},
                                                         {"--colour", "red", "--address", "127.0.0.1", "--port", "0"}};
    for (const auto& args : cases) {
        DisplayPeer peer(args, {});
        ASSERT_TRUE(peer.Started());
        EXPECT_EQ(peer.ReadLine(), "") << ::testing::PrintToString(args);
        EXPECT_EQ(peer.WaitForExit(), 2) << ::testing::PrintToString(args);
    }
}

// ---- A viewer in another namespace ---------------------------------------------------------------------

class CountingUpdates : public CDisplayUpdateCallback {
public:
    int OnDisplayUpdate() override {
        ++calls;
        return 1;
    }
    std::atomic<int> calls{0};
};

// Whether the viewer's 24-bit picture is the screen, pixel for pixel.
bool SameAsScreen(Display* dpy, CDisplayState* state, std::string& why) {
    if (!state || state->get_MonitorStates()->get_Count() != 1) {
        why = "no state of one monitor";
        return false;
    }
    SmartPtr<CBitmapImage> image = state->get_MonitorStates()->get_Item(0)->get_Image();
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    if (!image || image->get_BitsPerPixel() != 24 || image->get_Width() != static_cast<uint32_t>(w) ||
        image->get_Height() != static_cast<uint32_t>(h)) {
        why = "the image is not a 24-bit image of the screen's size";
        return false;
    }
    XImage* grab = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!grab) {
        why = "XGetImage failed";
        return false;
    }
    int differ = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image->get_Bits()->get_Data() + y * image->get_Stride();
        for (int x = 0; x < w; ++x) {
            const unsigned long px = XGetPixel(grab, x, y);
            const uint8_t* p = row + x * 3;
            if (p[0] != (px & 0xFF) || p[1] != ((px >> 8) & 0xFF) || p[2] != ((px >> 16) & 0xFF)) ++differ;
        }
    }
    XDestroyImage(grab);
    why = std::to_string(differ) + " pixels differ";
    return differ == 0;
}

TEST(DisplayPeer, ViewerInTheOtherNamespaceFollowsTheScreenInputClipboardAndSound) {
    HV_REQUIRE_XVFB();
    HV_REQUIRE_NET_NAMESPACES();
    std::string why;
    if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << "no PulseAudio daemon can start here: " << why;

    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.Start(1280, 720)) << xvfb.error();
    hvtest::TempDir clientDir;
    hvtest::ScopedEnv cookie("PULSE_COOKIE", (clientDir.path() / "cookie").string());
    hvtest::PulseServer pulseA, pulseB;
    std::string error;
    ASSERT_TRUE(pulseA.Start(&error)) << error;
    ASSERT_TRUE(pulseB.Start(&error)) << error;
    // The viewer plays on the default server of this process: daemon B.
    hvtest::ScopedEnv pulseServer("PULSE_SERVER", pulseB.ServerString());

    // The sharing side in namespace A: X and sound through their filesystem sockets.
    DisplayPeer peer({"--address", "169.254.10.1", "--port", "0"},
                     {"DISPLAY=" + xvfb.Name(), "PULSE_SERVER=" + pulseA.ServerString(),
                      "PULSE_COOKIE=" + (clientDir.path() / "cookie").string()},
                     cable.a().name());
    ASSERT_TRUE(peer.Started());
    const int port = peer.Port();
    ASSERT_GT(port, 0) << "display_peer did not listen in namespace A";

    // The viewer in namespace B: the channel's threads and socket belong there.
    SmartPtr<Transports::CTcpChannel> channel =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"169.254.10.1", port);
    SmartPtr<CSimpleRemoteClient> remote = new CSimpleRemoteClient(12);
    ASSERT_EQ(remote->Initialize(channel.Get()), 1);
    bool started = false;
    ASSERT_TRUE(cable.b().Run([&] { started = channel->Start() != 0; }));
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return remote->IsConnected() != 0; })) << "the viewer did not reach namespace A";
    SmartPtr<CountingUpdates> updates = new CountingUpdates();
    ASSERT_EQ(remote->StartPollingForChanges(updates.Get()), 1);

    // 200 frames of random rectangles while the 12 threads poll.
    Display* dpy = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_TRUE(dpy);
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    uint32_t seed = 12345;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int frame = 0; frame < 200; ++frame) {
        for (int r = 0; r < 4; ++r) {
            XSetForeground(dpy, gc, next() & 0xFFFFFF);
            XFillRectangle(dpy, DefaultRootWindow(dpy), gc, static_cast<int>(next() % 1200), static_cast<int>(next() % 660),
                           1 + next() % 300, 1 + next() % 200);
        }
        XSync(dpy, False);
    }
    std::string differ;
    EXPECT_TRUE(WaitFor([&] { return SameAsScreen(dpy, remote->GetDisplayState().Get(), differ); }))
        << "the viewer's picture is not the screen: " << differ;
    EXPECT_GT(updates->calls.load(), 0);

    // Input: the pointer goes where the viewer says.
    EXPECT_EQ(remote->SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, 100, 50, 0)), 1);
    int px = -1, py = -1;
    EXPECT_TRUE(WaitFor([&] {
        Window r, c;
        int wx, wy;
        unsigned mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &px, &py, &wx, &wy, &mask);
        return px == 100 && py == 50;
    })) << "pointer at " << px << ", " << py;
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);

    // Clipboard both ways.
    ASSERT_TRUE(peer.WriteLine("clipboard-text hi"));
    EXPECT_EQ(peer.ReadLine(120000), "clipboard-set hi");
    std::string received;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> shown = remote->GetDisplayState();
        SmartPtr<CClipboardState> clip = shown ? shown->get_Clipboard() : nullptr;
        if (clip) received = clip->GetText().ToUtf8String();
        return received == "hi";
    })) << "the viewer's state got \"" << received << "\"";
    EXPECT_EQ(remote->SendClipboardState(new CClipboardState(Base::String(u"back"))), 1);
    EXPECT_EQ(peer.ReadLine(120000), "clipboard-received 1 back");

    // Sound: a 1 kHz tone played into daemon A arrives on daemon B's sink.
    Os::AudioConnectOptions optionsA, optionsB;
    optionsA.server = pulseA.ServerString();
    optionsB.server = pulseB.ServerString();
    optionsA.timeout = optionsB.timeout = std::chrono::seconds(10);
    SmartPtr<IAudioSystem> systemA = CreatePulseAudioSystem(optionsA);
    SmartPtr<IAudioSystem> systemB = CreatePulseAudioSystem(optionsB);
    SmartPtr<CLoopbackAudioDevice> recorder = new CLoopbackAudioDevice(systemB);
    ASSERT_EQ(recorder->Start(), 1);
    std::atomic<bool> stop{false};
    std::thread player([&] {
        Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 48000, 16);
        SmartPtr<COutputAudioDevice> output = new COutputAudioDevice(systemA);
        if (output->Initialize(pcm) != 1) return;
        hvtest::PlaySineUntil(stop, 1000, 48000, 2, [&](const std::vector<uint8_t>& chunk) {
            return output->WriteAudioBuffer(new CAudioBuffer(pcm, 0, Body(chunk), 0, 0)) == 1;
        });
        output->Stop();
    });
    SmartPtr<CAudioClient> audio = remote->GetAudioClient();
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->StartReceiving(nullptr), 1);
    // The monitor of B's sink: skip what came before the tone reached it,
    // then half a second of it.
    std::vector<float> left;
    int audible = 0;
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (left.size() < 24000 && Clock::now() < bound) {
        SmartPtr<CAudioBuffer> b = recorder->ReadAudioBuffer();
        if (!b || (b->get_Flags() & Win32::AUDCLNT_BUFFERFLAGS_SILENT) || !b->get_Data() ||
            b->get_Data()->get_Length() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const std::vector<float> chunk = hvtest::FirstChannelF32(b->get_Data()->get_Data(), b->get_Data()->get_Length(), 2);
        if (hvtest::Rms(chunk) < 0.05) continue;  // silence or the tone's first edge
        if (++audible <= 2) continue;
        left.insert(left.end(), chunk.begin(), chunk.end());
    }
    audio->StopReceiving();
    stop = true;
    player.join();
    recorder->Stop();
    ASSERT_GE(left.size(), 24000u) << "the tone did not reach daemon B; A:\n" << pulseA.Log() << "\nB:\n" << pulseB.Log();
    // Under load the live path skips late blocks; most windows still hold 1 kHz.
    EXPECT_TRUE(hvtest::CarriesTone(left, 48000, 1000.0, 20.0, 8));
    EXPECT_GT(hvtest::Rms(left), 0.1);

    EXPECT_EQ(remote->Close(), 1);
    EXPECT_EQ(remote->IsPolling(), 0) << "Close ends polling";
    peer.Signal(SIGTERM);
    EXPECT_EQ(peer.WaitForExit(), 0);
}

}  // namespace
#endif  // HV_DISPLAY_PEER_PATH
