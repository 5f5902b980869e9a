#pragma once
// The Wayland sharing tests' common ground: a sharing server on the serving
// end of a loopback TCP channel and a viewer on the other, in this process,
// with the sharing log kept for failure messages.
//
//   LoopbackShare share;
//   ASSERT_TRUE(share.Start());            // after the desktop's environment is exported
//   ASSERT_EQ(share.remote->StartPollingForChanges(new CountingUpdates()), 1);
//   EXPECT_TRUE(share.ViewerShows(10, 10, 0x336699));
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Base/Log.h"
#include "FreePort.h"
#include "PairChannel.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/RemoteServer.h"
#include "RemoteDisplay/Sharing/WaylandDisplayWindow.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TempDir.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace RemoteDisplay {

// A watchdog against hanging, not a timing check.
inline bool WaitFor(const std::function<bool()>& condition) { return hvtest::WaitUntil(condition, 60000); }

// 0x00RRGGBB of a 24-bit image's pixel (0xFF000000 outside it).
inline uint32_t PixelOf(CBitmapImage* image, int x, int y) {
    if (!image || image->get_BitsPerPixel() != 24 || x < 0 || y < 0 || x >= static_cast<int>(image->get_Width()) ||
        y >= static_cast<int>(image->get_Height()))
        return 0xFF000000u;
    const uint8_t* p = image->get_Bits()->get_Data() + y * image->get_Stride() + x * 3;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

class CountingUpdates : public CDisplayUpdateCallback {
public:
    int OnDisplayUpdate() override { return 1; }
};

struct LoopbackShare {
    Base::SmartPtr<Transports::CTcpChannel> serving, viewing;
    Base::SmartPtr<CSimpleRemoteServer> server;
    Base::SmartPtr<CMemoryClipboard> clipboard;
    Base::SmartPtr<CSimpleRemoteClient> remote;
    // The sharing log, in a folder of this test's own (runs beside it have theirs).
    hvtest::TempDir logDir;
    std::string logPath;

    ~LoopbackShare() { Stop(); }

    // Connects the two ends and starts the server with the clipboard exchange.
    ::testing::AssertionResult Start() {
        logPath = (logDir / "wayland-sharing.log").string();
        Base::g_Log.Open(Base::String::FromUtf8(logPath.c_str()), 0);
        // Each line in the file at once: the tests read it while sharing.
        Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);
        // As the application: input on a queue of one thread, in arrival order.
        CRemoteDisplayGlobalConfig::GetInstance()->InputQueueIndex = 1;
        const int port = hvtest::FreePort();
        serving = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        viewing = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        server = new CSimpleRemoteServer();
        clipboard = new CMemoryClipboard();
        if (server->Initialize(serving.Get(), nullptr, clipboard.Get()) != 1)
            return ::testing::AssertionFailure() << "the server does not initialize";
        remote = new CSimpleRemoteClient(4);
        if (remote->Initialize(viewing.Get()) != 1) return ::testing::AssertionFailure() << "the viewer does not initialize";
        if (!serving->Start() || !viewing->Start()) return ::testing::AssertionFailure() << "the channel does not start";
        if (!WaitFor([&] { return remote->IsConnected() != 0; })) return ::testing::AssertionFailure() << "no connection";
        if (server->Start(CCommonDisplayWindow::ClipboardExchange) != 1)
            return ::testing::AssertionFailure() << "the server does not start";
        return ::testing::AssertionSuccess();
    }
    void Stop() {
        CRemoteDisplayGlobalConfig::GetInstance()->InputQueueIndex = 0;
        if (remote) remote->Close();
        if (server) server->Shutdown();
        if (viewing) viewing->Stop();
        if (serving) serving->Stop();
        remote = nullptr;
        server = nullptr;
        viewing = serving = nullptr;
        Base::g_Log.Close();
    }

    // The sharing log so far.
    std::string Log() const {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return "\n--- sharing log ---\n" + text.str();
    }
    CWaylandDisplayWindow* Window() {
        return dynamic_cast<CWaylandDisplayWindow*>(server->get_WindowServer()->GetDisplayWindow().Get());
    }
    // The viewer polls until its picture of monitor 1 shows `rgb` at (x, y).
    bool ViewerShows(int x, int y, uint32_t rgb) {
        return WaitFor([&] {
            Base::SmartPtr<CDisplayState> state = remote->GetDisplayState();
            Base::SmartPtr<CMonitorState> m = state ? state->GetMonitorState(1) : nullptr;
            return m && PixelOf(m->get_Image().Get(), x, y) == rgb;
        });
    }
};

}  // namespace RemoteDisplay
