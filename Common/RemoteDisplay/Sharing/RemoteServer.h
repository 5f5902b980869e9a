#pragma once
// CSimpleRemoteServer: the sharing side of remote control on one channel: the
// window server (screen, input, clipboard) and the audio server.
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Sharing/AudioServer.h"
#include "RemoteDisplay/Sharing/WindowServer.h"

namespace RemoteDisplay {

class CSimpleRemoteServer : public virtual Base::Object {
public:
    // environment: for the display window; audio: the sound system (null:
    // PulseAudio with the default options).
    explicit CSimpleRemoteServer(const DisplayWindowEnvironment& environment = {},
                                 Base::SmartPtr<IAudioSystem> audio = nullptr);
    ~CSimpleRemoteServer() override;

    // Null channel: ArgumentNullException "Argument channel is NULL". 1 when
    // both servers are up; a failure leaves what was made.
    virtual int Initialize(Base::SmartPtr<Transports::CCommunicationChannel> channel,
                           Base::SmartPtr<IClipboardFileTransfer> fileTransfer,
                           Base::SmartPtr<IClipboard> clipboard = nullptr);
    virtual int Start(unsigned options);
    virtual unsigned GetOptions();
    virtual unsigned SetOptions(unsigned bits);
    virtual unsigned ClearOptions(unsigned bits);
    // Cuts the procedures' links (later calls answer at once as without a
    // window or device) and releases the loopback device; 0 when a server is missing.
    virtual int Shutdown();

    Base::SmartPtr<CWindowServer> get_WindowServer() const { return m_windowServer; }
    Base::SmartPtr<CAudioServer> get_AudioServer() const { return m_audioServer; }

private:
    Base::SmartPtr<Transports::CCommunicationChannel> m_channel;
    Base::SmartPtr<CWindowServer> m_windowServer;
    Base::SmartPtr<CAudioServer> m_audioServer;
    DisplayWindowEnvironment m_environment;
    Base::SmartPtr<IAudioSystem> m_audio;
};

}  // namespace RemoteDisplay
