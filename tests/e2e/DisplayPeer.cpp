// display_peer: serves the sharing side of remote control (CSimpleRemoteServer)
// over a plain TCP server channel, so that a viewer can be exercised from
// outside the process (test support, not a feature).
//
//   display_peer --address 127.0.0.1 --port N
//
// X comes from DISPLAY, sound from PULSE_SERVER. The application's values:
// input queue 1, audio queue 2, full-size records, 1 ms frame wait; started
// with the clipboard exchange over a clipboard in memory. Prints "listening N"
// once bound. Standard input takes lines: "clipboard-text T" puts the text T
// on the clipboard and prints "clipboard-set T" once it is there. Every clipboard state received from the viewer prints
// "clipboard-received <type> <text>". Ends with 0 when standard input closes
// or on SIGTERM (or SIGINT); bad arguments: usage and 2; no listening: 1.
#include <cstdio>
#include <mutex>
#include <string>

#include "Base/String.h"
#include "PeerSupport.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/RemoteServer.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

const peer::Program kProgram{"display_peer", "usage: display_peer --address A.B.C.D --port N\n"};

int Parse(int argc, char** argv, peer::Endpoint& o) {
    if (int code = peer::ParseOptions(kProgram, argc, argv, o, nullptr)) return code;
    if (o.address.empty() || o.port < 0) return kProgram.Usage("--address and --port are required");
    return 0;
}

// A clipboard in memory that reports what the viewer puts on it.
class ReportingClipboard : public RemoteDisplay::CMemoryClipboard {
public:
    void Close() override {
        std::lock_guard<std::recursive_mutex> self(m_mutex);
        CMemoryClipboard::Close();
        if (m_reporting) return;
        const uint32_t now = GetSequenceNumber();
        if (now == m_expected) return;
        m_expected = now;
        m_reporting = true;
        Base::SmartPtr<RemoteDisplay::CClipboardState> state = RemoteDisplay::CClipboardState::FromSystemClipboard(this);
        m_reporting = false;
        if (!state) return;
        // A text state leaves its text alone on the clipboard, which reads
        // back as one binary item: reported as the text it came as.
        unsigned type = state->get_Type();
        Base::SmartPtr<RemoteDisplay::ClipboardBinaryDataList> items = state->get_BinaryDataList();
        if (type == RemoteDisplay::ClipboardDataType_Binary && items && items->get_Count() == 1 &&
            items->get_Item(0)->get_FormatId() == Win32::CF_UNICODETEXT)
            type = RemoteDisplay::ClipboardDataType_Text;
        peer::PrintLine("clipboard-received %u %s", type,
                        state->GetText().IsNull() ? "" : state->GetText().ToUtf8String().c_str());
    }
    // Puts text from this side: not reported.
    void PutLocalText(const std::string& text) {
        std::lock_guard<std::recursive_mutex> self(m_mutex);
        RemoteDisplay::CClipboardState state(Base::String::FromUtf8(text.c_str()));
        m_reporting = true;
        state.SetSystemClipboard(this, 0);
        m_reporting = false;
        m_expected = GetSequenceNumber();
    }

private:
    std::recursive_mutex m_mutex;
    bool m_reporting = false;
    uint32_t m_expected = 0;
};

int Run(const peer::Endpoint& o, peer::StopInput& input) {
    auto config = RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance();
    config->InputQueueIndex = 1;
    config->AudioQueueIndex = 2;
    config->DiffEnabled = 0;
    config->FrameWaitTimeoutMs = 1;

    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        Transports::DefaultStatusCallback, o.port, Base::String::FromUtf8(o.address.c_str()));
    Base::SmartPtr<ReportingClipboard> clipboard = new ReportingClipboard();
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = new RemoteDisplay::CSimpleRemoteServer();
    if (!server->Initialize(channel.Get(), nullptr, clipboard.Get())) {
        std::fprintf(stderr, "display_peer: the sharing server does not start\n");
        return 1;
    }
    server->Start(RemoteDisplay::CCommonDisplayWindow::ClipboardExchange);
    if (!peer::StartListening(kProgram, channel.Get(), o)) {
        server->Shutdown();
        channel->Stop();
        return 1;
    }
    input.OnLine([&](const std::string& line) {
        const std::string command = "clipboard-text ";
        if (line.compare(0, command.size(), command) != 0) return;
        const std::string text = line.substr(command.size());
        clipboard->PutLocalText(text);
        peer::PrintLine("clipboard-set %s", text.c_str());
    });
    input.StopRequested(-1);
    server->Shutdown();
    channel->Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    peer::Endpoint options;
    if (int code = Parse(argc, argv, options)) return code;
    return peer::Main(kProgram, [&](peer::StopInput& input) { return Run(options, input); });
}
