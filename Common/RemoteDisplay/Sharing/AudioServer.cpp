#include "RemoteDisplay/Sharing/AudioServer.h"

#include <cstring>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Sync/Thread.h"
#include "RemoteDisplay/Model/FrameCounter.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Transports::CCallbackParams;

namespace {
const char16_t* const kNames[3] = {u"ReadAudioBuffer", u"ControlAudioSession", u"GetLoopbackSampleRate"};
}  // namespace

CAudioServer::CBaseAudioServerCallback::CBaseAudioServerCallback(SmartPtr<CServerLink> link) : m_link(link) {
    if (!link) HV_THROW(new Base::ArgumentNullException(u"Argument server is NULL"));
}

int CAudioServer::CBaseAudioServerCallback::GetQueueIndex() {
    return static_cast<int>(CRemoteDisplayGlobalConfig::GetInstance()->AudioQueueIndex.load());
}

void CAudioServer::CReadAudioBufferCallback::Invoke(CCallbackParams& params) {
    if (!m_priorityTried) {
        Os::SetCurrentThreadPriority(Win32::THREAD_PRIORITY_TIME_CRITICAL);
        m_priorityTried = 1;
    }
    SmartPtr<Base::MemoryStreamReadonly> request = new Base::MemoryStreamReadonly(params.m_Input);
    uint32_t type = 0;
    Base::ReadPrimitive(request.Get(), type);
    SmartPtr<CAudioServer> server = Server();
    SmartPtr<CLoopbackAudioDevice> device = server && type == AUDIO_DEVICE_TYPE_LOOPBACK ? server->GetDevice() : nullptr;
    SmartPtr<CAudioBuffer> buffer;
    if (device && (device->IsStarted() || device->Start())) buffer = device->ReadAudioBuffer();
    SmartPtr<Base::MemoryStream> reply = new Base::MemoryStream();
    Base::WritePrimitive(reply.Get(), static_cast<int32_t>(buffer ? 1 : 0));
    if (buffer) buffer->Serialize(reply.Get());
    params.m_Output = reply->ToArray();
}

void CAudioServer::CControlAudioSessionCallback::Invoke(CCallbackParams& params) {
    SmartPtr<Base::MemoryStreamReadonly> request = new Base::MemoryStreamReadonly(params.m_Input);
    uint32_t type = 0, operation = 0;
    Base::ReadPrimitive(request.Get(), type);
    Base::ReadPrimitive(request.Get(), operation);
    SmartPtr<CAudioServer> server = Server();
    SmartPtr<CLoopbackAudioDevice> device = server && type == AUDIO_DEVICE_TYPE_LOOPBACK ? server->GetDevice() : nullptr;
    int32_t result = 0;
    if (device) {
        switch (operation) {
            case 1: result = device->Start(); break;
            case 2: result = device->Stop(); break;
            case 3: result = device->Restart(); break;  // stop, then start, without a gap
            default: break;
        }
    }
    SmartPtr<Base::MemoryStream> reply = new Base::MemoryStream();
    Base::WritePrimitive(reply.Get(), result);
    params.m_Output = reply->ToArray();
}

void CAudioServer::CGetLoopbackSampleRateCallback::Invoke(CCallbackParams& params) {
    SmartPtr<CAudioServer> server = Server();
    SmartPtr<IAudioSystem> system = server ? server->GetSystem() : nullptr;
    Win32::WAVEFORMATEXTENSIBLE format{};
    const bool ok = system && Win32::SUCCEEDED(system->GetMixFormat(&format));
    if (ok && format.Format.wFormatTag != 0xFFFE) {
        // A plain format: its 18 bytes, then zeros.
        uint8_t bytes[40] = {};
        std::memcpy(bytes, &format, 18);
        std::memcpy(&format, bytes, 40);
    }
    SmartPtr<Base::MemoryStream> reply = new Base::MemoryStream();
    Base::WritePrimitive(reply.Get(), static_cast<int32_t>(ok ? 1 : 0));
    if (ok) reply->Write(reinterpret_cast<const unsigned char*>(&format), 0, 40);
    params.m_Output = reply->ToArray();
}

CAudioServer::CAudioServer(SmartPtr<IAudioSystem> system)
    : m_system(system ? system : CreatePulseAudioSystem()), m_link(new CServerLink(this)) {}

CAudioServer::~CAudioServer() {
    m_link->Cut();
    ReleaseChannel();
}

int CAudioServer::UseChannel(SmartPtr<Transports::CCommunicationChannel> channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument Channel is NULL"));
    m_channel = channel;
    m_read = new CReadAudioBufferCallback(m_link);
    channel->RegisterRPC(kNames[0], m_read.Get());
    m_control = new CControlAudioSessionCallback(m_link);
    channel->RegisterRPC(kNames[1], m_control.Get());
    m_rate = new CGetLoopbackSampleRateCallback(m_link);
    channel->RegisterRPC(kNames[2], m_rate.Get());
    return 1;
}

void CAudioServer::ReleaseChannel() {
    if (!m_channel) return;
    for (const char16_t* name : kNames) m_channel->UnregisterRPC(name);
    m_channel = nullptr;
}

int CAudioServer::CreateLoopbackDevice() {
    SmartPtr<CLoopbackAudioDevice> device = new CLoopbackAudioDevice(m_system);
    Base::ScopeLock guard(&m_lock);
    m_device = device;
    return 1;
}

int CAudioServer::ReleaseLoopbackDevice() {
    SmartPtr<CLoopbackAudioDevice> device;
    {
        Base::ScopeLock guard(&m_lock);
        device = m_device;
        m_device = nullptr;
    }
    if (device) device->Stop();
    return 1;
}

SmartPtr<CLoopbackAudioDevice> CAudioServer::GetDevice() {
    Base::ScopeLock guard(&m_lock);
    return m_device;
}

}  // namespace RemoteDisplay
