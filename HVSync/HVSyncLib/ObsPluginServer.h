#pragma once
// HVSyncLib::CObsPluginServer: serves the other computer's screen and sound to
// a streaming plug-in on this computer (OBS Studio) through the local pipe
// "\\.\pipe\HalvernShareObsServer", that is the socket
// $XDG_RUNTIME_DIR/halvern-share/HalvernShareObsServer.sock (folder 0700,
// socket 0600, only this user's processes are admitted, one client at a time).
//
//   SmartPtr<CObsPluginServer> server = new CObsPluginServer();
//   core->set_ObsServer(server);
//   server->get_Task()->Start(nullptr);   // listens, serves one client after another
//   ...
//   core->Shutdown();                     // cancels the task and waits for it
//
// The plug-in connects and sends one 16-byte ObsClientRequest (monitor, colour
// depth, frame-rate limit, audio). The server then starts the core's viewer
// client on the link (the other computer hears busy 0x2) and writes messages:
// a 72-byte CHalvernShareFrameHeader followed by as many payload bytes as its
// second field says. Kind 1: the monitor's pixels in 32 bits (B, G, R, X, top
// row first) after every change; kind 2: one audio buffer as received; kind 0
// (72 zero bytes, no payload): a keep-alive after 200 ms without news.
//
// An invalid request, a refused start, a failed write or anything that goes
// wrong while a client is served drops that client: its viewer is stopped,
// the other computer hears idle, and a fresh pipe listens for the next one.
//
// Threads: the task's own thread runs everything of the pipe (creating it,
// reading the request, starting the viewer with its remote calls, the
// writes), except what belongs to the user interface: whether the
// remote-screen window is open, and what this side tells the other computer
// it shows, are read on the user-interface thread (CCoreUiState::
// RunOnUiThread). The polling flag goes up there, before any remote call, so
// that the tools page sees the viewer slot taken at once; while it is up,
// the other computer hears 0x2 ("Your Screen is Visible") in every busy
// announcement of this side, whatever else opens or closes. The viewer's
// polling threads call the frame callback (an event only), its audio receive
// thread the audio callback (a queue under a lock).
// The user-interface thread makes the server, starts the task, reads the
// polling flag and at shutdown cancels the task and waits for it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "Base/ByteArray.h"
#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/MemoryStream.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Win32Values.h"
#include "Platform/AsyncTask.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Viewer/AudioClient.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "TransportsEx/Pipe/PipeDevice.h"

namespace HVSyncLib {

#pragma pack(push, 1)
// What the plug-in sends first, little-endian.
struct ObsClientRequest {
    uint32_t Monitor;    // 0..9: the other computer's monitor (mask 1 << Monitor)
    int32_t ColorDepth;  // 8, 16 or 24: bits per pixel on the link
    uint32_t FpsLimit;   // 0..1000; 0: no limit
    int32_t Audio;       // 0: video only; else audio messages as well
};

// The header of every message to the plug-in. The first two fields are
// common to the three kinds; every other byte of a kind is 0 where the kind
// gives it no meaning.
union CHalvernShareFrameHeader {
    struct CommonFields {
        int32_t Kind;           // 0 blank, 1 video frame, 2 audio buffer
        uint32_t PayloadBytes;  // bytes that follow the header
        uint8_t Rest[64];
    } Common;
    struct VideoFields {
        int32_t Kind;
        uint32_t PayloadBytes;  // Width * Height * 4
        uint32_t Width;
        uint32_t Height;
        uint32_t BitsPerPixel;  // 32
        uint32_t Reserved0;
        uint64_t CaptureTimeNs;  // the display state's capture time on the other computer
        uint8_t Reserved1[40];
    } Video;
    struct AudioFields {
        int32_t Kind;
        uint32_t PayloadBytes;  // length of the samples
        Win32::WAVEFORMATEXTENSIBLE Format;
        uint32_t Flags;  // of the first captured packet (2 = silent)
        uint32_t Reserved0;
        uint64_t DevicePosition;
        uint64_t QpcPosition;
    } Audio;
};
#pragma pack(pop)

static_assert(sizeof(ObsClientRequest) == 16);
static_assert(sizeof(CHalvernShareFrameHeader) == 72);
static_assert(sizeof(CHalvernShareFrameHeader::CommonFields) == 72 && sizeof(CHalvernShareFrameHeader::VideoFields) == 72 &&
              sizeof(CHalvernShareFrameHeader::AudioFields) == 72);
static_assert(offsetof(CHalvernShareFrameHeader::VideoFields, CaptureTimeNs) == 24);
static_assert(offsetof(CHalvernShareFrameHeader::AudioFields, Format) == 8);
static_assert(offsetof(CHalvernShareFrameHeader::AudioFields, Flags) == 48);
static_assert(offsetof(CHalvernShareFrameHeader::AudioFields, DevicePosition) == 56);
static_assert(offsetof(CHalvernShareFrameHeader::AudioFields, QpcPosition) == 64);

}  // namespace HVSyncLib

// The header goes to the pipe whole, as its in-memory bytes.
template <>
struct Base::WireRecord<HVSyncLib::CHalvernShareFrameHeader> : std::true_type {};
static_assert(Base::WirePrimitive<HVSyncLib::CHalvernShareFrameHeader>);

namespace HVSyncLib {

class CObsPluginServer : public virtual Base::Object {
public:
    static constexpr const char16_t* PipeName = u"\\\\.\\pipe\\HalvernShareObsServer";

    // The viewer's polling threads announce a change (or a failed poll).
    class CNewFrameCallback : public RemoteDisplay::CDisplayUpdateCallback {
    public:
        CNewFrameCallback();
        // Sets the event; 1.
        int OnDisplayUpdate() override;
        // Auto-reset, created unsignalled.
        Os::Event* get_Event() { return &m_Event; }

    private:
        Os::Event m_Event;
    };

    // The viewer's audio receive thread hands over every received buffer.
    class CNewAudioBufferCallback : public RemoteDisplay::CAudioUpdateCallback {
    public:
        static constexpr int QueueLimit = 20;

        CNewAudioBufferCallback();
        // Under the lock: a queue of QueueLimit or more is emptied first; the
        // buffer is appended and the event set.
        void OnAudioBuffer(Base::SmartPtr<RemoteDisplay::CAudioBuffer> buffer) override;
        // Under the lock: the oldest buffer, removed (the event is set again
        // when more remain); null when none is queued.
        Base::SmartPtr<RemoteDisplay::CAudioBuffer> PopAudioBuffer();
        int get_QueuedCount();
        // Auto-reset, created unsignalled.
        Os::Event* get_Event() { return &m_Event; }

    private:
        Os::Event m_Event;
        Base::Lock m_Lock;
        Base::SmartPtr<Base::List<Base::SmartPtr<RemoteDisplay::CAudioBuffer>>> m_Queue;
        int m_QueueLimit;
    };

    // The pipe task: one client after another until cancelled.
    class CObsServerTask : public Platform::CAsyncTask {
    public:
        // The write buffer's size; a larger message grows it.
        static constexpr uint64_t WriteBufferSize = 0x400000;
        // No client: a fresh pipe after this many waits of this length.
        static constexpr Win32::DWORD ListenWaitMs = 217;
        static constexpr int ListenWaitsPerPipe = 41;
        // Nothing new for this long: a blank frame.
        static constexpr Win32::DWORD KeepAliveMs = 200;

        // Null server: ArgumentNullException "Argument server is NULL".
        explicit CObsServerTask(CObsPluginServer* server);
        ~CObsServerTask() override;

        // Drops any client (the viewer stopped and idle sent when polling had
        // started; the request back to its defaults but Audio) and makes a
        // fresh listening pipe: TRUE when it listens.
        int CreatePipe();

        // Writes messages to the connected client until the task is
        // cancelled (1) or something fails (0).
        virtual int SendLoop();
        // A kind-1 frame of the viewer's current state (a blank frame when it
        // has none); 0 when there is no monitor image, the conversion fails
        // or the write fails.
        virtual int SendFrame();
        // 72 zero bytes.
        virtual int SendBlankFrame();
        // The oldest queued audio buffer as kind 2 (1 without writing when
        // none is queued).
        virtual int SendAudio();

        // The pipe now (tests); null when none.
        Base::SmartPtr<Transports::CPipeServerDevice> get_Pipe();
        // Kind-1 frames written so far and the time their conversion and
        // writing took (from the monitor image to the write started), in
        // nanoseconds; any thread.
        uint64_t get_FramesSent() const { return m_FramesSent.load(); }
        uint64_t get_FrameSendNs() const { return m_FrameSendNs.load(); }

    protected:
        int Run() override;

    private:
        // One connected client: the request, the viewer, the send loop.
        void ServeClient();
        // Waits for the previous write, copies the message into the write
        // buffer and starts writing it: 1 when it completed or runs.
        int WriteMessage(Base::MemoryStream* message);
        // The message stream of one kind, emptied; made on first use with
        // `capacity` bytes of room and kept, so a frame's bytes are not
        // allocated anew for every frame.
        Base::SmartPtr<Base::MemoryStream> EmptyStream(Base::SmartPtr<Base::MemoryStream>& stream, uint64_t capacity);

        Base::SmartPtr<Base::OverlappedOperationData> m_WriteBuffer;
        Base::SmartPtr<Base::MemoryStream> m_FrameStream;  // frames and blank frames
        Base::SmartPtr<Base::MemoryStream> m_AudioStream;
        Base::SmartPtr<Transports::CPipeServerDevice> m_Pipe;
        CObsPluginServer* m_Server;  // not owned: the server owns its task
        std::mutex m_PipeLock;        // the pipe pointer's copy and replacement only
        std::atomic<uint64_t> m_FramesSent{0};
        std::atomic<uint64_t> m_FrameSendNs{0};
    };

    // Monitor 0, ColorDepth 24, FpsLimit 0, Audio 0; both callbacks; the
    // task, not started.
    CObsPluginServer();
    // Cancels the task and waits for it when it still runs.
    ~CObsPluginServer() override;
    CObsPluginServer(const CObsPluginServer&) = delete;
    CObsPluginServer& operator=(const CObsPluginServer&) = delete;

    // Starts the core's viewer for the current request: TRUE at once when
    // polling has started already; FALSE when the remote-screen window is
    // open (or the user-interface thread does not answer), the other
    // computer's session is locked, busy 0x2 cannot be told, or the viewer,
    // its polling or its audio cannot be started (after busy was told: the
    // viewer made here is stopped and idle is told). The polling flag is up
    // from the window check on, and down again after every refusal.
    int StartPolling();

    int get_PollingStarted() const { return m_PollingStarted.load(); }
    void set_PollingStarted(int started) { m_PollingStarted.store(started); }
    ObsClientRequest get_Request();
    void set_Request(const ObsClientRequest& request);
    Base::SmartPtr<CNewFrameCallback> get_FrameCallback();
    Base::SmartPtr<CNewAudioBufferCallback> get_AudioCallback();
    Base::SmartPtr<CObsServerTask> get_Task() const { return m_Task; }

    // Whether a request may be served.
    static bool IsValidRequest(const ObsClientRequest& request);
    // The request a plug-in sent, from its bytes as they came (the fields
    // little-endian, in order); false unless exactly 16 came.
    static bool ReadRequest(const uint8_t* bytes, size_t size, ObsClientRequest& request);
    // The byte count of a 32-bit frame of this size, in 64 bits.
    static uint64_t FrameBytes(uint32_t width, uint32_t height);
    // The header of a frame of this size (kind 1, 32 bits per pixel); false
    // when none can be sent: no pixels, or more bytes than the header's
    // 32-bit count holds with the header itself.
    static bool VideoHeader(uint32_t width, uint32_t height, uint64_t captureTimeNs, CHalvernShareFrameHeader& header);
    // The header of an audio buffer of `bytes` sample bytes (kind 2); false
    // when the count does not fit as above.
    static bool AudioHeader(const Win32::WAVEFORMATEXTENSIBLE& format, uint32_t flags, uint64_t devicePosition,
                            uint64_t qpcPosition, uint64_t bytes, CHalvernShareFrameHeader& header);

protected:
    // How the viewer's audio starts into the callback (the audio client's
    // StartReceiving); 1 on success. Tests make it fail.
    virtual int StartAudio(Base::SmartPtr<RemoteDisplay::CAudioClient> audio,
                           Base::SmartPtr<CNewAudioBufferCallback> callback);
    // The image a frame is made of: the state's first monitor image. Tests
    // hand in images the converter refuses.
    virtual Base::SmartPtr<RemoteDisplay::CBitmapImage> FrameImage(Base::SmartPtr<RemoteDisplay::CDisplayState> state);

private:
    // The viewer's audio receiving and polling stopped (the link stays).
    static void StopViewer(Base::SmartPtr<RemoteDisplay::CSimpleRemoteClient> client);

    std::atomic<int> m_PollingStarted;
    ObsClientRequest m_Request;
    Base::SmartPtr<CNewFrameCallback> m_FrameCallback;
    Base::SmartPtr<CNewAudioBufferCallback> m_AudioCallback;
    Base::SmartPtr<CObsServerTask> m_Task;
    std::mutex m_Lock;  // the request and the callback pointers' copy and replacement
};

}  // namespace HVSyncLib
