/*
 * Runs a remote display server and a client against each other over loopback TCP, with a throwaway
 * X server as the shared screen, and checks the replies and the visible effects. The fixture
 * starts the X server, builds the sharing server on that display, connects both ends through Link
 * and only then starts the server. Tests send procedure names with little-endian bodies through
 * Link, then decode the reply or, for input and clipboard calls, poll the X pointer or the memory
 * clipboard. The last test uses no channel: it builds window servers directly to see which display
 * window they choose.
 */
#include "RemoteDisplay/RemoteServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "DisplayTestUtil.h"
#include "RemoteDisplay/DesktopDuplication.h"
#include "RemoteDisplay/FrameCounter.h"
#include "RemoteDisplay/GDIDisplayWindow.h"
#include "TransportsEx/TcpChannel.h"

// After the system headers: the X headers define macros (None, DestroyAll).
#include "ScreenTestSupport.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

// The address keeps port 0, which makes bind pick an unused port; getsockname then reads the
// number back. Returns 0 when either call fails.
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

// Copies the bytes into a new array. An empty body skips the memcpy, so no data pointer is needed
// for it.
SmartPtr<Base::ByteArray> Body(const std::vector<uint8_t>& bytes) {
    SmartPtr<Base::ByteArray> b = new Base::ByteArray(bytes.size() ? bytes.size() : 0);
    if (!bytes.empty()) std::memcpy(b->get_Data(), bytes.data(), bytes.size());
    return b;
}

// Packs each value as four bytes, lowest first, whatever the host order: 24 becomes 18 00 00 00,
// and three values make a 12-byte body.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Holds both ends of one TCP connection. Connect must succeed before Call is used, because Call
// goes straight through m_client.
class Link {
public:
    // The server is attached to its channel before either end starts, so it is in place when the
    // first call can arrive. A null server is allowed and leaves two bare channels.
    bool Connect(CSimpleRemoteServer* server, SmartPtr<IClipboard> clipboard) {
        const int port = FreePort();
        m_server = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        if (server && !server->Initialize(m_server.Get(), nullptr, clipboard)) return false;
        if (!m_server->Start() || !m_client->Start()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Start returning does not yet mean the two ends have met, so both must report status 1.
        // The deadline turns a connection that never forms into a failure after 20 seconds instead
        // of a hang.
        while (!(m_client->GetStatus() == 1 && m_server->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Either end can still be null here, when the test ended before Connect created the channels.
    ~Link() {
        if (m_client) m_client->Stop();
        if (m_server) m_server->Stop();
    }
    // 1 with the reply, 0 for a failed or empty reply.
    int Call(const char16_t* name, const std::vector<uint8_t>& body, std::vector<uint8_t>& reply,
             uint32_t timeoutMs = 60000) {
        SmartPtr<Base::ByteArray> out;
        const int ok = m_client->MakeRemoteCall(name, Body(body), out, timeoutMs);
        // Cleared on every call, so a failed call cannot leave the previous reply for the test to
        // read.
        reply.clear();
        if (ok && out) reply.assign(out->get_Data(), out->get_Data() + out->get_Length());
        return ok;
    }
    SmartPtr<Transports::CTcpChannel> m_server, m_client;
};

// Reads a 32-bit value at a byte offset. A reply too short for it gives 0, so a truncated reply
// fails a check for 1 instead of reading out of bounds.
int32_t I32(const std::vector<uint8_t>& r, size_t at = 0) {
    int32_t v = 0;
    if (r.size() >= at + 4) std::memcpy(&v, r.data() + at, 4);
    return v;
}

// Members are destroyed in reverse order, after TearDown: the link stops its channels first and
// the X server goes last. Keep m_xvfb declared first, so the display outlives the server that uses
// it.
class SharingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_xvfb = screentest::StartXvfb(1280, 720, 24);
        ASSERT_TRUE(m_xvfb);
        m_env.displayName = m_xvfb->DisplayName();
        m_server = new CSimpleRemoteServer(m_env);
        m_clipboard = new CMemoryClipboard();
        ASSERT_TRUE(m_link.Connect(m_server.Get(), m_clipboard.Get()));
        // Start comes after Connect because Connect is where the server is initialized with its
        // channel and clipboard.
        m_server->Start(CCommonDisplayWindow::ClipboardExchange);
    }
    void TearDown() override {
        // A test may already have released the server, as the shutdown test does.
        if (m_server) m_server->Shutdown();
    }
    std::unique_ptr<hvtest::XvfbServer> m_xvfb;
    DisplayWindowEnvironment m_env;
    SmartPtr<CSimpleRemoteServer> m_server;
    SmartPtr<CMemoryClipboard> m_clipboard;
    Link m_link;
};

TEST_F(SharingServerTest, ProceduresAnswerAsTheWireSays) {
    SmartPtr<CWindowServer> ws = m_server->get_WindowServer();
    struct Row {
        int sends, queue;
    } rows[] = {{1, 0}, {1, 0}, {1, 0}, {0, -1}, {0, -1}, {0, 0}};
    // In the rows above, sends is the expected SendsReply value. A queue of -1 stands for the
    // configured input queue index, and 0 for queue 0.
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
    // Two values make 8 bytes and the call fails; the same procedure accepts the three-value,
    // 12-byte body on the next line.
    EXPECT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0}), reply), 0) << "8 bytes";
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0xFFFFFFFF, 30}), reply), 1);
    EXPECT_EQ(I32(reply), 1);
    screentest::Client draw(m_xvfb->DisplayName());
    draw.Fill(10, 10, 50, 50, 0xFF00FF);
    bool found = false;
    // The painted rectangle may not be in the first set of changes, so up to 200 requests are made
    // until one carries a monitor change.
    for (int i = 0; i < 200 && !found; ++i) {
        ASSERT_EQ(m_link.Call(u"GetDisplayStateChanges", U32s({24, 0xFFFFFFFF, 30}), reply), 1);
        ASSERT_EQ(I32(reply), 1);
        // The first four bytes are the status checked above; the serialized changes start after
        // them.
        SmartPtr<CDisplayStateChanges> set =
            CDisplayStateChanges::Deserialize(disptest::Reader({reply.begin() + 4, reply.end()}).Get());
        ASSERT_TRUE(set);
        found = set->get_MonitorChanges()->get_Count() > 0;
    }
    EXPECT_TRUE(found);

    // Reply streams grow to the largest reply; the two procedures apart.
    ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({32, 0, 0}), reply), 1);
    // At 32 bits a full 1280 x 720 screen takes 1280 * 720 * 4 = 3686400 bytes. The changes
    // procedure must stay below that, which shows its size is tracked separately.
    EXPECT_GE(ws->get_DisplayStateCallback()->get_LargestReply(), 3686400u);
    EXPECT_LT(ws->get_DisplayStateChangesCallback()->get_LargestReply(), 3686400u);

    // Input: type 4 nothing; a move reaches the pointer.
    SmartPtr<Base::ByteArray> none;
    m_link.m_client->MakeRemoteCall(u"SendInputEvent", Body(U32s({4, 1, 2, 3})), none, 0);
    std::vector<uint8_t> move = U32s({1, MOUSEEVENTF_MOVE, 100, 50, 0});
    m_link.m_client->MakeRemoteCall(u"SendInputEvent", Body(move), none, 0);
    int x = -1, y = -1;
    // The call's result is not used; the pointer position is the evidence. It is polled for up to
    // 2000 rounds of 5 ms, about ten seconds.
    for (int i = 0; i < 2000 && !(x == 100 && y == 50); ++i) {
        Window r, c;
        int wx, wy;
        unsigned mask;
        XQueryPointer(draw.dpy(), draw.root(), &r, &c, &x, &y, &wx, &wy, &mask);
        if (!(x == 100 && y == 50)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);

    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    CClipboardState(Base::String(u"over the wire")).Serialize(s.Get());
    m_link.m_client->MakeRemoteCall(u"SendClipboardState", s->ToArray(), none, 0);
    bool placed = false;
    for (int i = 0; i < 2000 && !placed; ++i) {
        SmartPtr<CClipboardState> now = CClipboardState::FromSystemClipboard(m_clipboard.Get());
        placed = now && now->GetText() == Base::String(u"over the wire");
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(placed);
    // The short timeout keeps the wait for a reply that does not come to about a second.
    EXPECT_EQ(m_link.Call(u"CloseApplication", {}, reply, 1000), 0) << "no reply";
}

TEST_F(SharingServerTest, CallsDuringAndAfterShutdownAnswerAtOnce) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> answered{0};  // threads with at least one answer
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread counts itself once, after its first call, then keeps calling until stop
            // is set. A call that fails or brings fewer than four bytes counts as bad, also while
            // the shutdown runs.
            for (bool first = true; !stop; first = false) {
                std::vector<uint8_t> reply;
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
    // After the shutdown the calls still succeed, but each reply is a lone zero status of four
    // bytes. The eight threads are still calling meanwhile.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_link.Call(u"GetDisplayState", U32s({24, 0, 0}), reply), 1);
        EXPECT_EQ(reply, U32s({0}));
        ASSERT_EQ(m_link.Call(u"GetHardwareDetails", {}, reply), 1);
        EXPECT_EQ(reply, U32s({0}));
    }
    // stop must be set before the joins, or the loops would not end; bad is read after them, when
    // no thread can change it.
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    m_server = nullptr;
}

TEST(SharingServer, DisplayWindowChoice) {
    HV_REQUIRE_XVFB();
    auto plain = screentest::StartXvfb(320, 240, 24);
    auto noDamage = screentest::StartXvfb(320, 240, 24, {"-extension", "DAMAGE"});
    ASSERT_TRUE(plain && noDamage);
    Platform::OSVersionFacts older;
    older.valid = 1;
    older.majorVersion = 6;
    older.minorVersion = 1;
    older.buildNumber = 7601;
    older.platformId = 2;
    older.productType = 1;
    const Platform::OSVersionFacts newer = Platform::COSVersion::QueryRunningSystem();
    // Duplication is expected only when the version facts are the running system's and the display
    // has DAMAGE. The facts pointers refer to the two locals above, which outlive the loop.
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
        // Both types are checked, so a window of some third kind fails as well.
        EXPECT_EQ(dynamic_cast<CWin8DisplayWindow*>(ws->GetDisplayWindow().Get()) != nullptr, c.duplication) << c.what;
        EXPECT_EQ(dynamic_cast<CGDIDisplayWindow*>(ws->GetDisplayWindow().Get()) != nullptr, !c.duplication) << c.what;
    }
    // Without CreateDisplayWindow there is no window to return, and a server that was never
    // initialized reports 0 from Shutdown, where a running one gave 1.
    SmartPtr<CWindowServer> bare = new CWindowServer();
    EXPECT_FALSE(bare->GetDisplayWindow());
    EXPECT_EQ(bare->SetSyncEngine(nullptr), 0);
    SmartPtr<CSimpleRemoteServer> empty = new CSimpleRemoteServer();
    EXPECT_EQ(empty->Shutdown(), 0);
}

}  // namespace
