/*
 * Runs the sharing, window and audio servers over TCP channels on the loopback address and checks
 * their replies, in places byte by byte, against X servers and a PulseAudio sink set up for the
 * tests. Link joins a serving and a calling channel; procedures must be registered on the serving
 * one before either starts. Requests are little-endian 32-bit fields, and the display and
 * audio-buffer replies begin with a 32-bit present flag that is 0 when there is nothing to give.
 * The fixtures put a server on top of a Link, and the tests of a server's life use promises to
 * park a call or a destructor at a known point.
 */
#include "RemoteDisplay/Sharing/RemoteServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "DisplayTestUtil.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "PairChannel.h"
#include "PulseTest.h"
#include "ScopedEnv.h"
#include "Tone.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Sharing/DesktopDuplication.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/GDIDisplayWindow.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Tcp/TcpChannel.h"

// After the system headers: the X headers define macros (None, DestroyAll).
#include "ScreenTestSupport.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

// Gives a loopback port chosen by the kernel: sin_port stays 0 from the initializer, bind picks a
// port, and getsockname tells which. The socket is closed again so that the serving channel can
// bind the port itself. The result is 0 if bind or getsockname fails.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

SmartPtr<Base::ByteArray> Body(const std::vector<uint8_t>& bytes) {
    SmartPtr<Base::ByteArray> b = new Base::ByteArray(bytes.size() ? bytes.size() : 0);
    // An empty body becomes an array of length 0, not null. The copy is skipped then, because
    // data() of an empty vector may be a null pointer.
    if (!bytes.empty()) std::memcpy(b->get_Data(), bytes.data(), bytes.size());
    return b;
}

// Lays the values out low byte first by shifting, whatever the host's own byte order. 30 becomes
// 1E 00 00 00, and a display request of three fields makes 12 bytes.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Both ends of one TCP connection in one process. The tests call through m_client, and the
// procedures run behind m_server.
class Link {
public:
    // Initialize registers the server's procedures, so it runs as the setup step, before the
    // channels start. Its success value is exactly 1. A null server gives a bare connection.
    bool Connect(CSimpleRemoteServer* server, SmartPtr<IClipboard> clipboard) {
        return Open([&](Transports::CTcpChannel* channel) {
            return !server || server->Initialize(channel, nullptr, clipboard) == 1;
        });
    }
    // setup registers the procedures on the serving channel before both start.
    bool Open(const std::function<bool(Transports::CTcpChannel*)>& setup) {
        const int port = FreePort();
        // The argument order tells the two ends apart: port before address makes the serving end,
        // address before port the calling one.
        m_server = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        if (!setup(m_server.Get())) return false;
        if (!m_server->Start() || !m_client->Start()) return false;
        // A successful Start does not yet mean a connection. Both ends are polled until each
        // reports status 1, for at most 20 seconds, so that the first call of a test does not meet
        // a half-open link.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(m_client->GetStatus() == 1 && m_server->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The calling end stops before the serving one. Either pointer is null if Open was never
    // called, hence the checks.
    ~Link() {
        if (m_client) m_client->Stop();
        if (m_server) m_server->Stop();
    }
    // 1 with the reply, 0 for a failed or empty reply.
    int Call(const char16_t* name, const std::vector<uint8_t>& body, std::vector<uint8_t>& reply,
             uint32_t timeoutMs = 60000) {
        SmartPtr<Base::ByteArray> out;
        const int ok = m_client->MakeRemoteCall(name, Body(body), out, timeoutMs);
        // Cleared before it is filled, so a failed call leaves an empty reply and not the bytes of
        // the previous one. The tests reuse one vector for many calls and rely on this.
        reply.clear();
        if (ok && out) reply.assign(out->get_Data(), out->get_Data() + out->get_Length());
        return ok;
    }
    SmartPtr<Transports::CTcpChannel> m_server, m_client;
};

// Copies the bytes because the offset need not be aligned. A reply too short for the field gives
// 0, the same value as a present flag of 0, so a test that must tell the two apart also checks the
// size.
int32_t I32(const std::vector<uint8_t>& r, size_t at = 0) {
    int32_t v = 0;
    if (r.size() >= at + 4) std::memcpy(&v, r.data() + at, 4);
    return v;
}

class SharingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_xvfb = screentest::StartXvfb(1280, 720, 24);
        ASSERT_TRUE(m_xvfb);
        m_env.displayName = m_xvfb->DisplayName();
        // The environment is complete before the server is built from it. After that the order is
        // Connect, which registers the procedures and brings up the link, and then Start.
        m_server = new CSimpleRemoteServer(m_env);
        m_clipboard = new CMemoryClipboard();
        ASSERT_TRUE(m_link.Connect(m_server.Get(), m_clipboard.Get()));
        m_server->Start(CCommonDisplayWindow::ClipboardExchange);
    }
    void TearDown() override {
        // TearDown also runs when SetUp ended early, and m_server is null then.
        if (m_server) m_server->Shutdown();
    }
    std::unique_ptr<hvtest::XvfbServer> m_xvfb;
    DisplayWindowEnvironment m_env;
    SmartPtr<CSimpleRemoteServer> m_server;
    SmartPtr<CMemoryClipboard> m_clipboard;
    // Declared last and so destroyed first: the channels stop before the clipboard, the server and
    // the X server go away.
    Link m_link;
};

TEST_F(SharingServerTest, ProceduresAnswerAsTheWireSays) {
    SmartPtr<CWindowServer> ws = m_server->get_WindowServer();
    // One row per procedure, in the order of registration. The first three answer, the last three
    // do not. A queue of -1 stands for the configured input queue, which input events and the
    // clipboard state share, so they stay in order among themselves.
    struct Row {
        int sends, queue;
    } rows[] = {{1, 0}, {1, 0}, {1, 0}, {0, -1}, {0, -1}, {0, 0}};
    auto config = CRemoteDisplayGlobalConfig::GetInstance();
    for (int i = 0; i < 6; ++i) {
        SmartPtr<Transports::CChannelCallback> cb = ws->GetCallback(i);
        ASSERT_TRUE(cb);
        EXPECT_EQ(cb->SendsReply(), rows[i].sends) << i;
        EXPECT_EQ(cb->GetQueueIndex(), rows[i].queue < 0 ? static_cast<int>(config->InputQueueIndex.load()) : 0) << i;
    }

    std::vector<uint8_t> reply;
    ASSERT_EQ(m_link.Call(u"GetHardwareDetails", {}, reply), 1);
    EXPECT_EQ(I32(reply), 1);
    EXPECT_EQ(I32(reply, 4), 1) << "one monitor";
    // A request has three 32-bit fields, 12 bytes. Two of them are too few, and the call fails
    // outright instead of answering with present 0.
    EXPECT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0}), reply), 0) << "8 bytes";
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0xFFFFFFFF, 30}), reply), 1);
    EXPECT_EQ(I32(reply), 1);
    screentest::Client draw(m_xvfb->DisplayName());
    draw.Fill(10, 10, 50, 50, 0xFF00FF);
    bool found = false;
    // The drawing reaches the server through the X server in its own time, so sets without changes
    // are normal at first. Every reply on the way must still be present.
    for (int i = 0; i < 200 && !found; ++i) {
        ASSERT_EQ(m_link.Call(u"GetDisplayStateChanges", U32s({24, 0xFFFFFFFF, 30}), reply), 1);
        ASSERT_EQ(I32(reply), 1);
        // The first 4 bytes are the present flag; the serialized set begins after them.
        SmartPtr<CDisplayStateChanges> set =
            CDisplayStateChanges::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
        ASSERT_TRUE(set);
        found = set->get_MonitorChanges()->get_Count() > 0;
    }
    EXPECT_TRUE(found);

    // Reply streams grow to the largest reply; the two procedures apart.
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({32, 0, 0}), reply), 1);
    // 1280 x 720 x 4 is 3686400 bytes of pixels, and the full state carries them all. The changes
    // were asked for at 24 bits, where even the whole screen has only 2764800, so their mark stays
    // below unless the two procedures share one.
    EXPECT_GE(ws->get_DisplayStateCallback()->get_LargestReply(), 3686400u);
    EXPECT_LT(ws->get_DisplayStateChangesCallback()->get_LargestReply(), 3686400u);

    // Input: type 4 nothing; a move reaches the pointer.
    SmartPtr<Base::ByteArray> none;
    // A timeout of 0 goes with the procedures that send no reply. Whether the call worked can only
    // be seen from its effect.
    m_link.m_client->MakeRemoteCall(u"SendInputEvent", Body(U32s({4, 1, 2, 3})), none, 0);
    std::vector<uint8_t> move = U32s({1, MOUSEEVENTF_MOVE, 100, 50, 0});
    m_link.m_client->MakeRemoteCall(u"SendInputEvent", Body(move), none, 0);
    int x = -1, y = -1;
    // With no reply to wait for, the pointer itself is polled, over the drawing client's
    // connection. The pauses add up to about 10 seconds at most.
    for (int i = 0; i < 2000 && !(x == 100 && y == 50); ++i) {
        Window r, c;
        int wx, wy;
        unsigned mask;
        XQueryPointer(draw.dpy(), draw.root(), &r, &c, &x, &y, &wx, &wy, &mask);
        if (!(x == 100 && y == 50)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);

    // The clipboard is opened by one owner at a time, and a state that finds
    // it open is not placed: the clipboard is read only once the server's
    // write has begun (its sequence number moved), never in its way.
    const uint32_t sequence = m_clipboard->GetSequenceNumber();
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    CClipboardState(Base::String(u"over the wire")).Serialize(s.Get());
    m_link.m_client->MakeRemoteCall(u"SendClipboardState", s->ToArray(), none, 0);
    bool placed = false;
    for (int i = 0; i < 2000 && !placed; ++i) {
        SmartPtr<CClipboardState> now =
            m_clipboard->GetSequenceNumber() != sequence ? CClipboardState::FromSystemClipboard(m_clipboard.Get()) : nullptr;
        // now is null until the sequence number has moved, so it is checked before its text is
        // read.
        placed = now && now->GetText() == Base::String(u"over the wire");
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(placed);
    // The short timeout bounds the wait for a reply that does not come; the default would allow a
    // full minute.
    EXPECT_EQ(m_link.Call(u"CloseApplication", {}, reply, 1000), 0) << "no reply";
}

TEST_F(SharingServerTest, CallsDuringAndAfterShutdownAnswerAtOnce) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> answered{0};  // threads with at least one answer
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread counts itself once, after its first call has returned, whatever that
            // call gave. A count of 8 therefore means that all threads are in their calling loop.
            for (bool first = true; !stop; first = false) {
                std::vector<uint8_t> reply;
                // A reply of present 0 is right once the shutdown has begun, so the flag is not
                // looked at here. Only a failed call or a reply too short for the flag counts as
                // bad.
                if (m_link.Call(u"GetDisplayState", U32s({24, 0, 0}), reply) != 1 || reply.size() < 4) ++bad;
                if (first) ++answered;
            }
        });
    // The shutdown comes while every thread is calling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered.load() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answered.load(), 8);
    EXPECT_EQ(m_server->Shutdown(), 1);
    std::vector<uint8_t> reply;
    // Shutdown leaves the procedures registered. They go on answering, each with the 4-byte
    // present 0, so a caller does not have to wait for its timeout.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0, 0}), reply), 1);
        EXPECT_EQ(reply, U32s({0}));
        ASSERT_EQ(m_link.Call(u"GetHardwareDetails", {}, reply), 1);
        EXPECT_EQ(reply, U32s({0}));
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // The server has been shut down already. Clearing the pointer keeps TearDown from doing it a
    // second time.
    m_server = nullptr;
}

TEST(SharingServer, DisplayWindowChoice) {
    HV_REQUIRE_XVFB();
    auto plain = screentest::StartXvfb(320, 240, 24);
    // This X server runs without the DAMAGE extension, which rules out duplication whatever the
    // version facts say.
    auto noDamage = screentest::StartXvfb(320, 240, 24, {"-extension", "DAMAGE"});
    ASSERT_TRUE(plain && noDamage);
    // Version 6.1 lies below 6.2, the number of Windows 8. Only the version differs between the
    // first two rows, and only the display between the last two.
    Platform::OSVersionFacts older;
    older.valid = 1;
    older.majorVersion = 6;
    older.minorVersion = 1;
    older.buildNumber = 7601;
    older.platformId = 2;
    older.productType = 1;
    const Platform::OSVersionFacts newer = Platform::COSVersion::QueryRunningSystem();
    struct Case {
        const char* what;
        std::string display;
        const Platform::OSVersionFacts* facts;
        bool duplication;
    } cases[] = {{"older release", plain->DisplayName(), &older, false},
                 {"this system", plain->DisplayName(), &newer, true},
                 {"no DAMAGE", noDamage->DisplayName(), &newer, false}};
    for (const Case& c : cases) {
        DisplayWindowEnvironment env;
        env.displayName = c.display;
        env.version = c.facts;
        SmartPtr<CWindowServer> ws = new CWindowServer(env);
        ASSERT_EQ(ws->CreateDisplayWindow(), 1);
        // Both casts are tested, so the window has to be of the expected kind and must not be of
        // the other one.
        EXPECT_EQ(dynamic_cast<CWin8DisplayWindow*>(ws->GetDisplayWindow().Get()) != nullptr, c.duplication) << c.what;
        EXPECT_EQ(dynamic_cast<CGDIDisplayWindow*>(ws->GetDisplayWindow().Get()) != nullptr, !c.duplication) << c.what;
    }
    // Without CreateDisplayWindow there is no window to hand a sync engine to, so the setter
    // reports 0. A sharing server that was never initialized reports 0 from Shutdown in the same
    // way.
    SmartPtr<CWindowServer> bare = new CWindowServer();
    EXPECT_FALSE(bare->GetDisplayWindow());
    EXPECT_EQ(bare->SetSyncEngine(nullptr), 0);
    SmartPtr<CSimpleRemoteServer> empty = new CSimpleRemoteServer();
    EXPECT_EQ(empty->Shutdown(), 0);
}

// ---- Exact replies ------------------------------------------------------------------------------------

const std::vector<uint8_t> kAllMonitors24At30 = {0x18, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0, 0, 0};

TEST(SharingServerWire, WithoutADisplayWindowEveryDisplayProcedureAnswersPresentZero) {
    SmartPtr<CWindowServer> ws = new CWindowServer();
    Link link;
    ASSERT_TRUE(link.Open([&](Transports::CTcpChannel* channel) { return ws->UseChannel(channel) == 1; }));
    EXPECT_EQ(ws->get_DisplayStateCallback()->get_NextReplySize(), 0x100000u);
    EXPECT_EQ(ws->get_DisplayStateChangesCallback()->get_NextReplySize(), 0x100000u);
    // Bodies longer than needed are accepted: GetHardwareDetails does not care about its three
    // bytes, and the fourth field of the last row is ignored.
    struct Case {
        const char16_t* name;
        std::vector<uint8_t> body;
    } cases[] = {{u"GetHardwareDetails", {}},
                 {u"GetHardwareDetails", {1, 2, 3}},
                 {u"GetDisplayState", kAllMonitors24At30},
                 {u"GetDisplayStateChanges", kAllMonitors24At30},
                 {u"GetDisplayState", U32s({32, 0, 0, 99})}};
    for (const Case& c : cases) {
        std::vector<uint8_t> reply;
        ASSERT_EQ(link.Call(c.name, c.body, reply), 1) << Base::String(c.name).ToUtf8String();
        EXPECT_EQ(reply, (std::vector<uint8_t>{0, 0, 0, 0})) << Base::String(c.name).ToUtf8String();
    }
    std::vector<uint8_t> reply;
    // Too short a request is told apart from having nothing to show. It makes the call itself
    // fail, where the rows above succeed with present 0.
    EXPECT_EQ(link.Call(u"GetDisplayStateChanges", U32s({24, 0}), reply), 0) << "a request shorter than its fields";
    EXPECT_EQ(link.Call(u"GetDisplayState", {}, reply), 0);
}

// The sharing server registers its nine procedures, the window server's six
// and then the audio server's three, each in its order; a second UseChannel
// registers the six again, and ReleaseChannel takes back the window server's.
TEST(SharingServerWire, TheNineProceduresAreRegisteredInTheirOrder) {
    HV_REQUIRE_XVFB();
    auto xvfb = screentest::StartXvfb(320, 240, 24);
    ASSERT_TRUE(xvfb);
    DisplayWindowEnvironment env;
    env.displayName = xvfb->DisplayName();
    const std::vector<std::u16string> window = {u"GetHardwareDetails", u"GetDisplayState",   u"GetDisplayStateChanges",
                                                u"SendInputEvent",     u"SendClipboardState", u"CloseApplication"};
    const std::vector<std::u16string> audio = {u"ReadAudioBuffer", u"ControlAudioSession", u"GetLoopbackSampleRate"};
    // These linked channels stand in for a Link because they record registrations. RegisterOrder
    // is the history, repeats included, while Registered is the set in force now.
    hvtest::LinkedChannels link;
    SmartPtr<CSimpleRemoteServer> server = new CSimpleRemoteServer(env);
    ASSERT_EQ(server->Initialize(link.server.Get(), nullptr, nullptr), 1);
    std::vector<std::u16string> nine = window;
    nine.insert(nine.end(), audio.begin(), audio.end());
    EXPECT_EQ(link.server->RegisterOrder(), nine);

    SmartPtr<CWindowServer> ws = server->get_WindowServer();
    // Holding the old object keeps its address in use. Were it freed, a new one could land at the
    // same address and the comparison below would fail for no reason.
    SmartPtr<Transports::CChannelCallback> before = ws->GetCallback(0);
    ASSERT_EQ(ws->UseChannel(link.server.Get()), 1);
    std::vector<std::u16string> again = nine;
    again.insert(again.end(), window.begin(), window.end());
    EXPECT_EQ(link.server->RegisterOrder(), again);
    EXPECT_NE(ws->GetCallback(0).Get(), before.Get()) << "new procedure objects replace the old";
    ws->ReleaseChannel();
    // The window server's six names are gone although they were registered twice, and the three
    // audio names stay, since they belong to another server on the same channel.
    EXPECT_EQ(link.server->Registered(), std::set<std::u16string>(audio.begin(), audio.end()));
    server->Shutdown();
}

TEST_F(SharingServerTest, ReplyStreamsStartAtTheLargestReplyOfTheirProcedure) {
    SmartPtr<CWindowServer> ws = m_server->get_WindowServer();
    // Both procedures are held through their common base, which keeps the sizes. Each object has
    // its own, and the checks below move one at a time to show it.
    SmartPtr<CWindowServer::CDisplayCallback> full = ws->get_DisplayStateCallback().Get();
    SmartPtr<CWindowServer::CDisplayCallback> changes = ws->get_DisplayStateChangesCallback().Get();
    EXPECT_EQ(full->get_LargestReply(), 0u);
    EXPECT_EQ(full->get_NextReplySize(), 0x100000u) << "1 MiB before the first reply";
    EXPECT_EQ(changes->get_NextReplySize(), 0x100000u);

    std::vector<uint8_t> reply;
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({32, 0xFFFFFFFF, 0}), reply), 1);
    ASSERT_EQ(I32(reply), 1);
    SmartPtr<CDisplayState> state = CDisplayState::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->get_MonitorStates()->get_Count(), 1u);
    SmartPtr<CBitmapImage> image = state->get_MonitorStates()->get_Item(0)->get_Image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_BitsPerPixel(), 32u);
    EXPECT_EQ(image->get_Bits()->get_Length(), 3686400u) << "1280 x 720 x 4";
    const uint64_t fullSize = reply.size();
    EXPECT_GT(fullSize, 4u + 3686400u) << "present flag, header, pixels";
    EXPECT_EQ(full->get_LargestReply(), fullSize);
    EXPECT_EQ(full->get_NextReplySize(), fullSize) << "the next stream starts at the full state's size";
    EXPECT_EQ(changes->get_NextReplySize(), 0x100000u) << "the other procedure keeps its own size";

    // The changes' first reply replaces the 1 MiB start, even where it is smaller. From then on
    // the largest reply of that procedure decides.
    ASSERT_EQ(m_link.Call(u"GetDisplayStateChanges", U32s({32, 0xFFFFFFFF, 30}), reply), 1);
    ASSERT_EQ(I32(reply), 1);
    EXPECT_EQ(changes->get_LargestReply(), reply.size());
    EXPECT_EQ(changes->get_NextReplySize(), reply.size());
    EXPECT_EQ(full->get_NextReplySize(), fullSize);
    // A smaller full state leaves the size where it was.
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({16, 0xFFFFFFFF, 0}), reply), 1);
    EXPECT_LT(reply.size(), fullSize);
    EXPECT_EQ(full->get_NextReplySize(), fullSize);
    // The stream's room is a block of the pool, at least that size.
    Transports::CCallbackParams params(Body(U32s({32, 0xFFFFFFFF, 0})), new Base::ByteArray(uint64_t{0}));
    // Invoked directly and not over the link, because pooling and capacity belong to the output
    // array on the serving side. A caller at the other end gets only the bytes.
    full->Invoke(params);
    ASSERT_TRUE(params.m_Output);
    EXPECT_GT(params.m_Output->get_Length(), 3686400u);
    EXPECT_TRUE(params.m_Output->IsPooled());
    EXPECT_GE(params.m_Output->get_Capacity(), fullSize);
}

TEST_F(SharingServerTest, TheTwelveByteRequestAnswersAStateThenTheRectangleDrawnSince) {
    std::vector<uint8_t> reply;
    ASSERT_EQ(m_link.Call(u"GetDisplayState", kAllMonitors24At30, reply), 1);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    // This state is the base on which the change sets build. It is carried along through the loop
    // and changed in place.
    SmartPtr<CDisplayState> state = CDisplayState::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
    ASSERT_TRUE(state);
    screentest::Client draw(m_xvfb->DisplayName());
    ASSERT_TRUE(draw.ok());
    draw.Fill(200, 100, 64, 32, 0x3366CC);
    // The set that holds the rectangle: every record inside it is the drawn colour.
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        ASSERT_EQ(m_link.Call(u"GetDisplayStateChanges", kAllMonitors24At30, reply), 1);
        ASSERT_GE(reply.size(), 4u);
        ASSERT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
        SmartPtr<CDisplayStateChanges> set =
            CDisplayStateChanges::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
        ASSERT_TRUE(set);
        // An empty set has nothing to apply and is passed over before the base check.
        if (set->IsEmpty()) continue;
        // A set fits only the state it was made against. Every set with content is therefore
        // applied in the order received, also one that does not hold the rectangle yet.
        EXPECT_EQ(set->get_BaseStateId(), state->get_StateId());
        ASSERT_EQ(set->Apply(state), 1);
        SmartPtr<CBitmapImage> image = state->get_MonitorStates()->get_Item(0)->get_Image();
        auto pixel = [&](uint32_t x, uint32_t y) {
            // Rows are a stride apart and a pixel takes 3 bytes, low byte first, so 0x3366CC lies
            // in memory as CC 66 33.
            const uint8_t* p = image->get_Bits()->get_Data() + y * image->get_Stride() + x * 3;
            return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        };
        // The fill covers x from 200 to 200 + 64 - 1 = 263 and y from 100 to 100 + 32 - 1 = 131.
        // Its first and last pixels must have the colour, and (264, 132), just past the corner,
        // must not.
        found = pixel(200, 100) == 0x3366CC && pixel(263, 131) == 0x3366CC && pixel(264, 132) != 0x3366CC;
    }
    EXPECT_TRUE(found) << "no change set carried the rectangle";
}

// 12 callers poll the change procedure over one channel while a client fills
// the whole screen with a new colour per frame: no image of any reply holds
// pixels of two captures.
TEST_F(SharingServerTest, TwelveCallersSeeSingleColourImages) {
    auto config = CRemoteDisplayGlobalConfig::GetInstance();
    const uint32_t diff = config->DiffEnabled.load();
    config->DiffEnabled = 0;  // bitmap records (as the application runs)
    // The configuration is one object for the whole process. The destructor puts the old value
    // back on every way out, also when an ASSERT returns early, so later tests do not run with the
    // setting changed.
    struct Restore {
        std::atomic<uint32_t>& v;
        uint32_t old;
        ~Restore() { v = old; }
    } restore{config->DiffEnabled, diff};

    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        screentest::Client draw(m_xvfb->DisplayName());
        if (!draw.ok()) return;
        // The factor is odd, so its products modulo 2 to the 24th do not repeat for 16777216
        // frames: 1 gives 3B1F5D, 2 gives 763EBA. Two neighbouring frames always differ in colour,
        // and a mix of them cannot pass as one.
        for (uint32_t k = 1; !stop; ++k) draw.Fill(0, 0, 1280, 720, (k * 0x3B1F5Du) & 0xFFFFFF);
    });
    std::vector<uint8_t> first;
    // A full state comes first, so that the callers' change requests have something to be measured
    // against.
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0xFFFFFFFF, 0}), first), 1);
    ASSERT_EQ(I32(first), 1);
    std::atomic<int> images{0}, mixed{0}, failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 12; ++t)
        callers.emplace_back([&] {
            int seen = 0;
            // A caller is done after a reply that brings it to three images, or after 60 polls.
            // The lower bound of 12 images in all keeps the test from passing with nothing
            // examined.
            for (int poll = 0; poll < 60 && seen < 3; ++poll) {
                std::vector<uint8_t> reply;
                if (m_link.Call(u"GetDisplayStateChanges", U32s({24, 0xFFFFFFFF, 0}), reply) != 1 || reply.size() < 4) {
                    ++failed;
                    return;
                }
                if (I32(reply) == 0) {  // no state to change (a layout change): a full one, as a viewer does
                    if (m_link.Call(u"GetDisplayState", U32s({24, 0xFFFFFFFF, 0}), reply) != 1 || I32(reply) != 1) ++failed;
                    continue;
                }
                SmartPtr<CDisplayStateChanges> set =
                    CDisplayStateChanges::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
                if (!set) {
                    ++failed;
                    return;
                }
                for (int m = 0; m < set->get_MonitorChanges()->get_Count(); ++m) {
                    SmartPtr<MonitorStateChangeList> records = set->get_MonitorChanges()->get_Item(m)->get_Changes();
                    for (int r = 0; r < records->get_Count(); ++r) {
                        auto* bitmap = dynamic_cast<CBitmapRectChange*>(records->get_Item(r).Get());
                        // Other kinds of change records carry no bitmap to examine and are
                        // skipped.
                        if (!bitmap) continue;
                        SmartPtr<CBitmapImage> image = bitmap->get_Image();
                        const uint8_t* bits = image->get_Bits()->get_Data();
                        bool single = true;
                        // Every pixel is compared with the image's first one, 3 bytes at a time.
                        // Bytes between the end of a row's pixels and the next stride are not
                        // looked at.
                        for (uint32_t y = 0; y < image->get_Height() && single; ++y) {
                            const uint8_t* row = bits + y * image->get_Stride();
                            for (uint32_t x = 0; x < image->get_Width() && single; ++x)
                                single = std::memcmp(row + x * 3, bits, 3) == 0;
                        }
                        ++images;
                        ++seen;
                        if (!single) ++mixed;
                    }
                }
            }
        });
    for (auto& c : callers) c.join();
    // The drawer stops only after the callers have finished. Without new frames they would run out
    // of changes to receive.
    stop = true;
    drawer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(images.load(), 12);
    EXPECT_EQ(mixed.load(), 0) << "of " << images.load() << " images";
}

// ---- Life of the servers ------------------------------------------------------------------------------

// A window server that reports its destruction and can hold it at its start
// (the count is 0 then, the link not yet cut).
class WatchedWindowServer : public CWindowServer {
public:
    explicit WatchedWindowServer(const DisplayWindowEnvironment& env) : CWindowServer(env) {}
    // A derived destructor's body runs before its base's, so while this one waits the
    // CWindowServer part is still whole. An empty hold means no waiting, and the flag is set only
    // after it.
    ~WatchedWindowServer() override {
        dying.set_value();
        if (hold.valid()) hold.wait();
        if (destroyed) *destroyed = true;
    }
    std::promise<void> dying;
    std::shared_future<void> hold;
    // A plain pointer to a flag in the test, which has to outlive the server. Null means that
    // nobody asks.
    std::atomic<bool>* destroyed = nullptr;
};

// Reports that the call has arrived and then parks it until the test lets go. A promise can be set
// only once, so one object serves one call. release must be assigned before the callback is handed
// out, since waiting on an empty future is undefined.
class SignalledCallback : public Base::CCallback {
public:
    void Invoke() override {
        entered.set_value();
        release.wait();
    }
    std::promise<void> entered;
    std::shared_future<void> release;
};

TEST(SharingServerLife, ACallInFlightKeepsItsServerUntilItEnds) {
    HV_REQUIRE_XVFB();
    auto xvfb = screentest::StartXvfb(320, 240, 24);
    ASSERT_TRUE(xvfb);
    DisplayWindowEnvironment env;
    env.displayName = xvfb->DisplayName();
    std::atomic<bool> destroyed{false};
    SmartPtr<WatchedWindowServer> ws = new WatchedWindowServer(env);
    ws->destroyed = &destroyed;
    ASSERT_EQ(ws->CreateDisplayWindow(), 1);
    std::promise<void> release;
    SmartPtr<SignalledCallback> close = new SignalledCallback();
    close->release = release.get_future().share();
    // The future is taken before the call can arrive, and the wait on it below proves that the
    // procedure is inside Invoke.
    std::future<void> entered = close->entered.get_future();
    ws->SetCloseApplicationCallback(close.Get());
    Link link;
    ASSERT_TRUE(link.Open([&](Transports::CTcpChannel* channel) { return ws->UseChannel(channel) == 1; }));

    SmartPtr<Base::ByteArray> none;
    link.m_client->MakeRemoteCall(u"CloseApplication", Body({}), none, 0);
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // From here only the running call can hold the server. The registered procedures must not, or
    // the wait for its destruction would run out.
    ws = nullptr;  // the test's reference, without Shutdown
    EXPECT_FALSE(destroyed.load()) << "the running call holds the server";
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The last reference now goes on the thread that served the call, some time after Invoke
    // returns, so the flag is polled.
    while (!destroyed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(destroyed.load()) << "the call's end released the server";
}

// The last reference goes without Shutdown while calls arrive: a call that
// comes once the destruction has begun is refused (present 0) and never
// revives the server (which AddressSanitizer would report as a double free).
TEST(SharingServerLife, ACallRacingTheLastReleaseIsRefused) {
    HV_REQUIRE_XVFB();
    auto xvfb = screentest::StartXvfb(320, 240, 24);
    ASSERT_TRUE(xvfb);
    DisplayWindowEnvironment env;
    env.displayName = xvfb->DisplayName();
    SmartPtr<WatchedWindowServer> ws = new WatchedWindowServer(env);
    ASSERT_EQ(ws->CreateDisplayWindow(), 1);
    std::promise<void> hold;
    // Set before the last reference goes, so the destructor finds a valid future to wait on.
    ws->hold = hold.get_future().share();
    std::future<void> dying = ws->dying.get_future();
    Link link;
    ASSERT_TRUE(link.Open([&](Transports::CTcpChannel* channel) { return ws->UseChannel(channel) == 1; }));
    std::vector<uint8_t> reply;
    ASSERT_EQ(link.Call(u"GetHardwareDetails", {}, reply), 1);
    ASSERT_EQ(I32(reply), 1) << "served while alive";

    // The destructor waits for hold, which only this test sets. Releasing on the test's own thread
    // would block it for good, so another thread does it.
    std::thread last([&] { ws = nullptr; });
    ASSERT_EQ(dying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // One body serves all three names, since GetHardwareDetails ignores what it is sent. The
    // reference count is already 0 here and the channel still reaches the procedures.
    for (const char16_t* name : {u"GetHardwareDetails", u"GetDisplayState", u"GetDisplayStateChanges"}) {
        ASSERT_EQ(link.Call(name, kAllMonitors24At30, reply), 1);
        EXPECT_EQ(reply, (std::vector<uint8_t>{0, 0, 0, 0})) << Base::String(name).ToUtf8String();
    }
    // Lets the destructor go on. The join then guarantees that the base part is gone too before
    // the last call is made.
    hold.set_value();
    last.join();
    // Gone: the procedures are unregistered, a call gets no answer.
    EXPECT_EQ(link.Call(u"GetDisplayState", kAllMonitors24At30, reply, 1000), 0);
}

// The same watch on an audio server's destructor: it announces the start and then waits if hold
// was given. The inherited constructors allow it to be built without an audio system.
class WatchedAudioServer : public CAudioServer {
public:
    using CAudioServer::CAudioServer;
    ~WatchedAudioServer() override {
        dying.set_value();
        if (hold.valid()) hold.wait();
    }
    std::promise<void> dying;
    std::shared_future<void> hold;
};

TEST(SharingServerLife, AnAudioCallRacingTheLastReleaseIsRefused) {
    SmartPtr<WatchedAudioServer> audio = new WatchedAudioServer();
    ASSERT_EQ(audio->CreateLoopbackDevice(), 1);
    std::promise<void> hold;
    audio->hold = hold.get_future().share();
    std::future<void> dying = audio->dying.get_future();
    Link link;
    ASSERT_TRUE(link.Open([&](Transports::CTcpChannel* channel) { return audio->UseChannel(channel) == 1; }));
    std::vector<uint8_t> reply;
    // Operation 2 on device type 1 succeeds while the server lives. The same request is sent again
    // during the destruction, so only the server's state can explain the different answer.
    ASSERT_EQ(link.Call(u"ControlAudioSession", U32s({1, 2}), reply), 1);
    ASSERT_EQ(reply, U32s({1})) << "stopping the stopped device while alive";

    std::thread last([&] { audio = nullptr; });
    ASSERT_EQ(dying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The call itself succeeds and carries a 0. The refusal is an answer, so the caller does not
    // wait for a timeout.
    ASSERT_EQ(link.Call(u"ControlAudioSession", U32s({1, 2}), reply), 1);
    EXPECT_EQ(reply, U32s({0}));
    ASSERT_EQ(link.Call(u"ReadAudioBuffer", U32s({1}), reply), 1);
    EXPECT_EQ(reply, U32s({0}));
    hold.set_value();
    last.join();
}

// ---- Audio procedures on a PulseAudio null sink ---------------------------------------------------------

class AudioProcedures : public hvtest::PulseTest {
protected:
    void SetUp() override {
        hvtest::PulseTest::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it is asked for
        // here. m_audio stays null then, and TearDown checks for it.
        if (!Ready()) return;
        m_system = CreatePulseAudioSystem(ConnectOptions());
        m_audio = new CAudioServer(m_system);
        ASSERT_EQ(m_audio->CreateLoopbackDevice(), 1);
        ASSERT_TRUE(m_link.Open([&](Transports::CTcpChannel* channel) { return m_audio->UseChannel(channel) == 1; }));
    }
    void TearDown() override {
        if (m_audio) m_audio->ReleaseLoopbackDevice();
    }

    SmartPtr<IAudioSystem> m_system;
    SmartPtr<CAudioServer> m_audio;
    Link m_link;
};

TEST_F(AudioProcedures, SessionControlAndTheMixFormat) {
    // A body is a device type and an operation. Stopping twice succeeds both times, an unknown
    // operation or another device type is answered with 0, and a body of one field gets no answer
    // at all.
    struct Case {
        std::vector<uint8_t> body;
        int call;
        int32_t result;
    } cases[] = {{U32s({1, 3}), 1, 1}, {U32s({1, 2}), 1, 1}, {U32s({1, 2}), 1, 1},
                 {U32s({1, 4}), 1, 0}, {U32s({2, 1}), 1, 0}, {U32s({1}), 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> reply;
        ASSERT_EQ(m_link.Call(u"ControlAudioSession", c.body, reply), c.call) << ::testing::PrintToString(c.body);
        if (c.call) {
            EXPECT_EQ(reply, U32s({static_cast<uint32_t>(c.result)})) << ::testing::PrintToString(c.body);
        }
    }
    // The rows after the last stop are refused ones, so this also shows that a refused request
    // does not start the capture.
    EXPECT_FALSE(m_audio->GetDevice()->IsStarted()) << "the last operation stopped the capture";

    std::vector<uint8_t> first, reply;
    // The procedure takes no fields. An empty body and 12 stray bytes have to give the same reply.
    for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{}, U32s({7, 7, 7})}) {
        ASSERT_EQ(m_link.Call(u"GetLoopbackSampleRate", body, reply), 1);
        // 4 bytes of present flag and the 40 bytes of a WAVEFORMATEXTENSIBLE. The offsets below
        // are those of the structure plus 4: the tag at 4, the block size at 16, the sub-format's
        // 16 bytes from 28 to the end.
        ASSERT_EQ(reply.size(), 44u);
        EXPECT_EQ(I32(reply), 1);
        auto u16 = [&](size_t at) { return static_cast<unsigned>(reply[at] | reply[at + 1] << 8); };
        EXPECT_EQ(u16(4), 0xFFFEu) << "extensible";
        EXPECT_EQ(u16(6), 2u) << "channels";
        EXPECT_EQ(static_cast<uint32_t>(I32(reply, 8)), 48000u);
        // The block follows from the other fields: 2 channels x 32 bits / 8 = 8 bytes.
        EXPECT_EQ(u16(16), 8u) << "block";
        EXPECT_EQ(u16(18), 32u) << "bits";
        const std::vector<uint8_t> floatGuid = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 28, reply.end()), floatGuid);
        if (first.empty()) first = reply;
        else EXPECT_EQ(reply, first) << "twice alike";
    }
}

TEST_F(AudioProcedures, ReadsCarryTheTonePlayedIntoTheSink) {
    std::vector<uint8_t> reply;
    ASSERT_EQ(m_link.Call(u"ReadAudioBuffer", U32s({2}), reply), 1);
    EXPECT_EQ(reply, U32s({0})) << "device type 2";
    EXPECT_FALSE(m_audio->GetDevice()->IsStarted()) << "no capture started for another device type";

    std::atomic<bool> stop{false};
    std::thread player([&] {
        // The tone goes in as 16-bit PCM and is read back as 32-bit float, so the sink's mix
        // format, and not the player's, has to show up in the captured buffers.
        Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 48000, 16);
        SmartPtr<COutputAudioDevice> output = new COutputAudioDevice(m_system);
        if (output->Initialize(pcm) != 1) return;
        hvtest::PlaySineUntil(stop, 1000, 48000, 2, [&](const std::vector<uint8_t>& chunk) {
            return output->WriteAudioBuffer(new CAudioBuffer(pcm, 0, Body(chunk), 0, 0)) == 1;
        });
        output->Stop();
    });

    std::vector<float> left;
    bool skippedFirst = false;
    Win32::WAVEFORMATEXTENSIBLE reported{};
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // 24000 samples of one channel are half a second at 48000 Hz. The bound of 30 seconds ends the
    // loop when nothing audible arrives.
    while (left.size() < 24000 && std::chrono::steady_clock::now() < bound) {
        ASSERT_EQ(m_link.Call(u"ReadAudioBuffer", U32s({1}), reply), 1);
        ASSERT_GE(reply.size(), 4u);
        SmartPtr<CAudioBuffer> b =
            I32(reply) ? CAudioBuffer::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get()) : nullptr;
        if (I32(reply)) {
            ASSERT_TRUE(b) << "present 1 with a buffer that does not read";
        }
        // Missing, silent and empty buffers are all waited over. Silence captured before the
        // player starts would otherwise lower the level measured below.
        if (!b || (b->get_Flags() & Win32::AUDCLNT_BUFFERFLAGS_SILENT) || b->get_Data()->get_Length() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        reported = b->get_Format();
        if (!skippedFirst) {  // it may begin part-way into the tone
            skippedFirst = true;
            continue;
        }
        // Only the first of the two channels is kept, so the samples follow each other at 48000
        // per second, the rate the tone check is given.
        const std::vector<float> chunk = hvtest::FirstChannelF32(b->get_Data()->get_Data(), b->get_Data()->get_Length(), 2);
        left.insert(left.end(), chunk.begin(), chunk.end());
    }
    // The player is stopped and joined before the size is asserted, since a failed ASSERT returns
    // and must not leave a running thread behind.
    stop = true;
    player.join();
    ASSERT_GE(left.size(), 24000u) << "no audible capture arrived; daemon log:\n" << m_server.Log();
    EXPECT_EQ(reported.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(reported.Format.nChannels, 2);
    EXPECT_EQ(reported.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(reported.Format.wBitsPerSample, 32);
    EXPECT_TRUE(Os::SameGuid(reported.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    EXPECT_GT(hvtest::Rms(left), 0.2);  // 16000 / 32768 / sqrt(2) = 0.35
    EXPECT_TRUE(hvtest::CarriesTone(left, 48000, 1000.0, 20.0, 8));
    EXPECT_TRUE(m_audio->GetDevice()->IsStarted()) << "the first read started the capture";

    EXPECT_EQ(m_audio->ReleaseLoopbackDevice(), 1);
    // The audio server and its procedures are still there, only the device is gone. The read is
    // therefore answered with present 0 and does not fail.
    ASSERT_EQ(m_link.Call(u"ReadAudioBuffer", U32s({1}), reply), 1);
    EXPECT_EQ(reply, U32s({0})) << "after the device was released";
}

}  // namespace
