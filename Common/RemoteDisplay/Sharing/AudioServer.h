#pragma once
// CAudioServer: what this computer plays, captured from the default sink's
// monitor and handed out on request through three procedures:
//
//   "ReadAudioBuffer"        u32 device type; reply i32 present, CAudioBuffer
//   "ControlAudioSession"    u32 device type, u32 operation (1 start, 2 stop, 3 restart); reply i32 result
//   "GetLoopbackSampleRate"  request ignored; reply i32 ok, the 40-byte mix format
//
// The procedures reach the server through a link that ReleaseChannel, the
// sharing server's Shutdown and the destruction cut; a later call answers as
// without a device (present 0, result 0).
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/AudioDevice.h"
#include "RemoteDisplay/Sharing/WindowServer.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace RemoteDisplay {

class CAudioServer : public virtual Base::Object {
public:
    class CBaseAudioServerCallback : public Transports::CChannelCallback {
    public:
        // Null link: ArgumentNullException "Argument server is NULL".
        explicit CBaseAudioServerCallback(Base::SmartPtr<CServerLink> link);
        int GetQueueIndex() override;

    protected:
        Base::SmartPtr<CAudioServer> Server() { return m_link->Take<CAudioServer>(); }
        Base::SmartPtr<CServerLink> m_link;
    };
    class CReadAudioBufferCallback : public CBaseAudioServerCallback {
    public:
        using CBaseAudioServerCallback::CBaseAudioServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;

    private:
        int m_priorityTried = 0;  // "Pro Audio": the thread priority, tried once
    };
    class CControlAudioSessionCallback : public CBaseAudioServerCallback {
    public:
        using CBaseAudioServerCallback::CBaseAudioServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
    };
    class CGetLoopbackSampleRateCallback : public CBaseAudioServerCallback {
    public:
        using CBaseAudioServerCallback::CBaseAudioServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
    };

    // system: the sound system (null: PulseAudio with the default options).
    explicit CAudioServer(Base::SmartPtr<IAudioSystem> system = nullptr);
    ~CAudioServer() override;

    virtual int UseChannel(Base::SmartPtr<Transports::CCommunicationChannel> channel);
    virtual void ReleaseChannel();
    virtual int CreateLoopbackDevice();
    virtual int ReleaseLoopbackDevice();
    // Cuts the procedures' link.
    void Detach() { m_link->Cut(); }

    Base::SmartPtr<CLoopbackAudioDevice> GetDevice();
    Base::SmartPtr<IAudioSystem> GetSystem() { return m_system; }

private:
    Base::SmartPtr<CReadAudioBufferCallback> m_read;
    Base::SmartPtr<CControlAudioSessionCallback> m_control;
    Base::SmartPtr<CGetLoopbackSampleRateCallback> m_rate;
    Base::SmartPtr<Transports::CCommunicationChannel> m_channel;
    Base::SmartPtr<CLoopbackAudioDevice> m_device;
    Base::SmartPtr<IAudioSystem> m_system;
    Base::Lock m_lock;
    Base::SmartPtr<CServerLink> m_link;
};

}  // namespace RemoteDisplay
