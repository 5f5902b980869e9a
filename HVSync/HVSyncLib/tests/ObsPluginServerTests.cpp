// The OBS plug-in pipe server, driven as a plug-in on its socket: this
// process's core is linked over loopback TCP to a core_peer whose screen is a
// private Xvfb (1280 x 720) and whose sound is a private PulseAudio daemon;
// the test reads the messages the server writes and checks their bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "CorePeerProcess.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Sync/Wait.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "PulseServer.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "Tone.h"
#include "TransportLog.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "XvfbServer.h"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Base::SmartPtr;
using Clock = std::chrono::steady_clock;
using coretest::InstalledCore;
using coretest::PrivateComputer;
using HVSyncLib::CHalvernShareFrameHeader;
using HVSyncLib::CObsPluginServer;
using HVSyncLib::ObsClientRequest;

// An upper bound on one wait, not an expected duration: it keeps a hang from blocking the run. It
// applies to each wait separately, so a test with several waits can last longer than 120 s in
// total. It must stay above waits the tests provoke on purpose, such as the 10 s one for an
// unanswered lock question.
constexpr int kWatchdogMs = 120000;
// The screen size is also baked into kFrameHeadStart and into the payload size in
// ExpectFrameOfTheScreen, so a change here has to be made there too.
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWatchdogMs) {
    return e2etest::WaitUntil(condition, timeoutMs);
}

// ---- This side ---------------------------------------------------------------------------------

// The core whose remote-screen window the test opens and closes: an atomic
// the test sets from its own thread, or (uiWindowState, chosen before the
// task starts) a plain int that, like the application's window pointer, only
// the user-interface thread may touch.
class CObsTestCore : public HVSyncLib::CCoreUiState {
public:
    std::atomic<int> viewWindow{0};
    // Picks which of the two states below is read. It is a plain bool, so StartRig sets it before
    // the server's task starts, and it stays unchanged afterwards.
    bool uiWindowState = false;
    int uiViewWindow = 0;
    // May be called from whichever thread the core chooses. With uiWindowState set, the read is
    // deliberately unsynchronised, so a call off the user-interface thread shows up as a race
    // instead of being hidden by an atomic.
    int HasRemoteViewWindow() override { return uiWindowState ? uiViewWindow : viewWindow.load(); }
};

// A user-interface thread with a queued main window: it runs the core's work
// (WM_CORE_RUN) and the test's messages, one at a time, on its own thread.
class UiThread {
public:
    using Handler = std::function<Win32::LRESULT(Os::Message&)>;
    // Returns once the new thread has registered its window, so hwnd() is valid as soon as the
    // object exists. The promise is a local captured by reference, which works because the
    // constructor blocks on its future before leaving.
    explicit UiThread(Handler handler) : m_Target(std::make_shared<Target>(std::move(handler))) {
        std::promise<Os::HWND> made;
        std::future<Os::HWND> window = made.get_future();
        m_Thread = std::thread([this, &made] {
            // Registered on the thread that dispatches for it, so the handler runs there; the same
            // thread unregisters it after the loop.
            const Os::HWND hwnd = Os::RegisterWindow(m_Target, Os::DispatchMode::Queued);
            std::shared_ptr<Os::Event> queued = Os::GetMessageEvent(hwnd);
            made.set_value(hwnd);
            while (!m_Stop.load()) {
                // The 20 ms limit lets the loop notice m_Stop when no message arrives; an
                // unlimited wait would leave the destructor stuck in join().
                Os::WaitForSingle(queued.get(), 20);
                Os::DispatchMessages(hwnd);
            }
            Os::UnregisterWindow(hwnd);
        });
        m_Window = window.get();
    }
    ~UiThread() {
        // The flag has to be set before the join, as it is the loop's one exit.
        m_Stop = true;
        m_Thread.join();
    }
    Os::HWND hwnd() const { return m_Window; }
    // Gives back the handler's result, so a caller that receives the expected value knows the
    // handler has already run.
    Win32::LRESULT Send(Win32::UINT msg, Win32::WPARAM wParam = 0) { return Os::SendMessage(m_Window, msg, wParam); }

private:
    struct Target : Os::MessageTarget {
        explicit Target(Handler h) : handler(std::move(h)) {}
        Win32::LRESULT HandleMessage(Os::Message& m) override { return handler(m); }
        Handler handler;
    };
    std::shared_ptr<Target> m_Target;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    Os::HWND m_Window = 0;
};

// The server with its two seams: audio that does not start, and images the
// converter refuses (once each, for the next client).
class CObsTestServer : public CObsPluginServer {
public:
    enum ImageMode { RealImage = 0, UnconvertibleDepth = 1, ConversionThrows = 2 };
    // Stays in force until the test clears it, unlike imageMode, which a single FrameImage call
    // uses up.
    std::atomic<int> failAudio{0};
    std::atomic<int> imageMode{RealImage};

protected:
    int StartAudio(SmartPtr<RemoteDisplay::CAudioClient> audio, SmartPtr<CNewAudioBufferCallback> callback) override {
        // Zero reports a failed start. The base class is not called, so the audio client and
        // callback exist but nothing has been started on them.
        if (failAudio.load()) return 0;
        return CObsPluginServer::StartAudio(audio, callback);
    }
    SmartPtr<RemoteDisplay::CBitmapImage> FrameImage(SmartPtr<RemoteDisplay::CDisplayState> state) override {
        SmartPtr<RemoteDisplay::CBitmapImage> image = CObsPluginServer::FrameImage(state);
        // Reading and resetting in one atomic step spends the mode on this call, so the next
        // client gets real images without the test having to reset anything.
        const int mode = imageMode.exchange(RealImage);
        if (!image || mode == RealImage) return image;
        if (mode == ConversionThrows)
            HV_THROW(new Base::InvalidOperationException(u"the image cannot be converted"));
        // One bit per pixel: no conversion to 32 bits exists.
        const uint32_t w = image->get_Width(), h = image->get_Height();
        return new RemoteDisplay::CBitmapImage(
            w, h, 1, RemoteDisplay::CBitmapImage::NewZeroedBuffer(RemoteDisplay::CBitmapImage::ImageSize(w, h, 1)));
    }
};

// ---- The plug-in ---------------------------------------------------------------------------------

struct Message {
    std::vector<uint8_t> head;  // the 72 header bytes
    // A typed copy of the bytes in head. Tests use it for single fields and compare head itself
    // where the exact byte layout matters.
    CHalvernShareFrameHeader header{};
    std::vector<uint8_t> payload;
    int32_t Kind() const { return header.Common.Kind; }
};

class PlugIn {
public:
    ~PlugIn() { Close(); }

    static fs::path SocketPath() {
        // Looked up at each call, so the path follows the XDG_RUNTIME_DIR in force at that moment.
        // An unset variable gives a relative path.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return fs::path(runtime ? runtime : "") / "halvern-share" / "HalvernShareObsServer.sock";
    }
    // One attempt; false when the server refuses it.
    bool Connect() {
        // One object holds at most one descriptor, so connecting again drops the earlier
        // connection first.
        Close();
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath().string();
        // The structure was zeroed and one byte is left out of the copy, so the path is terminated
        // even at full length; a longer path would be cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            // Leaves m_Fd at -1 after a refusal, so a later Send returns false and a new attempt
            // begins with a new socket.
            Close();
            return false;
        }
        return true;
    }
    // Tries until a listening pipe takes the connection (a dropped client's
    // pipe is made anew).
    bool ConnectWhenListening() {
        // Use this where the server is expected to come back, and a single Connect() where a
        // refusal is expected: here a refusal is retried until the watchdog expires.
        return WaitFor([&] {
            if (Connect()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        });
    }
    bool Send(const void* bytes, size_t n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process. A partial send counts as failure too.
        return m_Fd >= 0 && ::send(m_Fd, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    bool Send(const ObsClientRequest& r) { return Send(&r, sizeof(r)); }
    // Exactly n bytes; false at the server's close (or the watchdog).
    bool ReadExact(void* into, size_t n) {
        uint8_t* at = static_cast<uint8_t*>(into);
        // One deadline covers all n bytes. The poll below gets only the time that is left, so a
        // server trickling single bytes cannot extend the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWatchdogMs);
        while (n > 0) {
            pollfd p{m_Fd, POLLIN, 0};
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            const ssize_t got = ::recv(m_Fd, at, n, 0);
            // Zero is the server's orderly close and a negative value an error. Both end the read,
            // and bytes already stored in the buffer are then an incomplete piece.
            if (got <= 0) return false;
            at += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // Takes one whole message: the fixed header first, then as many bytes as its PayloadBytes
    // announces. The stream has no other separator, so leaving part of a payload unread would make
    // the next header start in the wrong place.
    bool Read(Message& m) {
        m.head.assign(sizeof(CHalvernShareFrameHeader), 0);
        if (!ReadExact(m.head.data(), m.head.size())) return false;
        std::memcpy(&m.header, m.head.data(), sizeof(m.header));
        m.payload.assign(m.header.Common.PayloadBytes, 0);
        // A message without payload is complete after its header; a second read is made only when
        // there are bytes to fetch.
        return m.payload.empty() || ReadExact(m.payload.data(), m.payload.size());
    }
    // Reads messages until one satisfies `match`; nullopt when the server
    // closed first.
    std::optional<Message> ReadUntil(const std::function<bool(const Message&)>& match,
                                     std::vector<int32_t>* kinds = nullptr) {
        Message m;
        while (Read(m)) {
            // Each kind is recorded before the match is tried, so the list also holds the matching
            // message. Passing one list to several calls gives the kinds of a whole session in
            // order. The watchdog's expiry ends the search with nullopt as well.
            if (kinds) kinds->push_back(m.Kind());
            if (match(m)) return m;
        }
        return std::nullopt;
    }
    // True when the server closes the connection (whatever it wrote before).
    bool WaitForClose() {
        uint8_t sink[65536];
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWatchdogMs);
        while (Clock::now() < deadline) {
            pollfd p{m_Fd, POLLIN, 0};
            // Polls in slices of one second so the overall deadline is checked again even when the
            // server stays silent; revents of 0 means that a slice passed with nothing to read.
            if (::poll(&p, 1, 1000) < 0) return false;
            if (p.revents == 0) continue;
            // Data still in the stream is read and thrown away, because the end of the connection
            // becomes visible only after it. A reset counts as a close too.
            if (::recv(m_Fd, sink, sizeof(sink), 0) <= 0) return true;
        }
        return false;
    }
    void Close() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    int m_Fd = -1;
};

// ---- The other computer ---------------------------------------------------------------------------

class PeerComputer {
public:
    // The child is run through env, so DISPLAY and PULSE_SERVER are set for it alone and this
    // process's environment stays as it was. An empty pulse string leaves PULSE_SERVER out.
    PeerComputer(const fs::path& folder, const std::string& display, const std::string& pulse,
                 const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"env", "DISPLAY=" + display};
        if (!pulse.empty()) argv.push_back("PULSE_SERVER=" + pulse);
        // Port 0 lets the system choose a free port, which keeps parallel runs from colliding. The
        // chosen one is read from the child's "listening " line.
        std::vector<std::string> options = {"--listen", "127.0.0.1:0"};
        options.insert(options.end(), extra.begin(), extra.end());
        const std::vector<std::string> peer =
            e2etest::CorePeerCommand(HV_CORE_PEER_PATH, folder, std::string(), options);
        argv.insert(argv.end(), peer.begin(), peer.end());
        m_Process = std::make_unique<e2etest::ChildProcess>(argv);
    }
    ~PeerComputer() {
        if (m_Process) {
            // The input is closed before the wait, so the child sees the end of its input while
            // this side waits for it to exit.
            m_Process->CloseInput();
            m_Process->WaitForExit(kWatchdogMs);
        }
    }
    // The first line not taken yet that `match` accepts; "" after the watchdog.
    std::string Take(const std::function<bool(const std::string&)>& match) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWatchdogMs);
        // Starts from the first line at each call, so lines an earlier call passed over are
        // considered again. For example, with "transfer 0 0 2" and "transfer 1 2 0" stored, a
        // search for "transfer 1 " takes the second and leaves the first for a later search.
        size_t looked = 0;
        for (;;) {
            for (; looked < m_Lines.size(); ++looked)
                if (!m_Taken[looked] && match(m_Lines[looked])) {
                    m_Taken[looked] = true;
                    return m_Lines[looked];
                }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return std::string();
            std::string line = m_Process->ReadLine(left);
            // An empty result is not taken as the end: the loop goes on until its own deadline
            // decides.
            if (line.empty()) continue;
            m_Lines.push_back(line);
            // m_Taken grows together with m_Lines, one flag for each line at the same index. A
            // taken line stays stored but cannot satisfy a second expectation.
            m_Taken.push_back(false);
        }
    }
    std::string TakeStarting(const std::string& prefix) {
        return Take([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

private:
    std::unique_ptr<e2etest::ChildProcess> m_Process;
    std::vector<std::string> m_Lines;
    std::vector<bool> m_Taken;
};

// ---- The rig -------------------------------------------------------------------------------------------

class ObsPipeTest : public ::testing::Test {
protected:
    // Xvfb, (PulseAudio,) core_peer (with `peerOptions`), this core linked
    // to it, the server's task started; with `mainWindow`, the core's main
    // window before the link is made.
    void StartRig(bool withAudio, const std::vector<std::string>& peerOptions = {}, Os::HWND mainWindow = 0) {
        // The steps below depend on each other: the screen and sound servers come first because
        // the peer gets their addresses on its command line, the link needs the peer's port, and
        // the server's task starts last, once the core is linked. A new step has to respect that
        // chain.
        HV_REQUIRE_XVFB();
        ASSERT_TRUE(log.Opened());
        hvtest::XvfbServer::Options screen;
        screen.width = kWidth;
        screen.height = kHeight;
        ASSERT_TRUE(xvfb.Start(screen)) << xvfb.error();
        std::string pulseServer;
        if (withAudio) {
            std::string why;
            if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << "no PulseAudio daemon can start here: " << why;
            // Set before the daemon starts, and declared ahead of it in the fixture, so the daemon
            // is destroyed before the variable is put back.
            cookie = std::make_unique<hvtest::ScopedEnv>("PULSE_COOKIE", (temp / "cookie").string());
            pulse = std::make_unique<hvtest::PulseServer>();
            std::string error;
            ASSERT_TRUE(pulse->Start(&error)) << error;
            pulseServer = pulse->ServerString();
        }
        peer = std::make_unique<PeerComputer>(temp / "peer", xvfb.DisplayName(), pulseServer, peerOptions);
        const std::string listening = peer->TakeStarting("listening ");
        ASSERT_FALSE(listening.empty()) << "core_peer did not listen";
        // The prefix "listening " is 10 characters long, so the number begins at offset 10. Text
        // that is no number gives 0, which the next assertion catches.
        const int port = std::atoi(listening.c_str() + 10);
        ASSERT_GT(port, 0);

        core = new CObsTestCore();
        // Copied from the fixture, so a test has to choose it before it calls StartRig; setting
        // the fixture's member later has no effect on the core.
        core->uiWindowState = uiWindowState;
        installed = std::make_unique<InstalledCore>(core.Get());
        ASSERT_EQ(1, core->Initialize(0));
        if (mainWindow) core->set_MainWindow(mainWindow);
        link = new Transports::CTcpChannel(core->get_StatusCallback(), u"127.0.0.1", port);
        ASSERT_EQ(1, link->Start());
        // Start() returning 1 does not yet mean a connection, so the link is awaited before
        // services are registered on it.
        ASSERT_TRUE(WaitFor([&] { return link->IsConnected() != 0; }));
        ASSERT_EQ(1, core->RegisterServices(link.Get()));
        // The peer serves its procedures and its screen once it saw the link.
        ASSERT_EQ("1325 0 0", peer->Take([](const std::string& l) { return l == "1325 0 0"; }));

        server = new CObsTestServer();
        core->set_ObsServer(server.Get());
        ASSERT_EQ(1, server->get_Task()->Start(nullptr));
        // The socket file shows that the task has got as far as making its pipe. Tests still
        // connect with ConnectWhenListening, since the existence of a file does not prove that
        // somebody accepts on it.
        ASSERT_TRUE(WaitFor([] { return fs::exists(PlugIn::SocketPath()); }));
    }
    void TearDown() override {
        // The order matters. The task ends first, while the window thread that may have to run the
        // core's work is still alive; then the core forgets the window, and only then does its
        // thread stop. The peer goes last, so the core does not lose its partner during shutdown.
        installed.reset();  // the core's Shutdown ends the task
        // The core is null when StartRig stopped early, for instance because the test was skipped.
        if (core) core->set_MainWindow(0);
        ui.reset();
        peer.reset();
    }

    size_t LogCount(const std::string& line) const { return log.Count(line); }
    bool WaitForLog(const std::string& line, size_t count = 1) {
        // Counts are totals since the log was opened, not since the last call. A test waiting for
        // its third client therefore passes 3; passing 1 would succeed at once on an old line.
        return WaitFor([&] { return log.Count(line) >= count; });
    }

    // The next following line of the other computer's "transfer <idle> <old>
    // <new>", without <old>: "<idle> <new>"; "" after the watchdog.
    std::string NextTransfer() {
        // Takes the oldest "transfer" line not taken yet, so successive calls check the order of
        // announcements, and an unexpected extra one shows up as a wrong result. The line
        // "transfer 0 0 2" gives "0 2".
        const std::string line = peer->TakeStarting("transfer ");
        int idle = -1;
        unsigned before = 0, after = 0;
        if (std::sscanf(line.c_str(), "transfer %d %u %u", &idle, &before, &after) != 3) return std::string();
        return std::to_string(idle) + " " + std::to_string(after);
    }

    bool uiWindowState = false;
    std::unique_ptr<UiThread> ui;
    transporttest::TransportLog log;
    // Members are destroyed in reverse order, so those the others rely on stand first: the peer
    // goes before the sound daemon and the screen it uses, and the log outlives them all.
    PrivateComputer computer;
    hvtest::TempDir temp;
    hvtest::XvfbServer xvfb;
    std::unique_ptr<hvtest::ScopedEnv> cookie;
    std::unique_ptr<hvtest::PulseServer> pulse;
    std::unique_ptr<PeerComputer> peer;
    SmartPtr<CObsTestCore> core;
    std::unique_ptr<InstalledCore> installed;
    SmartPtr<Transports::CTcpChannel> link;
    SmartPtr<CObsTestServer> server;
};

const std::string kAccepted = "CObsServerTask accepted new client";
const std::string kInvalid = "CObsServerTask client connected, but invalid request sent";
const std::string kRefused = "CObsServerTask failed to start polling";

bool IsFrame(const Message& m) { return m.Kind() == 1; }

// The first 24 bytes of every kind-1 header of a 1280 x 720 frame.
const std::vector<uint8_t> kFrameHeadStart = {0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x38, 0x00, 0x00, 0x05, 0x00, 0x00,
                                              0xD0, 0x02, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Splits the 72 bytes into 24 fixed ones, 8 for the capture time, which varies and need only be
// non-zero, and 40 that must be zero. The payload is 1280 x 720 x 4 = 3686400 bytes. A failed size
// assertion returns from this helper only, not from the calling test.
void ExpectFrameOfTheScreen(const Message& m) {
    ASSERT_EQ(72u, m.head.size());
    EXPECT_EQ(kFrameHeadStart, std::vector<uint8_t>(m.head.begin(), m.head.begin() + 24));
    EXPECT_NE(0u, m.header.Video.CaptureTimeNs);
    EXPECT_EQ(std::vector<uint8_t>(40, 0), std::vector<uint8_t>(m.head.begin() + 32, m.head.end()));
    EXPECT_EQ(3686400u, m.payload.size());
}

// The next plug-in that connects gets frames of the screen.
void ExpectANewClientServed() {
    // The client lives only inside this function, so its connection is closed again on return.
    PlugIn next;
    ASSERT_TRUE(next.ConnectWhenListening());
    ASSERT_TRUE(next.Send(ObsClientRequest{0, 24, 0, 0}));
    std::optional<Message> frame = next.ReadUntil(IsFrame);
    ASSERT_TRUE(frame);
    ExpectFrameOfTheScreen(*frame);
}

// ---- Requests ---------------------------------------------------------------------------------------------

TEST(ObsPluginServer, RequestsAreCheckedFieldByField) {
    struct Case {
        ObsClientRequest request;
        bool valid;
    };
    // The pairs sit on the limits: monitor 9 passes and 10 does not, a limit of 1000 passes and
    // 1001 does not. Depths 8, 16 and 24 pass, while 0, 32 and -8 do not. The last field is not
    // restricted to 0 and 1, as -1 passes.
    const Case cases[] = {
        {{0, 24, 0, 0}, true},     {{9, 8, 1000, 1}, true},   {{3, 16, 60, -1}, true},
        {{10, 24, 0, 0}, false},   {{0, 32, 0, 0}, false},    {{0, 24, 1001, 0}, false},
        {{0, -8, 0, 0}, false},    {{0xFFFFFFFFu, 24, 0, 0}, false}, {{0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, CObsPluginServer::IsValidRequest(c.request))
            << c.request.Monitor << " " << c.request.ColorDepth << " " << c.request.FpsLimit;
}

TEST(ObsPluginServer, FrameBytesAreCountedInSixtyFourBits) {
    // 1920 x 1080 = 2073600 pixels at 4 bytes each.
    EXPECT_EQ(8294400u, CObsPluginServer::FrameBytes(1920, 1080));
    // 65536 x 65536 x 4 wraps to 0 in 32 bits.
    EXPECT_EQ(0x400000000ull, CObsPluginServer::FrameBytes(65536, 65536));
}

TEST(ObsPluginServer, TwentyFiveQueuedAudioBuffersLeaveFive) {
    SmartPtr<CObsPluginServer::CNewAudioBufferCallback> callback = new CObsPluginServer::CNewAudioBufferCallback();
    Win32::WAVEFORMATEXTENSIBLE format = Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 48000, 32);
    // The loop index serves as device position, so each buffer can be recognised when it is
    // popped: positions 0 to 19 must be gone and 20 to 24 must remain.
    for (uint64_t i = 0; i < 25; ++i)
        callback->OnAudioBuffer(new RemoteDisplay::CAudioBuffer(format, 0, new Base::ByteArray(static_cast<uint64_t>(8)), i, i));
    EXPECT_EQ(5, callback->get_QueuedCount());
    // Oldest first; the event stays set while buffers remain.
    for (uint64_t i = 20; i < 25; ++i) {
        // A timeout of 0 only samples the event, so a missing signal fails here at once instead of
        // blocking.
        ASSERT_EQ(Win32::WAIT_OBJECT_0, Os::WaitForSingle(callback->get_Event(), 0));
        SmartPtr<RemoteDisplay::CAudioBuffer> b = callback->PopAudioBuffer();
        ASSERT_TRUE(b);
        EXPECT_EQ(i, b->get_DevicePosition());
    }
    // An empty queue gives a null buffer, not an exception or a wait. The event is sampled after
    // this extra pop, so the test leaves open whether the fifth pop or this one clears it.
    EXPECT_FALSE(callback->PopAudioBuffer());
    EXPECT_EQ(Win32::WAIT_TIMEOUT, Os::WaitForSingle(callback->get_Event(), 0));
}

TEST(ObsPluginServer, ATaskNeedsItsServer) {
    std::string message;
    // The library throws pointers, so the exception is caught as one and deleted here. If nothing
    // is thrown, message stays empty and the comparison below fails.
    try {
        CObsPluginServer::CObsServerTask task(nullptr);
    } catch (Base::ArgumentNullException* e) {
        message = e->get_Message().ToUtf8String();
        delete e;
    }
    EXPECT_EQ("Argument server is NULL", message);
}

// ---- The pipe -----------------------------------------------------------------------------------------------

TEST_F(ObsPipeTest, BadRequestsDropTheClientAndTheNextIsANewOne) {
    StartRig(false);
    // An assertion or a skip inside StartRig returns from StartRig alone. Without this check the
    // test would go on with a rig that is only half built, and could use null pointers.
    if (IsSkipped() || HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;  // the plug-in closes instead of waiting
        bool invalidLine;
    };
    auto bytesOf = [](ObsClientRequest r) {
        std::vector<uint8_t> b(sizeof(r));
        std::memcpy(b.data(), &r, sizeof(r));
        return b;
    };
    // The first three are complete requests with one field out of range, so the server writes its
    // "invalid request" line. Fifteen bytes are too few for a request: nothing can be judged, and
    // no such line is expected.
    const Case cases[] = {
        {"Monitor 10", bytesOf({10, 24, 0, 0}), false, true},
        {"ColorDepth 32", bytesOf({0, 32, 0, 0}), false, true},
        {"FpsLimit 1001", bytesOf({0, 24, 1001, 0}), false, true},
        {"15 bytes, then closed", std::vector<uint8_t>(15, 0), true, false},
    };
    // Running totals for WaitForLog. The four cases bring accepted to 4 and invalid to 3, and the
    // silent client below is the fifth accepted.
    size_t accepted = 0, invalid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlugIn plugIn;
        ASSERT_TRUE(plugIn.ConnectWhenListening());
        // A connect can succeed while the connection still waits in the listen queue. The log line
        // proves that the task has taken this client before the bytes are sent.
        ASSERT_TRUE(WaitForLog(kAccepted, ++accepted));
        ASSERT_TRUE(plugIn.Send(c.bytes.data(), c.bytes.size()));
        if (c.closeAfter) {
            plugIn.Close();
        } else {
            EXPECT_TRUE(plugIn.WaitForClose());
        }
        if (c.invalidLine) {
            EXPECT_TRUE(WaitForLog(kInvalid, ++invalid));
        }
    }
    // A silent client holds the task until it goes; then the next one is served.
    PlugIn silent;
    ASSERT_TRUE(silent.ConnectWhenListening());
    ASSERT_TRUE(WaitForLog(kAccepted, ++accepted));
    PlugIn other;
    // A single attempt on purpose: while the silent client holds the task, the refusal is the
    // expected result.
    EXPECT_FALSE(other.Connect());
    silent.Close();
    PlugIn next;
    ASSERT_TRUE(next.ConnectWhenListening());
    ASSERT_TRUE(next.Send(ObsClientRequest{0, 24, 0, 0}));
    ASSERT_TRUE(next.ReadUntil(IsFrame));
    // Neither the truncated request nor the silent client may have added an "invalid" line, so the
    // total is still 3.
    EXPECT_EQ(invalid, LogCount(kInvalid));
    EXPECT_EQ(0u, LogCount(kRefused));
}

TEST_F(ObsPipeTest, FramesCarryTheScreenInThirtyTwoBitsAndStillScreensKeepAlive) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // Both requested depths must give the same 32-bit frames; ExpectFrameOfTheScreen checks for
    // the same header and size in each round.
    for (const int32_t depth : {24, 8}) {
        SCOPED_TRACE(depth);
        PlugIn plugIn;
        ASSERT_TRUE(plugIn.ConnectWhenListening());
        ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, depth, 0, 0}));
        // Filled by each ReadUntil of the round, so the check for audio at the end covers all
        // messages read from the first one on.
        std::vector<int32_t> kinds;
        std::optional<Message> first = plugIn.ReadUntil(IsFrame, &kinds);
        ASSERT_TRUE(first);
        ExpectFrameOfTheScreen(*first);
        // The other computer shows itself watched.
        EXPECT_FALSE(peer->Take([](const std::string& l) { return l.rfind("transfer 0 ", 0) == 0 && l.back() == '2'; })
                         .empty());
        EXPECT_TRUE(server->get_PollingStarted());

        if (depth == 24) {
            // A red rectangle on the other screen arrives in place, B, G, R.
            Display* dpy = XOpenDisplay(xvfb.DisplayName().c_str());
            ASSERT_NE(nullptr, dpy);
            GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
            XSetForeground(dpy, gc, 0xFF0000);
            XFillRectangle(dpy, DefaultRootWindow(dpy), gc, 100, 200, 300, 150);
            // Waits until the X server has carried out the drawing, not merely until the requests
            // have been sent.
            XSync(dpy, False);
            auto redAt = [](const Message& m, uint32_t x, uint32_t y) {
                // Rows follow each other without padding, 4 bytes a pixel. For (100, 200) that is
                // (200 x 1280 + 100) x 4 = 1024400. The fourth byte of a pixel is not looked at.
                const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
                return m.payload[at] == 0 && m.payload[at + 1] == 0 && m.payload[at + 2] == 0xFF;
            };
            // The rectangle covers x 100 to 399 and y 200 to 349, so these are its opposite
            // corners. Both are required in one frame, because an earlier frame may show the old
            // screen or just part of the drawing. The three pixels checked afterwards lie just
            // outside the left, right and lower edges.
            std::optional<Message> drawn = plugIn.ReadUntil(
                [&](const Message& m) { return IsFrame(m) && redAt(m, 100, 200) && redAt(m, 399, 349); }, &kinds);
            ASSERT_TRUE(drawn) << "the rectangle never arrived";
            ExpectFrameOfTheScreen(*drawn);
            EXPECT_FALSE(redAt(*drawn, 99, 200));
            EXPECT_FALSE(redAt(*drawn, 400, 349));
            EXPECT_FALSE(redAt(*drawn, 100, 350));
            XFreeGC(dpy, gc);
            XCloseDisplay(dpy);
        }
        // Nothing changes: 72 zero bytes keep the plug-in company.
        std::optional<Message> blank = plugIn.ReadUntil([](const Message& m) { return m.Kind() == 0; }, &kinds);
        ASSERT_TRUE(blank);
        EXPECT_EQ(std::vector<uint8_t>(72, 0), blank->head);
        EXPECT_TRUE(blank->payload.empty());
        // Audio 0: never a kind-2 message.
        EXPECT_EQ(0, std::count(kinds.begin(), kinds.end(), 2));

        // The plug-in goes: the other computer hears idle.
        plugIn.Close();
        // Taking the line uses it up, so the second round needs an idle announcement of its own.
        EXPECT_FALSE(peer->TakeStarting("transfer 1 ").empty());
        // The peer's line and the server's flag change on different computers, so the flag is
        // awaited instead of read once. The next round then starts with a free slot.
        EXPECT_TRUE(WaitFor([&] { return server->get_PollingStarted() == 0; }));
    }
}

TEST_F(ObsPipeTest, AudioComesAsReceivedWithItsFormat) {
    StartRig(true);
    if (IsSkipped() || HasFatalFailure()) return;
    std::atomic<bool> stop{false};
    std::thread player([&] {
        Os::AudioConnectOptions options;
        options.server = pulse->ServerString();
        options.timeout = std::chrono::seconds(10);
        SmartPtr<RemoteDisplay::IAudioSystem> system = RemoteDisplay::CreatePulseAudioSystem(options);
        // The tone is played as 16-bit PCM, while the plug-in is expected to receive 32-bit float.
        // The format compared below is thus that of the received stream, not the player's.
        Win32::WAVEFORMATEXTENSIBLE pcm = Os::MakeWaveFormat(Os::AudioSampleType::Pcm, 2, 48000, 16);
        SmartPtr<RemoteDisplay::COutputAudioDevice> output = new RemoteDisplay::COutputAudioDevice(system);
        // A device that cannot be opened just ends the thread; the test then fails on too few
        // samples.
        if (output->Initialize(pcm) != 1) return;
        hvtest::PlaySineUntil(stop, 1000, 48000, 2, [&](const std::vector<uint8_t>& chunk) {
            SmartPtr<Base::ByteArray> body = new Base::ByteArray(chunk.data(), chunk.size());
            return output->WriteAudioBuffer(new RemoteDisplay::CAudioBuffer(pcm, 0, body, 0, 0)) == 1;
        });
        output->Stop();
    });
    // Joins the player on each way out of the test, including a failed assertion in the middle of
    // the loop: destroying a thread that is still joinable would terminate the process. It is
    // declared after the thread, so it is destroyed before it, and it sets stop first because the
    // player runs until then.
    struct StopPlayer {
        std::atomic<bool>& stop;
        std::thread& player;
        ~StopPlayer() {
            stop = true;
            player.join();
        }
    } stopPlayer{stop, player};

    PlugIn plugIn;
    ASSERT_TRUE(plugIn.ConnectWhenListening());
    ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 1}));
    std::vector<uint8_t> format = {0xFE, 0xFF, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xDC, 0x05, 0x00,
                                   0x08, 0x00, 0x20, 0x00, 0x16, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00};
    const Win32::GUID floatFormat = Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    const uint8_t* guid = reinterpret_cast<const uint8_t*>(&floatFormat);
    // The 16 GUID bytes complete the 24 above to 40, which is the length of the slice from offset
    // 8 to 48 that each audio header is compared with.
    format.insert(format.end(), guid, guid + 16);

    std::vector<float> left;
    std::vector<int32_t> kinds;
    Message m;
    const auto bound = Clock::now() + std::chrono::milliseconds(kWatchdogMs);
    auto frames = [&] { return std::count(kinds.begin(), kinds.end(), 1); };
    // Runs until one second of audible sound (48000 samples of one channel) and at least one frame
    // have come. The time bound and a failed Read are the other ways out, and the assertions after
    // the loop tell them apart from success.
    while ((left.size() < 48000 || frames() == 0) && Clock::now() < bound && plugIn.Read(m)) {
        kinds.push_back(m.Kind());
        if (m.Kind() != 2) continue;
        ASSERT_EQ(format, std::vector<uint8_t>(m.head.begin() + 8, m.head.begin() + 48));
        EXPECT_EQ(0u, m.header.Audio.Reserved0);
        // Silent buffers are left out of the samples, so the quiet stretch before the player
        // starts neither counts towards the second of sound nor weakens the tone. Their headers
        // have been checked by then.
        if (m.header.Audio.Flags & 2) continue;  // silent
        // The payload interleaves two channels; one is enough to look for the tone.
        const std::vector<float> chunk = hvtest::FirstChannelF32(m.payload.data(), m.payload.size(), 2);
        left.insert(left.end(), chunk.begin(), chunk.end());
    }
    ASSERT_GE(left.size(), 48000u) << "not enough audible audio arrived";
    EXPECT_TRUE(hvtest::CarriesTone(left, 48000, 1000, 20, 4));
    // Frames interleave with the audio.
    EXPECT_GT(frames(), 0);
}

TEST_F(ObsPipeTest, RefusedStartsDropTheClientAndTellIdle) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // The remote-screen window is open: refused before the other computer hears anything.
    core->viewWindow = 1;
    {
        PlugIn plugIn;
        ASSERT_TRUE(plugIn.ConnectWhenListening());
        ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 0}));
        EXPECT_TRUE(plugIn.WaitForClose());
        EXPECT_TRUE(WaitForLog(kRefused, 1));
    }
    core->viewWindow = 0;
    // Audio that does not start: the viewer made for it stops and idle follows busy.
    server->failAudio = 1;
    {
        PlugIn plugIn;
        ASSERT_TRUE(plugIn.ConnectWhenListening());
        ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 1}));
        EXPECT_TRUE(plugIn.WaitForClose());
        EXPECT_TRUE(WaitForLog(kRefused, 2));
        // The peer must have heard busy first, with the screen flag 2, and idle afterwards. This
        // shows that the failure came after the announcement and that the announcement was taken
        // back.
        EXPECT_FALSE(peer->Take([](const std::string& l) { return l.rfind("transfer 0 ", 0) == 0 && l.back() == '2'; })
                         .empty());
        EXPECT_FALSE(peer->TakeStarting("transfer 1 ").empty());
        EXPECT_EQ(0, server->get_PollingStarted());
        // The viewer object is still held by the core after the failed start, so the test can look
        // at it directly: neither its polling nor its audio receive task may still be running.
        SmartPtr<RemoteDisplay::CSimpleRemoteClient> viewer = core->get_RemoteClient();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(0, viewer->IsPolling());
        SmartPtr<RemoteDisplay::CAudioClient> audio = viewer->GetAudioClient();
        ASSERT_TRUE(audio);
        EXPECT_EQ(0, audio->GetReceiveTask()->IsRunning());
    }
    // This seam does not reset itself; left set, it would also refuse later clients that ask for
    // audio.
    server->failAudio = 0;
    // The link is still there: the next plug-in is served.
    ExpectANewClientServed();
}

TEST_F(ObsPipeTest, OnlyOneClientOfThisUserIsAdmitted) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    PlugIn first;
    ASSERT_TRUE(first.ConnectWhenListening());
    ASSERT_TRUE(first.Send(ObsClientRequest{0, 24, 0, 0}));
    ASSERT_TRUE(first.ReadUntil(IsFrame));
    PlugIn second;
    EXPECT_FALSE(second.Connect());
    // The second attempt must not even reach the accept step, so the total stays at the first
    // client's 1.
    EXPECT_EQ(1u, LogCount(kAccepted));
    first.Close();
    EXPECT_FALSE(peer->TakeStarting("transfer 1 ").empty());

    // Changing to another user needs root. The checks above have already run, so a skip here
    // leaves out just the second half.
    if (::geteuid() != 0) GTEST_SKIP() << "the other-user case needs root";
    // A process of another user (uid 65534) cannot reach the listening pipe.
    ASSERT_TRUE(WaitFor([] { return fs::exists(PlugIn::SocketPath()); }));
    // The child leaves through _exit on each path, so it runs no fixture destructors and no test
    // framework shutdown; those would act on the parent's peer, servers and files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after giving up uid 0 the process would no longer be
        // allowed to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        PlugIn stranger;
        ::_exit(stranger.Connect() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the other user connected; 3: the child could not change user";
    // This user still gets in.
    PlugIn again;
    ASSERT_TRUE(again.ConnectWhenListening());
    ASSERT_TRUE(again.Send(ObsClientRequest{0, 24, 0, 0}));
    EXPECT_TRUE(again.ReadUntil(IsFrame));
}

TEST_F(ObsPipeTest, ImagesTheConverterRefusesDropOnlyThatClient) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    for (const int mode : {CObsTestServer::UnconvertibleDepth, CObsTestServer::ConversionThrows}) {
        SCOPED_TRACE(mode);
        // Set before the client connects, so that the first image made for this client is the
        // refused one.
        server->imageMode = mode;
        PlugIn plugIn;
        ASSERT_TRUE(plugIn.ConnectWhenListening());
        ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 0}));
        std::vector<int32_t> kinds;
        // Keep-alive messages may still arrive, so the test reads on until the server closes the
        // connection and requires that no frame was among them.
        EXPECT_FALSE(plugIn.ReadUntil(IsFrame, &kinds)) << "a frame came of a refused image";
        EXPECT_FALSE(peer->TakeStarting("transfer 1 ").empty());
        EXPECT_TRUE(WaitFor([&] { return server->get_PollingStarted() == 0; }));
    }
    // One line for two dropped clients: the image without a conversion is dropped without this
    // message, and only the thrown exception is logged, with its text.
    EXPECT_EQ(1u, LogCount("CObsServerTask dropped its client: the image cannot be converted"));
    // Two clients in a row have failed by now, and the exception must not have ended the task that
    // serves the next one.
    EXPECT_TRUE(server->get_Task()->IsRunning());
    ExpectANewClientServed();
}

// ---- The user-interface thread --------------------------------------------------------------------------

constexpr Win32::UINT kSetViewWindow = Win32::WM_USER + 1;

TEST_F(ObsPipeTest, TheViewerSlotIsTakenBeforeTheOtherComputerIsAsked) {
    // The other computer never answers whether its session is locked: the
    // server waits there (10 s) with the slot already taken.
    StartRig(false, {"--swallow", "UI_IsSessionLocked"});
    if (IsSkipped() || HasFatalFailure()) return;
    PlugIn plugIn;
    ASSERT_TRUE(plugIn.ConnectWhenListening());
    ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 0}));
    // The peer's line proves that the question has arrived and will stay unanswered, so the two
    // checks that follow fall within the server's wait.
    ASSERT_FALSE(peer->TakeStarting("swallowed UI_IsSessionLocked").empty());
    EXPECT_EQ(1, server->get_PollingStarted());
    EXPECT_EQ(1, core->IsObsViewerActive());
    // Unanswered means unlocked: the frames come after the wait.
    ASSERT_TRUE(plugIn.ReadUntil(IsFrame));
    // NextTransfer returns the oldest announcement, so this also shows that nothing else was
    // announced while the server was waiting.
    EXPECT_EQ("0 2", NextTransfer());
    plugIn.Close();
    EXPECT_EQ("1 0", NextTransfer());
    EXPECT_TRUE(WaitFor([&] { return server->get_PollingStarted() == 0; }));
}

TEST_F(ObsPipeTest, WhileTheViewerRunsEveryAnnouncementKeepsTheScreenVisible) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    PlugIn plugIn;
    ASSERT_TRUE(plugIn.ConnectWhenListening());
    ASSERT_TRUE(plugIn.Send(ObsClientRequest{0, 24, 0, 0}));
    ASSERT_TRUE(plugIn.ReadUntil(IsFrame));
    EXPECT_EQ("0 2", NextTransfer());
    // Files open here as well: busy with both.
    EXPECT_EQ(1, core->NotifyRemoteBusy(CObsTestCore::SessionFlagFiles));
    EXPECT_EQ("0 3", NextTransfer());
    // The files close: the screen is still shown, not idle.
    EXPECT_EQ(1, core->NotifyRemoteIdle());
    EXPECT_EQ("0 2", NextTransfer());
    // The plug-in goes: now idle.
    plugIn.Close();
    EXPECT_EQ("1 0", NextTransfer());
    // The slot has to be free before the next call, or the screen flag could still be added and
    // the answer would be 3 instead of 1.
    EXPECT_TRUE(WaitFor([&] { return server->get_PollingStarted() == 0; }));
    EXPECT_EQ(1, core->NotifyRemoteBusy(CObsTestCore::SessionFlagFiles));
    EXPECT_EQ("0 1", NextTransfer());
}

TEST_F(ObsPipeTest, TheRemoteScreenWindowIsAskedForOnTheUserInterfaceThread) {
    // Its state is a plain int written on the user-interface thread: a read
    // on the server's task would be a data race (the thread sanitizer's
    // build reports it).
    uiWindowState = true;
    // Made before StartRig, which needs its window handle. The core does not exist yet at that
    // point; the handler touches it only for kSetViewWindow, and the test sends that after the rig
    // is up.
    ui = std::make_unique<UiThread>([this](Os::Message& m) -> Win32::LRESULT {
        // Hands queued core work to the core on this thread. Without this line, the core's
        // question about the window would go unanswered here.
        if (m.msg == HVSyncLib::WM_CORE_RUN) return CObsTestCore::HandleCoreMessage(m);
        if (m.msg == kSetViewWindow) {
            core->uiViewWindow = static_cast<int>(m.wParam);
            return 1;
        }
        return 0;
    });
    StartRig(false, {}, ui->hwnd());
    if (IsSkipped() || HasFatalFailure()) return;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The reply 1 comes after the value is stored, so the plug-in that connects next meets the
        // new state.
        ASSERT_EQ(1, ui->Send(kSetViewWindow, 1));
        {
            PlugIn refused;
            ASSERT_TRUE(refused.ConnectWhenListening());
            ASSERT_TRUE(refused.Send(ObsClientRequest{0, 24, 0, 0}));
            EXPECT_TRUE(refused.WaitForClose());
            // Each round adds one refusal, so the expected total equals the round number.
            EXPECT_TRUE(WaitForLog(kRefused, static_cast<size_t>(round)));
        }
        ASSERT_EQ(1, ui->Send(kSetViewWindow, 0));
        PlugIn served;
        ASSERT_TRUE(served.ConnectWhenListening());
        ASSERT_TRUE(served.Send(ObsClientRequest{0, 24, 0, 0}));
        ASSERT_TRUE(served.ReadUntil(IsFrame));
        // A refused client must not have been announced: a line from it would still be waiting and
        // would be returned here in place of this client's.
        EXPECT_EQ("0 2", NextTransfer());
        served.Close();
        EXPECT_EQ("1 0", NextTransfer());
        EXPECT_TRUE(WaitFor([&] { return server->get_PollingStarted() == 0; }));
    }
}

TEST_F(ObsPipeTest, ShutdownEndsTheTaskAndRemovesTheSocket) {
    StartRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // A client that sends nothing holds the task in its read.
    PlugIn silent;
    ASSERT_TRUE(silent.ConnectWhenListening());
    // Makes sure that the shutdown meets a task that already holds a client, not one still waiting
    // for a connection.
    ASSERT_TRUE(WaitForLog(kAccepted, 1));
    // The state is read directly afterwards, without WaitFor: Shutdown must not return before the
    // task has ended, even though the client is still connected and silent.
    EXPECT_EQ(1, core->Shutdown());
    EXPECT_EQ(0, server->get_Task()->IsRunning());
    EXPECT_EQ(0, server->get_PollingStarted());
    EXPECT_FALSE(fs::exists(PlugIn::SocketPath()));
    EXPECT_TRUE(silent.WaitForClose());
    PlugIn late;
    // With the socket file removed there is nothing to connect to, so one attempt is enough.
    EXPECT_FALSE(late.Connect());
    // The server stays in the core.
    EXPECT_EQ(server.Get(), core->get_ObsServer().Get());
}

}  // namespace
