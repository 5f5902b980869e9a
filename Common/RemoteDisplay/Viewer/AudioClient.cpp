/*
 * Fetches the sharing computer's audio over the channel, one request at a time, and plays it or
 * passes it to a callback. StartReceiving stores the callback and starts the current task, whose
 * Run reads that callback once and picks the loop. Both loops repeat the same cycle: read a
 * buffer, deliver it, count it as idle or audible, then wait on the cancel event. Failed calls
 * come back as 0 or null, so the loops treat a failed read like a quiet one. The client's lock
 * covers member access only, not remote calls or waits.
 */
#include "RemoteDisplay/Viewer/AudioClient.h"

#include <cstring>
#include <exception>

#include "Base/ByteArray.h"
#include "Base/List.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Sync/Thread.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

constexpr uint32_t SilentFlag = 2;  // AUDCLNT_BUFFERFLAGS_SILENT

// A null buffer, null data and zero-length data all count as no data, so the loops can pass in
// ReadAudioBuffer's result unchecked.
bool HasData(CAudioBuffer* buffer) {
    if (!buffer) return false;
    SmartPtr<Base::ByteArray> data = buffer->get_Data();
    return data && data->get_Length() > 0;
}

// Compares raw bytes, so the same format written in two ways counts as different. That is why Play
// runs the peer's format through NormalizeFormat before comparing.
bool SameFormat(const Win32::WAVEFORMATEXTENSIBLE& a, const Win32::WAVEFORMATEXTENSIBLE& b) {
    return std::memcmp(&a, &b, sizeof(Win32::WAVEFORMATEXTENSIBLE)) == 0;
}

}  // namespace

// ---- CReceiveAudioTask -----------------------------------------------------------------------

CAudioClient::CReceiveAudioTask::CReceiveAudioTask(CAudioClient* client) : m_client(client) {}

CAudioClient::CReceiveAudioTask::~CReceiveAudioTask() = default;

int CAudioClient::CReceiveAudioTask::Run() {
    // The local SmartPtr keeps the callback alive for the whole run, even if StartReceiving
    // replaces the stored one meanwhile.
    SmartPtr<CAudioUpdateCallback> callback = m_client->GetCallback();
    if (!callback) return Play();
    return PlayWithCallback(callback);
}

void CAudioClient::CReceiveAudioTask::IdleStep(uint64_t& idle, Win32::DWORD& wait) {
    // Both counters belong to the calling loop, which resets them on audible data. From zero,
    // reads 1 to 100 leave the wait at 0, reads 101 to 250 set it to 10 ms, and read 251 asks for
    // a capture restart and returns both to 0, so the next reads run at full speed again.
    ++idle;
    if (idle > SlowIdleReads) wait = SlowIdleWaitMs;
    if (idle > RestartIdleReads) {
        m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_RESTART);
        idle = 0;
        wait = 0;
    }
}

bool CAudioClient::CReceiveAudioTask::WaitStep(Win32::DWORD wait) {
    // A wait of 0 still polls the cancel event, so cancellation is noticed even while reads run
    // back to back. Any result other than a timeout ends the loop, a failed wait included.
    return m_client->WaitOnCancel(GetCancelEvent(), wait) == Win32::WAIT_TIMEOUT;
}

int CAudioClient::CReceiveAudioTask::Play() {
    // Playback first: the highest priority this thread may take (refused
    // without the right; it then plays at its normal priority).
    Os::SetCurrentThreadPriority(Win32::THREAD_PRIORITY_TIME_CRITICAL);
    SmartPtr<IAudioSystem> system = m_client->GetAudioSystem();
    bool cont = !IsCanceled();

    Win32::WAVEFORMATEXTENSIBLE current;
    std::memset(&current, 0, sizeof(current));
    SmartPtr<COutputAudioDevice> device = new COutputAudioDevice(system);
    // A failed query does not stop playback: cont keeps its value and the loop starts with a
    // zeroed format and no opened device. Only a format that arrives but cannot be opened keeps
    // the loop from starting.
    if (m_client->GetLoopbackSampleRate(&current)) cont = cont && device->Initialize(current);

    SmartPtr<CAudioOutputDeviceChangeDetector> detector = new CAudioOutputDeviceChangeDetector(system);
    cont = cont && detector->Start();

    bool restart = false;
    uint64_t idle = 0;
    Win32::DWORD wait = 0;
    while (cont) {
        if (restart) {
            restart = false;
            // The pause waits on the cancel event rather than sleeping, so a cancel during the 400
            // ms leaves at once and still reaches the cleanup below the loop.
            if (m_client->WaitOnCancel(GetCancelEvent(), ReopenWaitMs) != Win32::WAIT_TIMEOUT) break;
            device->Stop();
            device = new COutputAudioDevice(system);
            if (m_client->GetLoopbackSampleRate(&current) && device->Initialize(current)) {
                m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_RESTART);
            } else {
                Base::g_Log.Write(Base::CLog::LevelError, u"CReceiveAudioTask - Failed to initialize output device");
                break;
            }
        }

        SmartPtr<CAudioBuffer> buffer = m_client->ReadAudioBuffer();
        if (HasData(buffer.Get())) {
            // This check comes before the write, so data in a new format does not reach a device
            // opened for the old one. The buffer that reveals the change is dropped, as it is in
            // the two restart cases below.
            if (!SameFormat(buffer->get_Format(), CAudioBuffer::NormalizeFormat(current))) {
                Base::g_Log.Write(Base::CLog::LevelInformation, u"CReceiveAudioTask - Wave output format changed");
                restart = true;
                continue;
            }
            if (detector->HasDefaultOutputDeviceChanged()) {
                Base::g_Log.Write(Base::CLog::LevelInformation,
                                  u"CReceiveAudioTask - Default output audio device changed");
                restart = true;
                continue;
            }
            if (!device->WriteAudioBuffer(buffer)) {
                Base::g_Log.Write(Base::CLog::LevelInformation,
                                  u"CReceiveAudioTask - Failed to write to output audio device");
                restart = true;
                continue;
            }
            // A silent buffer has already been written to the device at this point, but it counts
            // as idle just like a read without data.
            if (buffer->get_Flags() & SilentFlag) {
                IdleStep(idle, wait);
            } else {
                idle = 0;
                wait = 0;
            }
        } else {
            IdleStep(idle, wait);
        }
        if (!WaitStep(wait)) cont = false;
    }

    // Reached after a cancel, after a failed reopening and also when the loop never started, so
    // each normal end of a run asks the sharing side to stop.
    m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_STOP);
    detector->Stop();
    detector = nullptr;
    device->Stop();
    device = nullptr;
    return 1;
}

int CAudioClient::CReceiveAudioTask::PlayWithCallback(SmartPtr<CAudioUpdateCallback> callback) {
    // Run has already ruled out null, but the method is public and can be called directly.
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument audioCallback is NULL"));
    bool cont = !IsCanceled();
    uint64_t idle = 0;
    Win32::DWORD wait = 0;
    while (cont) {
        SmartPtr<CAudioBuffer> buffer = m_client->ReadAudioBuffer();
        if (HasData(buffer.Get())) {
            // The callback runs inside the loop, so the next read waits until it returns.
            callback->OnAudioBuffer(buffer);
            if (buffer->get_Flags() & SilentFlag) {
                IdleStep(idle, wait);
            } else {
                idle = 0;
                wait = 0;
            }
        } else {
            IdleStep(idle, wait);
        }
        if (!WaitStep(wait)) cont = false;
    }
    m_client->ControlAudioSession(AUDIO_SESSION_OPERATION_STOP);
    return 1;
}

// ---- CAudioClient ------------------------------------------------------------------------------

CAudioClient::CAudioClient(SmartPtr<Transports::CCommunicationChannel> channel, SmartPtr<IAudioSystem> audioSystem)
    : m_channel(channel), m_audioSystem(audioSystem) {
    // Call uses m_channel without a check and relies on this one. The task made below is only
    // prepared; StartReceiving starts it.
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_task = new CReceiveAudioTask(this);
}

CAudioClient::~CAudioClient() {
    SmartPtr<CReceiveAudioTask> task;
    SmartPtr<Base::List<SmartPtr<CReceiveAudioTask>>> retired;
    {
        Base::ScopeLock lock(&m_lock);
        task = m_task;
        retired = m_retired;
    }
    // The waits happen after the lock is released. A running task takes the same lock in
    // GetCallback and WaitOnCancel, so waiting while holding it would deadlock.
    if (task) task->CancelAndWait();
    // Tasks replaced while they ran still call into this client.
    if (retired)
        for (int i = 0; i < retired->get_Count(); ++i) retired->get_Item(i)->CancelAndWait();
}

int CAudioClient::CreateReceiveTask() {
    SmartPtr<CReceiveAudioTask> task = new CReceiveAudioTask(this);
    Base::ScopeLock lock(&m_lock);
    // Only a running task has to be remembered, because it still uses its plain client pointer.
    // From here on StopReceiving reaches the new task only; the old one is cancelled by the
    // destructor.
    if (m_task && m_task->IsRunning()) {
        if (!m_retired) m_retired = new Base::List<SmartPtr<CReceiveAudioTask>>();
        m_retired->Add(m_task);
    }
    m_task = task;
    return 1;
}

int CAudioClient::StopReceiving() {
    SmartPtr<CReceiveAudioTask> task = GetTask();
    if (task) task->CancelAndWait();
    return 1;
}

SmartPtr<CAudioClient::CReceiveAudioTask> CAudioClient::GetTask() {
    Base::ScopeLock lock(&m_lock);
    return m_task;
}

int CAudioClient::StartReceiving(SmartPtr<CAudioUpdateCallback> callback) {
    SmartPtr<CReceiveAudioTask> task;
    {
        Base::ScopeLock lock(&m_lock);
        // Stored before the task starts, since Run picks its loop from this value as soon as the
        // thread runs.
        m_callback = callback;
        task = m_task;
    }
    if (!task) return 0;
    if (task->IsRunning()) return 1;
    return task->Start(nullptr);
}

SmartPtr<Platform::CAsyncTask> CAudioClient::GetReceiveTask() { return GetTask(); }

SmartPtr<CAudioUpdateCallback> CAudioClient::GetCallback() {
    Base::ScopeLock lock(&m_lock);
    return m_callback;
}

void CAudioClient::SetWaitFunction(WaitFunction wait) {
    Base::ScopeLock lock(&m_lock);
    m_wait = std::move(wait);
}

Win32::DWORD CAudioClient::WaitOnCancel(Os::Waitable* cancelEvent, Win32::DWORD ms) {
    WaitFunction wait;
    {
        Base::ScopeLock lock(&m_lock);
        // The function is copied so that the wait runs without the lock. Otherwise a wait of up to
        // 400 ms would block StartReceiving, GetTask and the others that lock.
        wait = m_wait;
    }
    if (wait) return wait(cancelEvent, ms);
    return Os::WaitForSingle(cancelEvent, ms);
}

bool CAudioClient::Call(const char16_t* name, SmartPtr<Base::ByteArray> request, SmartPtr<Base::ByteArray>& reply) {
    return m_channel->MakeRemoteCall(name, request, reply, RequestTimeoutMs) != 0;
}

int CAudioClient::ControlAudioSession(AUDIO_SESSION_OPERATION operation) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream(8);
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(AUDIO_DEVICE_TYPE_LOOPBACK));
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(operation));
    SmartPtr<Base::ByteArray> reply;
    if (!Call(u"ControlAudioSession", s->ToArray(), reply)) return 0;
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
        int32_t result = 0;
        Base::ReadPrimitive(in.Get(), result);
        return result;
    } catch (Base::Exception* e) {
        // A reply shorter than its fields counts as a failed call.
        delete e;
        return 0;
    }
}

int CAudioClient::GetLoopbackSampleRate(Win32::WAVEFORMATEXTENSIBLE* format) {
    if (!format) HV_THROW(new Base::ArgumentNullException(u"Argument format is NULL"));
    SmartPtr<Base::ByteArray> reply;
    if (!Call(u"GetLoopbackSampleRate", new Base::ByteArray(static_cast<uint64_t>(0)), reply)) return 0;
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
        int32_t ok = 0;
        Base::ReadPrimitive(in.Get(), ok);
        if (ok == 0) return 0;
        // Read into a local first: a reply that breaks off inside the format throws before the
        // copy, so the caller's format stays as it was.
        Win32::WAVEFORMATEXTENSIBLE read;
        CAudioBuffer::ReadFormat(in.Get(), read);
        *format = read;
        return ok;
    } catch (Base::Exception* e) {
        // Exceptions are thrown as pointers to heap objects, so the handler has to delete them.
        delete e;
        return 0;
    }
}

SmartPtr<CAudioBuffer> CAudioClient::ReadAudioBuffer() {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream(4);
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(AUDIO_DEVICE_TYPE_LOOPBACK));
    SmartPtr<Base::ByteArray> reply;
    if (!Call(u"ReadAudioBuffer", s->ToArray(), reply)) return nullptr;
    try {
        SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
        int32_t present = 0;
        Base::ReadPrimitive(in.Get(), present);
        // Null stands for a failed call, no buffer and a short reply alike. The receive loops
        // count each as an idle read and go on.
        if (present == 0) return nullptr;
        return CAudioBuffer::Deserialize(in.Get());
    } catch (Base::Exception* e) {
        delete e;
        return nullptr;
    }
}

}  // namespace RemoteDisplay
