/*
 * Lets one local plug-in at a time receive the other computer's picture and sound. The task's
 * thread accepts a client, reads its request, starts the viewer and then turns frame and audio
 * events into messages of a header and its payload. The two callbacks only signal or queue; the
 * send loop fetches the current image or the oldest buffer when it wakes. CreatePipe both drops a
 * client and opens the pipe for the next, so failures while serving lead there. The polling flag
 * tells it whether a viewer must be stopped and the other computer told as well.
 */
#include "HVSyncLib/ObsPluginServer.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/Platform.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "TransportsEx/Engine/DeviceUtil.h"

namespace HVSyncLib {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr ObsClientRequest kDefaultRequest{0, 24, 0, 0};
// Initial room of the message streams.
constexpr uint64_t kFrameStreamCapacity = 0x100000;
constexpr uint64_t kAudioStreamCapacity = 102400;
// TellRemoteBusy: this side shows the other computer's screen.
constexpr unsigned kBusyViewingScreen = 0x2;

}  // namespace

// ---- Callbacks ---------------------------------------------------------------------------------

CObsPluginServer::CNewFrameCallback::CNewFrameCallback() : m_Event(Os::EventReset::Auto, false) {}

// Carries no image. Several changes before the sender wakes collapse into one signal, and
// SendFrame then takes the state current at that moment, so a slow client skips frames instead of
// piling them up.
int CObsPluginServer::CNewFrameCallback::OnDisplayUpdate() {
    m_Event.Set();
    return 1;
}

CObsPluginServer::CNewAudioBufferCallback::CNewAudioBufferCallback()
    : m_Event(Os::EventReset::Auto, false),
      m_Queue(new Base::List<SmartPtr<RemoteDisplay::CAudioBuffer>>()),
      m_QueueLimit(QueueLimit) {}

void CObsPluginServer::CNewAudioBufferCallback::OnAudioBuffer(SmartPtr<RemoteDisplay::CAudioBuffer> buffer) {
    Base::ScopeLock lock(&m_Lock);
    // Audio skips rather than falls behind.
    if (m_Queue->get_Count() >= m_QueueLimit) m_Queue->Clear();
    // With the limit of 20, the 21st buffer finds 20 waiting, empties the queue and is left as its
    // only entry.
    m_Queue->Add(buffer);
    // The event is auto-reset, so many buffers may yield one wake-up; PopAudioBuffer makes up for
    // that by signalling again while buffers remain.
    m_Event.Set();
}

// Takes one buffer per call, so that the send loop can look at the cancel and frame events between
// two audio messages. Null is a normal result, which SendAudio accepts.
SmartPtr<RemoteDisplay::CAudioBuffer> CObsPluginServer::CNewAudioBufferCallback::PopAudioBuffer() {
    Base::ScopeLock lock(&m_Lock);
    if (m_Queue->get_Count() == 0) return nullptr;
    SmartPtr<RemoteDisplay::CAudioBuffer> first = m_Queue->get_Item(0);
    m_Queue->RemoveAt(0);
    // The sender comes back for the rest.
    if (m_Queue->get_Count() > 0) m_Event.Set();
    return first;
}

int CObsPluginServer::CNewAudioBufferCallback::get_QueuedCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_Queue->get_Count();
}

// ---- Server ------------------------------------------------------------------------------------

CObsPluginServer::CObsPluginServer()
    : m_PollingStarted(0),
      m_Request(kDefaultRequest),
      m_FrameCallback(new CNewFrameCallback()),
      m_AudioCallback(new CNewAudioBufferCallback()) {
    m_Task = new CObsServerTask(this);
}

// A running task would go on using its raw m_Server pointer, so the destructor blocks until the
// task's thread has ended.
CObsPluginServer::~CObsPluginServer() {
    // The task points back here: it ends before this object goes.
    if (m_Task && m_Task->IsRunning()) m_Task->CancelAndWait();
}

// Returns a copy made under the lock, so a caller never sees half of one request and half of
// another. Changing a field means get, edit and set, as CreatePipe does.
ObsClientRequest CObsPluginServer::get_Request() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Request;
}

void CObsPluginServer::set_Request(const ObsClientRequest& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Request = request;
}

SmartPtr<CObsPluginServer::CNewFrameCallback> CObsPluginServer::get_FrameCallback() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_FrameCallback;
}

SmartPtr<CObsPluginServer::CNewAudioBufferCallback> CObsPluginServer::get_AudioCallback() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_AudioCallback;
}

// Must pass before set_Request: StartPolling shifts by Monitor without checking it again. The
// limits are inclusive, so monitor 9 and 1000 frames per second pass, while 10 and 1001 do not.
bool CObsPluginServer::IsValidRequest(const ObsClientRequest& r) {
    // As an unsigned number a negative depth becomes a huge one and matches none of the three
    // allowed values.
    const uint32_t depth = static_cast<uint32_t>(r.ColorDepth);
    return r.Monitor <= 9 && (depth == 8 || depth == 16 || depth == 24) && r.FpsLimit <= 1000;
}

bool CObsPluginServer::ReadRequest(const uint8_t* bytes, size_t size, ObsClientRequest& request) {
    // A short read is refused here, before the copy, so request is left untouched whenever the
    // result is false.
    if (!bytes || size != sizeof(ObsClientRequest)) return false;
    std::memcpy(&request, bytes, sizeof(request));
    return true;
}

uint64_t CObsPluginServer::FrameBytes(uint32_t width, uint32_t height) {
    // The height is widened before multiplying, so the product is formed in 64 bits. A 40000 x
    // 30000 image gives 4,800,000,000 bytes, which would wrap in 32 bits and slip past
    // FitsMessage.
    return static_cast<uint64_t>(height) * RemoteDisplay::CBitmapImage::Stride(width, 32);
}

namespace {

// Whether a payload of `bytes` fits the header's 32-bit count with the header.
bool FitsMessage(uint64_t bytes) {
    // The subtraction is on the constant side because adding 72 to bytes could wrap. The largest
    // payload is 4294967295 - 72 = 4294967223 bytes, which keeps the whole message within the
    // 32-bit length that WriteMessage passes on.
    return bytes <= std::numeric_limits<uint32_t>::max() - sizeof(CHalvernShareFrameHeader);
}

}  // namespace

// Fills header only on success. For 1920 x 1080 the payload is 1080 * 7680 = 8294400 bytes, and
// the plug-in reads exactly that many after the header.
bool CObsPluginServer::VideoHeader(uint32_t width, uint32_t height, uint64_t captureTimeNs,
                                   CHalvernShareFrameHeader& header) {
    const uint64_t bytes = FrameBytes(width, height);
    if (bytes == 0 || !FitsMessage(bytes)) return false;
    // Clears the whole union first, so the reserved bytes go out as zeros and not as leftovers of
    // an earlier message.
    header = CHalvernShareFrameHeader{};
    header.Video.Kind = 1;
    header.Video.PayloadBytes = static_cast<uint32_t>(bytes);
    header.Video.Width = width;
    header.Video.Height = height;
    header.Video.BitsPerPixel = 32;
    header.Video.CaptureTimeNs = captureTimeNs;
    return true;
}

// Unlike VideoHeader it accepts zero bytes: an audio buffer without samples still goes out as a
// header with its flags and positions.
bool CObsPluginServer::AudioHeader(const Win32::WAVEFORMATEXTENSIBLE& format, uint32_t flags, uint64_t devicePosition,
                                   uint64_t qpcPosition, uint64_t bytes, CHalvernShareFrameHeader& header) {
    if (!FitsMessage(bytes)) return false;
    header = CHalvernShareFrameHeader{};
    header.Audio.Kind = 2;
    header.Audio.PayloadBytes = static_cast<uint32_t>(bytes);
    header.Audio.Format = format;
    header.Audio.Flags = flags;
    header.Audio.DevicePosition = devicePosition;
    header.Audio.QpcPosition = qpcPosition;
    return true;
}

int CObsPluginServer::StartAudio(SmartPtr<RemoteDisplay::CAudioClient> audio,
                                 SmartPtr<CNewAudioBufferCallback> callback) {
    // A missing audio client counts as a failure, so a plug-in that asked for sound is refused
    // instead of being served silently without it.
    return audio ? audio->StartReceiving(callback.Get()) : 0;
}

SmartPtr<RemoteDisplay::CBitmapImage> CObsPluginServer::FrameImage(SmartPtr<RemoteDisplay::CDisplayState> state) {
    return state ? state->GetFirstMonitorImage() : nullptr;
}

void CObsPluginServer::StopViewer(SmartPtr<RemoteDisplay::CSimpleRemoteClient> client) {
    if (!client) return;
    // Not the client's Close: that stops the link's channel as well, and the
    // other computer is to hear idle over it.
    if (SmartPtr<RemoteDisplay::CAudioClient> audio = client->GetAudioClient()) audio->StopReceiving();
    client->StopPollingForChanges();
}

// Runs on the task's thread and takes its steps in a fixed order: claim the viewer slot, announce
// busy, create the viewer, then start video and, if asked, audio. Until busy has been announced, a
// refusal only has to lower the flag; after that it goes through fail().
int CObsPluginServer::StartPolling() {
    if (m_PollingStarted.load()) return 1;
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    if (!core) return 0;
    // The remote-screen window is the user interface's: asked on its thread,
    // and the viewer slot taken there in the same step, so the tools page
    // (which opens that window on the same thread, and refuses it while the
    // flag is up) never makes a second viewer client meanwhile.
    Os::Event* cancel = m_Task ? m_Task->GetCancelEvent() : nullptr;
    // Starts as "open" so that doubt means refusal: if the work throws on the user-interface
    // thread, RunOnUiThread still reports it as run, and this value then stops the start.
    int windowOpen = 1;
    if (!core->RunOnUiThread(
            [&] {
                windowOpen = core->HasRemoteViewWindow();
                // When RunOnUiThread returns false, the work has not run and its queued copies
                // will do nothing, so the flag cannot go up after this method has given up.
                if (!windowOpen) m_PollingStarted.store(1);
            },
            CCoreUiState::UiStateWaitMs, cancel) ||
        windowOpen)
        return 0;
    // The lock test comes first, so nothing is announced for a locked session. The flag is already
    // up here, which makes SessionFlags add the screen flag to the announcement.
    if (core->IsRemoteSessionLocked() || !core->TellRemoteBusy(kBusyViewingScreen, cancel)) {
        m_PollingStarted.store(0);
        return 0;
    }

    // From here on the other computer shows itself watched: every failure
    // stops what was started and tells it idle again (the flag down first,
    // or the other computer would hear this viewer still running).
    SmartPtr<RemoteDisplay::CSimpleRemoteClient> client;
    // Copes with every stage of the start, since StopViewer ignores a null client. It returns 0 so
    // that the callers can return its result directly.
    auto fail = [&]() {
        StopViewer(client);
        m_PollingStarted.store(0);
        core->TellRemoteIdle(cancel);
        return 0;
    };
    const ObsClientRequest request = get_Request();
    try {
        const int threads = static_cast<int>(
            RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance()->PollingThreadCount.load());
        client = new RemoteDisplay::CSimpleRemoteClient(threads);
        // The core holds the viewer, not this class: SendFrame and CreatePipe both fetch it from
        // there, so it must be registered before either needs it.
        core->set_RemoteClient(client);
        SmartPtr<Transports::CCommunicationChannel> channel = CCoreUiState::GetCallChannel();
        if (!channel || !client->Initialize(channel)) return fail();
        SmartPtr<RemoteDisplay::CWindowClient> window = client->GetWindowClient();
        if (!window) return fail();
        // Monitor 3 becomes mask 0x8. IsValidRequest keeps the shift at 9 or less, well inside 32
        // bits.
        window->SetMonitorMask(1u << request.Monitor);
        window->SetColorDepth(static_cast<unsigned>(request.ColorDepth));
        window->SetFpsLimit(request.FpsLimit);

        // Each start gets a new callback, so a signal left over from the previous client's viewer
        // cannot wake the new send loop.
        SmartPtr<CNewFrameCallback> frames = new CNewFrameCallback();
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_FrameCallback = frames;
        }
        // Called after the lock is released; m_Lock covers only the pointer's replacement, so
        // readers never wait for the viewer to start.
        if (!client->StartPollingForChanges(frames.Get())) return fail();
        if (request.Audio == 0) return 1;
        SmartPtr<CNewAudioBufferCallback> audio = new CNewAudioBufferCallback();
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_AudioCallback = audio;
        }
        if (!StartAudio(client->GetAudioClient(), audio)) return fail();
        return 1;
    } catch (...) {
        // Lowers the flag before the exception reaches Run, so the CreatePipe there finds polling
        // off and does not stop the viewer a second time.
        fail();
        throw;
    }
}

// ---- Task --------------------------------------------------------------------------------------

CObsPluginServer::CObsServerTask::CObsServerTask(CObsPluginServer* server) : m_Server(server) {
    if (!server) HV_THROW(new Base::ArgumentNullException(u"Argument server is NULL"));
}

CObsPluginServer::CObsServerTask::~CObsServerTask() = default;

SmartPtr<Transports::CPipeServerDevice> CObsPluginServer::CObsServerTask::get_Pipe() {
    std::lock_guard<std::mutex> guard(m_PipeLock);
    return m_Pipe;
}

// Tears down first and builds second: viewer, flag, announcement, old pipe, new pipe. With no
// client served yet the first part is skipped, so it also makes the very first pipe. Run and
// ServeClient ignore the result, because the listening wait in Run calls it again.
int CObsPluginServer::CObsServerTask::CreatePipe() {
    if (m_Server->get_PollingStarted()) {
        SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
        if (core) StopViewer(core->get_RemoteClient());
        // Down before the other computer is told: it hears idle, or what
        // else this side still shows of it.
        m_Server->set_PollingStarted(0);
        if (core) core->TellRemoteIdle(GetCancelEvent());
        ObsClientRequest request = m_Server->get_Request();
        request.Monitor = 0;
        request.ColorDepth = 24;
        request.FpsLimit = 0;
        m_Server->set_Request(request);
    }
    // The pointer is detached under the lock but closed outside it, so get_Pipe on another thread
    // never waits for a Close.
    SmartPtr<Transports::CPipeServerDevice> old;
    {
        std::lock_guard<std::mutex> guard(m_PipeLock);
        old = m_Pipe;
        m_Pipe = nullptr;
    }
    if (old) old->Close();

    SmartPtr<Transports::CPipeServerDevice> pipe = new Transports::CPipeServerDevice(String(PipeName));
    {
        std::lock_guard<std::mutex> guard(m_PipeLock);
        m_Pipe = pipe;
    }
    // Only this user may reach the pipe: the socket admits nobody else, and
    // without the user's identity no pipe is made at all.
    const String sid = Platform::CPlatformNT::GetCurrentUserSid();
    if (sid.IsNull() || sid.get_Length() == 0) {
        Base::g_Log.Write(16, u"Failed to get current user SID");
        Base::g_Log.Write(16, u"Failed to setup pipe security attributes");
        return 0;
    }
    return pipe->Listen(nullptr, 1);
}

int CObsPluginServer::CObsServerTask::Run() {
    CreatePipe();
    if (IsCanceled()) {
        if (SmartPtr<Transports::CPipeServerDevice> pipe = get_Pipe()) pipe->Close();
        return 1;
    }
    int waits = 0;
    while (!IsCanceled()) {
        SmartPtr<Transports::CPipeServerDevice> pipe = get_Pipe();
        if (!pipe || !pipe->CheckConnection()) {
            // Sleeps on the cancel event instead of plainly sleeping, so a shutdown does not have
            // to sit out the interval.
            Os::WaitForSingle(GetCancelEvent(), ListenWaitMs);
            // An unconnected pipe is replaced after 41 waits of 217 ms, about 8.9 seconds. This is
            // also what retries after CreatePipe could not listen.
            if (++waits >= ListenWaitsPerPipe) {
                CreatePipe();
                waits = 0;
            }
            continue;
        }
        Base::g_Log.Write(1, u"CObsServerTask accepted new client");
        waits = 0;
        // One client's failure never ends the service for the run: that
        // client is dropped and a fresh pipe listens.
        bool dropped = false;
        // ServeClient replaces the pipe itself for the failures it detects. Only an exception
        // skips that, hence the separate CreatePipe for a dropped client below.
        try {
            ServeClient();
        } catch (Base::Exception* e) {
            Base::g_Log.Write(16, u"CObsServerTask dropped its client: %s", e->get_Message());
            delete e;
            dropped = true;
        } catch (const std::exception& e) {
            Base::g_Log.Write(16, u"CObsServerTask dropped its client: %s", String::FromUtf8(e.what()));
            dropped = true;
        }
        if (dropped) {
            try {
                CreatePipe();
            } catch (Base::Exception* e) {
                // No pipe now: the listening wait makes one again.
                delete e;
            }
        }
    }
    // Nobody serves the pipe from here on: no socket is left accepting.
    SmartPtr<Transports::CPipeServerDevice> last;
    {
        std::lock_guard<std::mutex> guard(m_PipeLock);
        last = m_Pipe;
        m_Pipe = nullptr;
    }
    if (last) last->Close();
    return 1;
}

// Returns when the client is finished with, and in every failure case has already put a fresh pipe
// in place. The request must be complete and valid before it is stored, and stored before
// StartPolling reads it.
void CObsPluginServer::CObsServerTask::ServeClient() {
    SmartPtr<Transports::CPipeServerDevice> pipe = get_Pipe();
    SmartPtr<Base::OverlappedOperationData> data = new Base::OverlappedOperationData(sizeof(ObsClientRequest));
    uint32_t read = 0;
    ObsClientRequest request;
    // The cancel event is passed along so that a client which connects but sends nothing cannot
    // hold up a shutdown.
    if (!Transports::CDeviceUtil::ReadEntireBuffer(pipe.Get(), data, sizeof(ObsClientRequest), read, GetCancelEvent()) ||
        !ReadRequest(data->get_Data(), read, request)) {
        CreatePipe();
        return;
    }
    if (!IsValidRequest(request)) {
        Base::g_Log.Write(16, u"CObsServerTask client connected, but invalid request sent");
        CreatePipe();
        return;
    }
    Base::g_Log.Write(1, u"CObsServerTask client connected.  Monitor: %d, Color Depth: %d, Fps Limit: %d, Audio: %d",
                      static_cast<int32_t>(request.Monitor), request.ColorDepth,
                      static_cast<int32_t>(request.FpsLimit), request.Audio);
    m_Server->set_Request(request);
    if (!m_Server->StartPolling()) {
        Base::g_Log.Write(1, u"CObsServerTask failed to start polling");
        CreatePipe();
        return;
    }
    if (!SendLoop()) {
        Base::g_Log.Write(1, u"CObsServerTask failed to send frames");
        CreatePipe();
    }
}

int CObsPluginServer::CObsServerTask::SendLoop() {
    // A new buffer for each client, so a write still pending for the previous one is not waited
    // for or checked on this pipe.
    m_WriteBuffer = new Base::OverlappedOperationData(WriteBufferSize);
    if (IsCanceled()) return 1;
    for (;;) {
        // The callbacks are fetched anew each round, and these local references keep them alive
        // while the wait uses bare pointers to their events. Neither is null, even for video only,
        // because the constructor makes both.
        SmartPtr<CNewAudioBufferCallback> audio = m_Server->get_AudioCallback();
        SmartPtr<CNewFrameCallback> frames = m_Server->get_FrameCallback();
        // The branches below depend on this order: index 0 is cancel, 1 audio and 2 frames.
        Os::Waitable* handles[3] = {GetCancelEvent(), audio->get_Event(), frames->get_Event()};
        const Win32::DWORD wait = Os::WaitForMultiple(handles, 3, false, KeepAliveMs);
        int sent = 0;
        if (wait == Win32::WAIT_OBJECT_0) {
            return 0;
        } else if (wait == Win32::WAIT_OBJECT_0 + 1) {
            sent = SendAudio();
        } else if (wait == Win32::WAIT_OBJECT_0 + 2) {
            sent = SendFrame();
        } else if (wait == Win32::WAIT_TIMEOUT) {
            if (!SendBlankFrame()) {
                Base::g_Log.Write(1, u"CObsServerTask failed to send blank frame");
                return 0;
            }
            sent = 1;
        } else {
            return 0;
        }
        if (!sent) {
            Base::g_Log.Write(1, u"CObsServerTask failed to send frame");
            return 0;
        }
        if (IsCanceled()) return 1;
    }
}

// At most one write is under way. A return of 1 may mean only that the write has started; its
// failure then shows up in the next call. A slow client therefore holds the sender here, while
// frame signals merge and the audio queue stays at its limit.
int CObsPluginServer::CObsServerTask::WriteMessage(Base::MemoryStream* message) {
    SmartPtr<Transports::CPipeServerDevice> pipe = get_Pipe();
    if (!pipe || !m_WriteBuffer) return 0;
    if (m_WriteBuffer->get_WritePending()) {
        // The pending write still reads from the buffer, so it must end before the buffer is
        // refilled. There is no time limit, but cancel ends the wait, and any result other than
        // index 1 counts as failure.
        Os::Waitable* handles[2] = {GetCancelEvent(), m_WriteBuffer->get_Event()};
        if (Os::WaitForMultiple(handles, 2, false, Win32::INFINITE) != Win32::WAIT_OBJECT_0 + 1) return 0;
        m_WriteBuffer->set_WritePending(0);
        // A write that ended badly has closed the pipe: the client is gone.
        Win32::DWORD done = 0;
        if (pipe->GetAsyncResult(m_WriteBuffer->get_Overlapped(), &done) != Transports::DeviceResult::Done) return 0;
    }
    const uint64_t length = static_cast<uint64_t>(message->get_Length());
    if (length > std::numeric_limits<uint32_t>::max()) return 0;
    m_WriteBuffer->set_WritePending(0);
    // Clears the previous completion, which would otherwise make the next wait return before the
    // new write has ended.
    m_WriteBuffer->get_Event()->Reset();
    if (!m_WriteBuffer->Allocate(length) || !m_WriteBuffer->get_Data()) return 0;
    // The copy lets the callers empty and refill their stream for the next message while this one
    // is still being written.
    Base::CopyMemory(m_WriteBuffer->get_Data(), message->GetBuffer(), length);
    m_WriteBuffer->set_BytesUsed(length);
    Win32::DWORD transferred = 0;
    const Transports::DeviceResult result = pipe->Write(m_WriteBuffer->get_Data(), static_cast<uint32_t>(length),
                                                        &transferred, m_WriteBuffer->get_Overlapped());
    if (result == Transports::DeviceResult::Done) {
        // Nothing is pending after an immediate finish, so the next call goes straight on to its
        // own write.
        m_WriteBuffer->get_Event()->Set();
        return 1;
    }
    if (result == Transports::DeviceResult::Pending) {
        m_WriteBuffer->set_WritePending(1);
        return 1;
    }
    return 0;
}

SmartPtr<Base::MemoryStream> CObsPluginServer::CObsServerTask::EmptyStream(SmartPtr<Base::MemoryStream>& stream,
                                                                         uint64_t capacity) {
    if (!stream) stream = new Base::MemoryStream(capacity);
    // Rewinding and zeroing the used count drops the old content but keeps the buffer, so later
    // messages reuse its room.
    stream->Seek(0, Base::SeekOrigin::Begin);
    stream->get_Buffer()->set_BytesUsed(0);  // the length: the stream's bytes are its buffer's used ones
    return stream;
}

int CObsPluginServer::CObsServerTask::SendFrame() {
    SmartPtr<CCoreUiState> core = CCoreUiState::GetInstance();
    SmartPtr<RemoteDisplay::CSimpleRemoteClient> client = core ? core->get_RemoteClient() : nullptr;
    SmartPtr<RemoteDisplay::CDisplayState> state = client ? client->GetDisplayState() : nullptr;
    // A viewer without a state yet is not an error: the plug-in gets a blank frame and stays
    // connected. A state without an image, just below, returns 0 and ends the session.
    if (!state) return SendBlankFrame();
    SmartPtr<RemoteDisplay::CBitmapImage> monitor = m_Server->FrameImage(state);
    if (!monitor) return 0;
    const auto started = std::chrono::steady_clock::now();
    const uint32_t width = monitor->get_Width();
    const uint32_t height = monitor->get_Height();
    CHalvernShareFrameHeader header{};
    if (!VideoHeader(width, height, state->get_TimestampNs(), header)) return 0;
    const uint64_t bytes = header.Video.PayloadBytes;

    SmartPtr<Base::MemoryStream> message = EmptyStream(m_FrameStream, kFrameStreamCapacity);
    Base::WritePrimitive(message.Get(), header);
    // The converted pixels land in the message itself, right after the header.
    unsigned char* pixels = message->Reserve(bytes);
    SmartPtr<Base::ByteArray> view = new Base::ByteArrayRef(message->get_Buffer().Get(), pixels, bytes);
    SmartPtr<RemoteDisplay::CBitmapImage> frame = new RemoteDisplay::CBitmapImage(width, height, 32, view);
    // Turns the image, whatever depth it arrived in, into the 32 bits the header promises. On
    // failure the half-built message is not sent; the next EmptyStream discards it.
    if (!RemoteDisplay::CBitmapConverter::ConvertImageDepth(monitor, frame)) return 0;
    if (!WriteMessage(message.Get())) return 0;
    // Counted only for frames handed to the pipe. The time includes any wait in WriteMessage for
    // the previous write, so it grows when the client reads slowly.
    m_FrameSendNs += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    ++m_FramesSent;
    return 1;
}

// The zeroed header is the whole message: kind 0 with no payload. It shares m_FrameStream with
// SendFrame, which works because WriteMessage has copied the bytes before the stream is used
// again.
int CObsPluginServer::CObsServerTask::SendBlankFrame() {
    CHalvernShareFrameHeader header{};
    SmartPtr<Base::MemoryStream> message = EmptyStream(m_FrameStream, kFrameStreamCapacity);
    Base::WritePrimitive(message.Get(), header);
    return WriteMessage(message.Get());
}

int CObsPluginServer::CObsServerTask::SendAudio() {
    SmartPtr<CNewAudioBufferCallback> callback = m_Server->get_AudioCallback();
    SmartPtr<RemoteDisplay::CAudioBuffer> buffer = callback ? callback->PopAudioBuffer() : nullptr;
    // The event can be set with nothing queued: if the loop wakes with 20 buffers waiting and
    // another arrives before the pop, the queue shrinks to that one, the pop takes it and the new
    // signal remains. Returning 0 here would drop a healthy client.
    if (!buffer) return 1;
    SmartPtr<Base::ByteArray> samples = buffer->get_Data();
    const uint64_t bytes = samples ? samples->get_Length() : 0;
    CHalvernShareFrameHeader header{};
    if (!AudioHeader(buffer->get_Format(), buffer->get_Flags(), buffer->get_DevicePosition(), buffer->get_QpcPosition(),
                     bytes, header))
        return 0;
    SmartPtr<Base::MemoryStream> message = EmptyStream(m_AudioStream, kAudioStreamCapacity);
    Base::WritePrimitive(message.Get(), header);
    // Skipped for an empty buffer, where samples may be null; the header alone is then the
    // message.
    if (bytes) Base::WriteRawBytes(message.Get(), samples->get_Data(), bytes);
    return WriteMessage(message.Get());
}

}  // namespace HVSyncLib
