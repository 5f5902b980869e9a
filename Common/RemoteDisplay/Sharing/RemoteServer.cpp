/*
 * Builds, runs and takes down the window server and the audio server that share one channel.
 * Initialize has to come first: until it has made the window server, Start and the option calls
 * answer 0. They reach the window server alone, while Shutdown and the destructor deal with both
 * servers.
 */
#include "RemoteDisplay/Sharing/RemoteServer.h"

#include "Base/Exception.h"

namespace RemoteDisplay {

using Base::SmartPtr;

CSimpleRemoteServer::CSimpleRemoteServer(const DisplayWindowEnvironment& environment, SmartPtr<IAudioSystem> audio)
    : m_environment(environment), m_audio(audio) {}

CSimpleRemoteServer::~CSimpleRemoteServer() {
    if (m_windowServer) m_windowServer->Shutdown();
    if (m_audioServer) m_audioServer->Detach();
}

// Each step needs the one before it, so the first failure returns 0. If the window side fails, no
// audio server is made and m_audioServer stays null.
int CSimpleRemoteServer::Initialize(SmartPtr<Transports::CCommunicationChannel> channel,
                                    SmartPtr<IClipboardFileTransfer> fileTransfer, SmartPtr<IClipboard> clipboard) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_channel = channel;
    m_windowServer = new CWindowServer(m_environment);
    if (!m_windowServer->CreateDisplayWindow()) return 0;
    if (!m_windowServer->UseChannel(channel)) return 0;
    if (!m_windowServer->SetSyncEngine(fileTransfer)) return 0;
    if (!m_windowServer->SetClipboard(clipboard)) return 0;
    m_audioServer = new CAudioServer(m_audio);
    if (!m_audioServer->CreateLoopbackDevice()) return 0;
    if (!m_audioServer->UseChannel(channel)) return 0;
    return 1;
}

int CSimpleRemoteServer::Start(unsigned options) { return m_windowServer ? m_windowServer->Start(options) : 0; }
unsigned CSimpleRemoteServer::GetOptions() { return m_windowServer ? m_windowServer->GetOptions() : 0; }
unsigned CSimpleRemoteServer::SetOptions(unsigned bits) { return m_windowServer ? m_windowServer->SetOptions(bits) : 0; }
unsigned CSimpleRemoteServer::ClearOptions(unsigned bits) {
    return m_windowServer ? m_windowServer->ClearOptions(bits) : 0;
}

// A missing or failing window server is dropped, so later Start and option calls return 0; the
// audio server is then only detached. After a success both pointers stay set, and the destructor
// calls the window server's Shutdown again.
int CSimpleRemoteServer::Shutdown() {
    if (!m_windowServer || !m_windowServer->Shutdown()) {
        m_windowServer = nullptr;
        if (m_audioServer) m_audioServer->Detach();
        return 0;
    }
    if (!m_audioServer) return 0;
    m_audioServer->Detach();
    if (!m_audioServer->ReleaseLoopbackDevice()) {
        m_audioServer = nullptr;
        return 0;
    }
    return 1;
}

}  // namespace RemoteDisplay
