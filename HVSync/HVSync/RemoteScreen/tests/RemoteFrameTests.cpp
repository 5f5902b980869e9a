// The remote-screen window over a real viewer client: the core's sync engine
// and the frame's viewer client on one end of a loopback TCP pair, the far
// end a scripted screen-sharing side (its hardware details, display state,
// audio, the application's procedures and the input events recorded) that
// also serves a sync engine whose environment names the computer "PEERBOX".
// Title, menus, monitor items, the command table, typing the clipboard text,
// remote audio, full screen and Esc, closing and the lost link.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "Base/tests/LogCapture.h"
#include "Base/tests/ThrowCheck.h"
#include "FreePort.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/RemoteScreen/RemoteFrameWnd.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Tools/ToolFactories.h"
#include "NamedTestPage.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/tests/CoreTestSupport.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Audio/AudioFormat.h"
#include "PairChannel.h"
#include "Platform/Environment.h"
#include "PulseServer.h"
#include "RemoteDisplay/Model/AudioBuffer.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "ScopedEnv.h"
#include "ScriptedCallback.h"
#include "TempDir.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/Wizard.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;
using Base::String;
namespace Cmd = RemoteCmd;
namespace fs = std::filesystem;

std::u16string S(const String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }
std::u16string S(const QString& s) { return s.toStdU16String(); }

template <class... T>
SmartPtr<Base::ByteArray> Encode(const T&... values) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    (Base::WritePrimitive(out.Get(), values), ...);
    return out->ToArray();
}

int32_t Int32Of(const SmartPtr<Base::ByteArray>& a, size_t at = 0) {
    int32_t v = -12345;
    if (a && a->get_Length() >= at + 4) std::memcpy(&v, a->get_Data() + at, 4);
    return v;
}

bool Pump(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// The user-interface state with its restart counted instead of run.
class CTestUiState : public CUiState {
public:
    int RestartElevated() override {
        ++restarts;
        return 1;
    }
    std::atomic<int> restarts{0};
};

// The stand-in "Tools" page the idle notice looks at.
class CToolsStandIn : public UILib::CWizardPage {
public:
    explicit CToolsStandIn(UILib::CWizard* wizard)
        : CWizardPage((hvtest::RegisterNamedTestPageTemplate(), hvtest::kNamedTestPageTemplate), wizard) {}
    String GetPageName() override { return u"Tools"; }
};

struct InputRecord {
    uint32_t type = 0;
    uint32_t keyType = 0;
    uint16_t key = 0;
    std::u16string text;
};

// The other computer's files as its file server reads them, every read held
// at a gate: the first `open` reads pass, the others wait until the test lets
// them go, as a slow link or a busy disk on that side would hold them. It
// counts the reads asked for.
class CGatedFileSystem : public OrvelleLib::CLocalFileSystem {
public:
    int ReadFile_(void* handle, void* buffer, Win32::DWORD count, Win32::DWORD* bytesRead) override {
        {
            std::unique_lock<std::mutex> g(m_lock);
            ++m_asked;
            m_changed.notify_all();
            m_changed.wait(g, [&] { return m_released || m_passed < m_open; });
            ++m_passed;
        }
        return CLocalFileSystem::ReadFile_(handle, buffer, count, bytesRead);
    }
    void Open(int reads) {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = reads;
    }
    void Release() {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int Asked() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_asked;
    }
    // Waits until `done` holds of the reads asked for, or `timeoutMs` passed.
    bool WaitUntil(const std::function<bool(int asked)>& done, int timeoutMs) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done(m_asked); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_open = 0, m_asked = 0, m_passed = 0;
    bool m_released = false;
};

class RemoteFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui = new CTestUiState();
        installed = std::make_unique<coretest::InstalledCore>(ui.Get());
        ASSERT_EQ(1, ui->Initialize(0));
        clipboard = new RemoteDisplay::CMemoryClipboard();
        ui->set_Clipboard(SmartPtr<RemoteDisplay::IClipboard>(clipboard.Get()));
        ui->Wizard = &wizard;
        wizard.AddPage(new CToolsStandIn(&wizard));
        wizard.SetActivePage(0);

        const int port = hvtest::FreePort();
        ASSERT_GT(port, 0);
        link = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        far = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        ScriptFarSide();
        // The other computer's files, served with its own environment.
        farEngine = new OrvelleLib::CSyncEngine();
        ASSERT_EQ(farEngine->InitTask->Start(nullptr), 1);
        int initResult = 0;
        farEngine->InitTask->Wait(&initResult);
        ASSERT_EQ(initResult, 1);
        ASSERT_EQ(farEngine->UseTransport(far.Get(), 1), 1);
        SmartPtr<Platform::CEnvironment> machine = new Platform::CEnvironment();
        const char* block[] = {"COMPUTERNAME=PEERBOX", nullptr};
        machine->LoadFromBlock(block);
        farEngine->RemoteSystemServer->get_Server()->get_State()->get_FileSystem()->SetEnvironments(
            machine, new Platform::CEnvironment());

        ASSERT_EQ(1, link->Start());
        ASSERT_EQ(1, far->Start());
        ASSERT_TRUE(hvtest::WaitUntil([&] { return link->IsConnected() && far->IsConnected(); }, 120000));
        ASSERT_EQ(1, ui->RegisterServices(link.Get()));

        client = new RemoteDisplay::CSimpleRemoteClient(2);
        ASSERT_EQ(1, client->Initialize(HVSyncLib::CCoreUiState::GetCallChannel()));
        ui->set_RemoteClient(client);
    }

    void TearDown() override {
        if (frame) delete frame.data();
        UILib::CMessageBox::SetTestHook(previousHook);
        ui->RemoteViewWindow = nullptr;
        ui->Wizard = nullptr;
        if (far) far->Stop();
        if (farEngine) farEngine->Shutdown();
        installed.reset();
    }

    void ScriptFarSide() {
        auto reply = [this](const char16_t* name, std::function<SmartPtr<Base::ByteArray>(Transports::CCallbackParams&)> body) {
            far->RegisterRPC(name, new hvtest::CScriptedCallback(
                                       [body](Transports::CCallbackParams& p) { p.m_Output = body(p); }));
        };
        reply(u"GetHardwareDetails", [this](Transports::CCallbackParams&) {
            ++hardwareCalls;
            SmartPtr<RemoteDisplay::CHardwareDetails> details = new RemoteDisplay::CHardwareDetails();
            for (int i = 1; i <= monitorCount.load(); ++i)
                details->get_Monitors()->Add(new RemoteDisplay::CMonitorDetails(
                    1, i == 3 ? String(u"Corvane UHD") : String(), i,
                    i == 2 ? String(u"Panel A") : i == 3 ? String(u"Panel B") : String()));
            SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
            Base::WritePrimitive(s.Get(), static_cast<int32_t>(1));
            details->Serialize(s.Get());
            return s->ToArray();
        });
        // No picture (the polling threads retry), unless a screen size is
        // set: then one monitor of that size, once per request.
        reply(u"GetDisplayState", [this](Transports::CCallbackParams&) {
            const int w = screenWidth.load(), h = screenHeight.load();
            if (w <= 0 || h <= 0) return Encode(static_cast<int32_t>(0));
            using RemoteDisplay::CBitmapImage;
            SmartPtr<CBitmapImage> image = new CBitmapImage(
                static_cast<uint32_t>(w), static_cast<uint32_t>(h), 24,
                CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 24)));
            SmartPtr<RemoteDisplay::MonitorStateList> monitors = new RemoteDisplay::MonitorStateList();
            monitors->Add(new RemoteDisplay::CMonitorState(1, RemoteDisplay::MONITOR_ROTATION_IDENTITY,
                                                           Win32::RECT{0, 0, w, h}, image));
            SmartPtr<RemoteDisplay::CDisplayState> state =
                new RemoteDisplay::CDisplayState(monitors, new RemoteDisplay::CCursorState(0, 0, 1, 32512));
            state->set_StateId(7);
            SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
            Base::WritePrimitive(out.Get(), static_cast<int32_t>(1));
            state->Serialize(out.Get());
            return out->ToArray();
        });
        // Nothing changes, unless the test gives one change set to send.
        reply(u"GetDisplayStateChanges", [this](Transports::CCallbackParams&) {
            std::lock_guard<std::mutex> g(lock);
            SmartPtr<Base::ByteArray> next = pendingChanges;
            pendingChanges = nullptr;
            return next ? next : Encode(static_cast<int32_t>(0));
        });
        reply(u"UI_AdjustSystemSettings", [this](Transports::CCallbackParams& p) {
            std::lock_guard<std::mutex> g(lock);
            adjusts.push_back(Int32Of(p.m_Input));
            return Encode(static_cast<int32_t>(1));
        });
        reply(u"UI_TransferInProgress", [this](Transports::CCallbackParams& p) {
            std::lock_guard<std::mutex> g(lock);
            uint32_t flags = 0;
            if (p.m_Input->get_Length() >= 8) std::memcpy(&flags, p.m_Input->get_Data() + 4, 4);
            transfers.emplace_back(Int32Of(p.m_Input), flags);
            return Encode(static_cast<int32_t>(1));
        });
        reply(u"SendInputEvent", [this](Transports::CCallbackParams& p) {
            InputRecord r;
            SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(p.m_Input);
            Base::ReadPrimitive(in.Get(), r.type);
            if (r.type == RemoteDisplay::InputEventType_Keyboard) {
                Base::ReadPrimitive(in.Get(), r.keyType);
                Base::ReadPrimitive(in.Get(), r.key);
            } else if (r.type == RemoteDisplay::InputEventType_KeyboardText) {
                RemoteDisplay::CKeyboardTextEvent text;
                if (text.Deserialize(in.Get())) r.text = S(text.get_Text());
            }
            std::lock_guard<std::mutex> g(lock);
            inputs.push_back(r);
            return SmartPtr<Base::ByteArray>(new Base::ByteArray(static_cast<uint64_t>(0)));
        });
        reply(u"SendClipboardState", [](Transports::CCallbackParams&) {
            return SmartPtr<Base::ByteArray>(new Base::ByteArray(static_cast<uint64_t>(0)));
        });
        // Audio: a stereo float stream that stays silent.
        reply(u"ControlAudioSession", [](Transports::CCallbackParams&) { return Encode(static_cast<int32_t>(1)); });
        reply(u"GetLoopbackSampleRate", [](Transports::CCallbackParams&) {
            SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
            Base::WritePrimitive(s.Get(), static_cast<int32_t>(1));
            RemoteDisplay::CAudioBuffer::WriteFormat(s.Get(), Os::MakeWaveFormat(Os::AudioSampleType::Float, 2, 48000, 32));
            return s->ToArray();
        });
        reply(u"ReadAudioBuffer", [this](Transports::CCallbackParams&) {
            ++audioReads;
            return Encode(static_cast<int32_t>(0));
        });
    }

    // The frame made and shown as the tools page does.
    void OpenFrame() {
        frame = CRemoteFrameWnd::LoadNew(new CRemoteFrameWnd(ui));
        ASSERT_TRUE(frame);
        frame->show();
        ui->RemoteViewWindow = frame;
        if (CShellApp* app = CShellApp::get_Instance())
            app->FrameWindows->Add(static_cast<uint64_t>(frame->MessageWindow.GetWindowId()));
    }

    // "&View" opened as the user does.
    void OpenViewMenu() {
        emit frame->ViewMenu()->aboutToShow();
    }
    std::vector<Win32::UINT> MonitorItemIds() {
        std::vector<Win32::UINT> ids;
        for (QAction* a : frame->MonitorMenu()->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toUInt());
        return ids;
    }
    bool Checked(Win32::UINT id) {
        QAction* a = frame->ActionFor(id);
        return a && a->isChecked();
    }
    void Command(Win32::UINT id) {
        QAction* a = frame->ActionFor(id);
        ASSERT_NE(a, nullptr) << id;
        a->trigger();
        frame->UpdateMenuStates();
    }
    void SetClipboardText(const std::u16string& text) {
        std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
        std::memcpy(bytes.data(), text.data(), text.size() * 2);
        SmartPtr<Base::ByteArray> block = new Base::ByteArray(static_cast<uint64_t>(bytes.size()));
        std::memcpy(block->get_Data(), bytes.data(), bytes.size());
        ASSERT_EQ(1, clipboard->Open(0));
        clipboard->Empty();
        clipboard->SetData(Win32::CF_UNICODETEXT, block);
        clipboard->Close();
    }
    std::vector<InputRecord> Inputs() {
        std::lock_guard<std::mutex> g(lock);
        return inputs;
    }
    std::vector<InputRecord> EscapeEvents() {
        std::vector<InputRecord> out;
        for (const InputRecord& r : Inputs())
            if (r.type == RemoteDisplay::InputEventType_Keyboard && r.key == RemoteDisplay::VK::ESCAPE) out.push_back(r);
        return out;
    }
    std::vector<int32_t> Adjusts() {
        std::lock_guard<std::mutex> g(lock);
        return adjusts;
    }
    std::vector<std::pair<int32_t, uint32_t>> Transfers() {
        std::lock_guard<std::mutex> g(lock);
        return transfers;
    }
    // A call over the link after everything sent before it: the records are complete.
    void Settle() {
        SmartPtr<Base::ByteArray> out;
        ASSERT_EQ(1, HVSyncLib::CCoreUiState::MakeRemoteCall(u"GetDisplayState", Encode(uint32_t(24), uint32_t(0), uint32_t(0)),
                                                            out, 1, 120000));
    }
    void PressEscape() {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(frame->GetView(), &down);
        QApplication::sendEvent(frame->GetView(), &up);
    }

    coretest::PrivateComputer computer;
    UILib::CWizard wizard;
    SmartPtr<CTestUiState> ui;
    std::unique_ptr<coretest::InstalledCore> installed;
    SmartPtr<RemoteDisplay::CMemoryClipboard> clipboard;
    SmartPtr<Transports::CTcpChannel> link, far;
    SmartPtr<OrvelleLib::CSyncEngine> farEngine;
    SmartPtr<RemoteDisplay::CSimpleRemoteClient> client;
    QPointer<CRemoteFrameWnd> frame;
    UILib::CMessageBox::TestHook previousHook;

    std::atomic<int> screenWidth{0}, screenHeight{0};
    std::atomic<int> monitorCount{3};
    std::atomic<int> hardwareCalls{0};
    std::atomic<int> audioReads{0};
    std::mutex lock;
    std::vector<int32_t> adjusts;
    std::vector<std::pair<int32_t, uint32_t>> transfers;
    std::vector<InputRecord> inputs;
    SmartPtr<Base::ByteArray> pendingChanges;  // the next change set to answer, once
};

TEST_F(RemoteFrameTest, TitleNamesTheOtherComputerOrIsTheProductAlone) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    OpenFrame();
    EXPECT_EQ(S(frame->windowTitle()), u"PEERBOX - Halvern\u2122 Share");
    EXPECT_NE(log.LineContaining("CRemoteFrameWnd::GetWindowTitle() completed 'PEERBOX - Halvern\u2122 Share'"), "");
    EXPECT_NE(log.LineContaining("CRemoteFrameWnd::OnCreateClient() finished"), "");
    // The other computer cannot expand the name: the product name alone.
    farEngine->RemoteSystemServer->get_Server()->get_State()->get_FileSystem()->SetEnvironments(
        new Platform::CEnvironment(), new Platform::CEnvironment());
    EXPECT_EQ(S(frame->GetWindowTitle()), u"Halvern\u2122 Share");
    EXPECT_NE(log.LineContaining("CRemoteFrameWnd::GetWindowTitle() failed 'Halvern\u2122 Share'"), "");
}

TEST_F(RemoteFrameTest, ViewMenuMakesItsMonitorItemsAtEveryOpening) {
    OpenFrame();
    const std::vector<Win32::UINT> fixed = {Cmd::DefaultMonitor, Cmd::AllMonitors, 0};
    EXPECT_EQ(MonitorItemIds(), fixed);
    for (int opening = 0; opening < 2; ++opening) {
        OpenViewMenu();
        std::vector<Win32::UINT> expected = fixed;
        expected.insert(expected.end(), {0, 40001, 40002, 40003});
        EXPECT_EQ(MonitorItemIds(), expected) << opening;
    }
    std::vector<std::u16string> names;
    for (QAction* a : frame->MonitorMenu()->actions())
        if (a->data().toUInt() >= Cmd::FirstMonitor) names.push_back(S(a->text()));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Monitor 1 - Generic Monitor", u"Monitor 2 - Panel A",
                                                  u"Monitor 3 - Panel B on Corvane UHD"}));
    EXPECT_TRUE(Checked(Cmd::DefaultMonitor));
    Command(40002);
    EXPECT_EQ(client->GetWindowClient()->GetMonitorMask(), 2u);
    EXPECT_TRUE(Checked(40002));
    EXPECT_FALSE(Checked(40001));
    EXPECT_FALSE(Checked(Cmd::DefaultMonitor));
}

TEST_F(RemoteFrameTest, FortyMonitorsGiveThirtyTwoItems) {
    monitorCount = 40;
    OpenFrame();
    OpenViewMenu();
    std::vector<Win32::UINT> ids = MonitorItemIds();
    ASSERT_EQ(ids.size(), 4u + 32u);
    EXPECT_EQ(ids.back(), 40032u);
    Command(40032);
    EXPECT_EQ(client->GetWindowClient()->GetMonitorMask(), 0x80000000u);
    EXPECT_TRUE(Checked(40032));
}

TEST(RemoteFrameNames, MonitorItemTexts) {
    struct Case {
        int index;
        const char16_t* name;
        const char16_t* adapter;
        const char16_t* expected;
    };
    const Case cases[] = {{1, nullptr, nullptr, u"Monitor 1 - Generic Monitor"},
                          {1, u"", u"", u"Monitor 1 - Generic Monitor"},
                          {2, u"Panel A", nullptr, u"Monitor 2 - Panel A"},
                          {3, u"Panel B", u"Corvane UHD", u"Monitor 3 - Panel B on Corvane UHD"},
                          {4, nullptr, u"Corvane UHD", u"Monitor 4 - Generic Monitor on Corvane UHD"}};
    for (const Case& c : cases) {
        SmartPtr<RemoteDisplay::CMonitorDetails> m =
            new RemoteDisplay::CMonitorDetails(1, String(c.adapter), c.index, String(c.name));
        EXPECT_EQ(S(CRemoteFrameWnd::GetMonitorMenuItemName(m)), c.expected);
    }
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { CRemoteFrameWnd::GetMonitorMenuItemName(nullptr); }, u"Argument monitor is NULL"));
}

TEST_F(RemoteFrameTest, CommandTableReachesTheViewAndTheWindowClient) {
    OpenFrame();
    RemoteDisplay::CRemoteViewD2D* view = frame->GetView();
    SmartPtr<RemoteDisplay::CWindowClient> window = client->GetWindowClient();
    // Every action carries its id, as data and as its name.
    for (Win32::UINT id : {Cmd::Exit, Cmd::Zoom150, Cmd::Fps45, Cmd::Gray2, Cmd::About, Cmd::HelpContents}) {
        QAction* a = frame->ActionFor(id);
        ASSERT_NE(a, nullptr) << id;
        EXPECT_EQ(a->objectName(), QString::number(id));
    }
    EXPECT_EQ(S(view->pausedText), u"Session Paused");
    EXPECT_EQ(S(view->unavailableText), u"Desktop Unavailable");
    EXPECT_NE(S(view->driverUpdateText).find(u"31.0.101.4826 or newer."), std::u16string::npos);

    const std::vector<Win32::UINT> scaleGroup = {Cmd::ActualSize, Cmd::FitToWindow, Cmd::ShrinkOversized, Cmd::Zoom50,
                                                 Cmd::Zoom75, Cmd::Zoom100, Cmd::Zoom125, Cmd::Zoom150, Cmd::Zoom200,
                                                 Cmd::Zoom300, Cmd::Zoom400};
    const std::vector<Win32::UINT> fpsGroup = {Cmd::FpsNoLimit, Cmd::Fps24, Cmd::Fps30, Cmd::Fps45,
                                               Cmd::Fps60, Cmd::Fps90, Cmd::Fps120};
    const std::vector<Win32::UINT> depthGroup = {Cmd::Color32, Cmd::Color16, Cmd::Color8, Cmd::Gray4, Cmd::Gray2};
    auto marked = [&](const std::vector<Win32::UINT>& group) {
        std::vector<Win32::UINT> on;
        for (Win32::UINT id : group)
            if (Checked(id)) on.push_back(id);
        return on;
    };
    struct Case {
        Win32::UINT id;
        int scale;
        float zoom;
    };
    const Case scales[] = {{Cmd::ActualSize, 0, -1},   {Cmd::ShrinkOversized, 2, -1}, {Cmd::Zoom50, 3, 0.5f},
                           {Cmd::Zoom75, 3, 0.75f},    {Cmd::Zoom100, 3, 1.0f},      {Cmd::Zoom125, 3, 1.25f},
                           {Cmd::Zoom200, 3, 2.0f},    {Cmd::Zoom300, 3, 3.0f},      {Cmd::Zoom400, 3, 4.0f},
                           {Cmd::Zoom150, 3, 1.5f},    {Cmd::FitToWindow, 1, -1}};
    for (const Case& c : scales) {
        SCOPED_TRACE(c.id);
        Command(c.id);
        EXPECT_EQ(view->ScaleMode, c.scale);
        if (c.zoom > 0) {
            EXPECT_EQ(view->ZoomFactor, c.zoom);
        }
        EXPECT_EQ(marked(scaleGroup), std::vector<Win32::UINT>{c.id});
    }
    // "Fit to &Window" after 150 %: the zoom marks are gone, the factor stays.
    EXPECT_EQ(view->ZoomFactor, 1.5f);

    struct ValueCase {
        Win32::UINT id;
        unsigned value;
    };
    for (const ValueCase& c : {ValueCase{Cmd::Fps24, 24}, {Cmd::Fps30, 30}, {Cmd::Fps45, 45}, {Cmd::Fps60, 60},
                               {Cmd::Fps90, 90}, {Cmd::Fps120, 120}, {Cmd::FpsNoLimit, 0}}) {
        SCOPED_TRACE(c.id);
        Command(c.id);
        EXPECT_EQ(window->GetFpsLimit(), c.value);
        EXPECT_EQ(marked(fpsGroup), std::vector<Win32::UINT>{c.id});
    }
    for (const ValueCase& c : {ValueCase{Cmd::Color16, 16}, {Cmd::Color8, 8}, {Cmd::Gray4, 4}, {Cmd::Gray2, 2},
                               {Cmd::Color32, 24}}) {
        SCOPED_TRACE(c.id);
        Command(c.id);
        EXPECT_EQ(window->GetColorDepth(), c.value);
        EXPECT_EQ(marked(depthGroup), std::vector<Win32::UINT>{c.id});
    }
    Command(Cmd::AllMonitors);
    EXPECT_EQ(window->GetMonitorMask(), 0xFFFFFFFFu);
    EXPECT_TRUE(Checked(Cmd::AllMonitors));
    EXPECT_FALSE(Checked(Cmd::DefaultMonitor));
    Command(Cmd::DefaultMonitor);
    EXPECT_EQ(window->GetMonitorMask(), 0u);

    // The toggles.
    Command(Cmd::ShowDiagnostics);
    EXPECT_EQ(view->ShowDiagnostics, 1);
    EXPECT_TRUE(view->IsOverlayTimerActive());
    EXPECT_TRUE(Checked(Cmd::ShowDiagnostics));
    Command(Cmd::ShowDiagnostics);
    EXPECT_EQ(view->ShowDiagnostics, 0);
    Command(Cmd::DisableInput);
    EXPECT_EQ(view->InputDisabled, 1);
    EXPECT_TRUE(Checked(Cmd::DisableInput));
    Command(Cmd::DisableInput);
    EXPECT_EQ(view->InputDisabled, 0);

    // Pause twice: polling stops, then runs again.
    ASSERT_TRUE(client->IsPolling());
    Command(Cmd::PauseSession);
    EXPECT_EQ(view->Paused, 1);
    EXPECT_TRUE(Checked(Cmd::PauseSession));
    EXPECT_FALSE(client->IsPolling());
    Command(Cmd::PauseSession);
    EXPECT_EQ(view->Paused, 0);
    EXPECT_TRUE(client->IsPolling());

    // The help command does nothing and is handled; an unknown id is not.
    EXPECT_EQ(frame->OnCommand(Cmd::HelpContents), 1);
    EXPECT_EQ(frame->OnCommand(12345), 0);
    // The idle update of the shell sets the states of an open menu.
    auto* rates = qobject_cast<QMenu*>(frame->ActionFor(Cmd::Fps90)->parent());
    ASSERT_NE(rates, nullptr);
    rates->popup(QPoint(10, 10));
    ASSERT_TRUE(Pump([&] { return rates->isVisible(); }));
    window->SetFpsLimit(90);
    Os::SendMessage(frame->MessageWindow.GetWindowId(), WM_IDLEUPDATECMDUI, 1, 0);
    EXPECT_EQ(marked(fpsGroup), std::vector<Win32::UINT>{Cmd::Fps90});
    rates->hide();
}

TEST_F(RemoteFrameTest, TypeClipboardTextSendsOneTextEventBelowFourThousand) {
    OpenFrame();
    QAction* type = frame->ActionFor(Cmd::TypeClipboardText);
    ASSERT_NE(type, nullptr);
    struct Case {
        size_t length;
        bool typed;
    };
    auto texts = [&] {
        std::multiset<std::u16string> out;
        for (const InputRecord& r : Inputs())
            if (r.type == RemoteDisplay::InputEventType_KeyboardText) out.insert(r.text);
        return out;
    };
    std::multiset<std::u16string> typed;
    for (const Case& c : {Case{0, false}, {4000, false}, {3999, true}, {1, true}}) {
        SCOPED_TRACE(c.length);
        std::u16string text(c.length, u'x');
        if (c.length > 1) text[c.length - 1] = u'\u00E9';
        if (c.length) SetClipboardText(text);
        else {
            clipboard->Open(0);
            clipboard->Empty();
            clipboard->Close();
        }
        frame->UpdateMenuStates();
        EXPECT_EQ(type->isEnabled(), c.typed);
        EXPECT_EQ(frame->OnCommand(Cmd::TypeClipboardText), 1);
        if (c.typed) {
            typed.insert(text);
            // Sends are not waited for: the far side's record is the gate.
            EXPECT_TRUE(hvtest::WaitUntil([&] { return texts().count(text) == 1; }, 120000));
        }
    }
    // Exactly one text event per typeable clipboard, nothing for the others.
    Settle();
    EXPECT_EQ(texts(), typed);
}

TEST_F(RemoteFrameTest, RemoteAudioStartsAndStopsTheReceiveTask) {
    std::string why;
    if (!hvtest::PulseAvailable(&why)) GTEST_SKIP() << "no private PulseAudio: " << why;
    hvtest::PulseServer pulse;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    hvtest::ScopedEnv server("PULSE_SERVER", pulse.ServerString());
    OpenFrame();
    SmartPtr<Platform::CAsyncTask> task = client->GetAudioClient()->GetReceiveTask();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->IsRunning());
    Command(Cmd::RemoteAudio);
    EXPECT_TRUE(task->IsRunning());
    EXPECT_TRUE(Checked(Cmd::RemoteAudio));
    // The loop plays: it reads from the other side.
    ASSERT_TRUE(hvtest::WaitUntil([&] { return audioReads.load() > 0; }, 120000));
    EXPECT_TRUE(task->IsRunning());
    Command(Cmd::RemoteAudio);
    EXPECT_FALSE(task->IsRunning());
    EXPECT_FALSE(Checked(Cmd::RemoteAudio));
}

TEST_F(RemoteFrameTest, FullScreenHidesTheMenuAndEscRestoresWhileTheKeyGoesOn) {
    OpenFrame();
    // Sends are not waited for and may be served in any order: the far
    // side's record is the gate, counted by kind.
    auto escapes = [&](size_t count) {
        EXPECT_TRUE(hvtest::WaitUntil([&] { return EscapeEvents().size() >= count; }, 120000));
        size_t down = 0, up = 0;
        for (const InputRecord& r : EscapeEvents()) {
            if (r.keyType == RemoteDisplay::KeyboardEventType_KeyDown) ++down;
            if (r.keyType == RemoteDisplay::KeyboardEventType_KeyUp) ++up;
        }
        EXPECT_EQ(down, count / 2);
        EXPECT_EQ(up, count / 2);
    };
    // Outside full screen: Esc changes nothing here and reaches the other side.
    PressEscape();
    EXPECT_FALSE(frame->isFullScreen());
    EXPECT_TRUE(frame->menuBar()->isVisible());
    escapes(2);

    Command(Cmd::FullScreen);
    EXPECT_TRUE(frame->IsFullScreenMode());
    EXPECT_TRUE(frame->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(frame->menuBar()->isVisible());
    EXPECT_TRUE(frame->GetView()->IsNotificationVisible());
    EXPECT_EQ(S(frame->GetView()->GetNotificationText()), u"Press [Esc] to exit full screen mode");

    // In full screen: the window is restored and the key still goes on.
    PressEscape();
    EXPECT_FALSE(frame->IsFullScreenMode());
    EXPECT_FALSE(frame->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(frame->menuBar()->isVisible());
    escapes(4);
    Settle();
    EXPECT_EQ(EscapeEvents().size(), 4u);

    // The command takes it back out as well.
    Command(Cmd::FullScreen);
    Command(Cmd::FullScreen);
    EXPECT_FALSE(frame->IsFullScreenMode());
    EXPECT_TRUE(frame->menuBar()->isVisible());
}

// In full screen the other screen, as large as this one, fills it pixel for
// pixel: no scroll bars and no frame around the picture; out of full
// screen the window's view is as it was.
TEST_F(RemoteFrameTest, InFullScreenAnOtherScreenOfTheSameSizeFillsItWithoutScrollBars) {
    QScreen* here = QApplication::primaryScreen();
    const QSize size = here->geometry().size();
    screenWidth = static_cast<int>(size.width() * here->devicePixelRatio());
    screenHeight = static_cast<int>(size.height() * here->devicePixelRatio());
    OpenFrame();
    RemoteDisplay::CBaseRemoteView* view = frame->GetView();
    ASSERT_TRUE(Pump([&] { return view->GetState() != nullptr; }));
    const bool barsBefore = view->horizontalScrollBar()->isVisible() && view->verticalScrollBar()->isVisible();
    const int frameBefore = view->frameWidth();
    Command(Cmd::FullScreen);
    EXPECT_TRUE(Pump([&] { return frame->isFullScreen() && view->viewport()->size() == size; }))
        << view->viewport()->width() << "x" << view->viewport()->height() << " in " << size.width() << "x"
        << size.height();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->frameWidth(), 0);
    EXPECT_EQ(view->viewport()->mapTo(frame, QPoint(0, 0)), QPoint(0, 0));
    Command(Cmd::FullScreen);
    EXPECT_TRUE(Pump([&] { return !frame->isFullScreen(); }));
    EXPECT_EQ(view->horizontalScrollBar()->isVisible() && view->verticalScrollBar()->isVisible(), barsBefore);
    EXPECT_EQ(view->frameWidth(), frameBefore);
}

// The window opens at the other screen's size, pixel for pixel, or fitted
// into this screen's work area with the other screen's proportions, centred
// there; full screen returns to the state before it (normal at its place and
// size, or maximised).
TEST_F(RemoteFrameTest, OpensAtTheOtherScreensSizeFittedIntoTheWorkAreaAndFullScreenGivesItBack) {
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    const double ratio = QApplication::primaryScreen()->devicePixelRatio();
    struct Case {
        const char* what;
        QSize remote;
        bool fits;
    };
    const Case cases[] = {
        {"smaller than the work area", QSize(area.width() / 2, area.height() / 2), true},
        {"wider and taller", QSize(area.width() * 3, area.height() * 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screenWidth = static_cast<int>(c.remote.width() * ratio);
        screenHeight = static_cast<int>(c.remote.height() * ratio);
        OpenFrame();
        QWidget* viewport = frame->GetView()->viewport();
        if (c.fits) {
            EXPECT_TRUE(Pump([&] { return viewport->size() == c.remote; })) << viewport->width() << "x" << viewport->height();
        } else {
            // The proportions of the other screen, as large as the work area allows.
            const double aspect = double(c.remote.width()) / c.remote.height();
            EXPECT_TRUE(Pump([&] {
                return frame->width() > area.width() / 2 && std::abs(double(viewport->width()) / viewport->height() - aspect) < 0.02;
            })) << viewport->width() << "x" << viewport->height();
            // One side reaches the work area's (with the window's frame).
            const QSize outer = frame->frameGeometry().size();
            EXPECT_TRUE(outer.width() >= area.width() - 2 || outer.height() >= area.height() - 2)
                << outer.width() << "x" << outer.height() << " in " << area.width() << "x" << area.height();
        }
        EXPECT_TRUE(area.contains(frame->frameGeometry())) << frame->x() << "," << frame->y() << " " << frame->width()
                                                           << "x" << frame->height();
        EXPECT_LE(std::abs(frame->frameGeometry().center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(frame->frameGeometry().center().y() - area.center().y()), 1);
        // Full screen and back: the same place and size.
        const QRect before = frame->geometry();
        Command(Cmd::FullScreen);
        EXPECT_TRUE(Pump([&] { return frame->isFullScreen(); }));
        Command(Cmd::FullScreen);
        EXPECT_TRUE(Pump([&] { return !frame->isFullScreen() && frame->geometry() == before; }))
            << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
        EXPECT_FALSE(frame->isMaximized());
        // Maximised, full screen and back: maximised again.
        frame->showMaximized();
        EXPECT_TRUE(Pump([&] { return frame->isMaximized(); }));
        Command(Cmd::FullScreen);
        EXPECT_TRUE(Pump([&] { return frame->isFullScreen(); }));
        Command(Cmd::FullScreen);
        EXPECT_TRUE(Pump([&] { return frame->isMaximized() && !frame->isFullScreen(); }));
        delete frame.data();
        ui->RemoteViewWindow = nullptr;
    }
}

// The window opens on the screen of the window it was opened from (the
// main dialog), inside that screen's work area with its frame, centred
// there; and on the primary screen when that window is there.
TEST_F(RemoteFrameTest, OpensInsideTheWorkAreaOfItsOwnersScreen) {
    ASSERT_GE(QGuiApplication::screens().size(), 2) << "the test program has a second screen";
    for (QScreen* where : {QGuiApplication::screens().at(1), QGuiApplication::primaryScreen()}) {
        SCOPED_TRACE(where->name().toStdString());
        const QRect area = where->availableGeometry();
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("owner"));
        owner.setScreen(where);
        owner.setGeometry(area.x() + 20, area.y() + 20, 300, 200);
        owner.show();
        QApplication::setActiveWindow(&owner);
        ASSERT_TRUE(Pump([&] { return owner.screen() == where && QApplication::activeWindow() == &owner; }));
        screenWidth = 1024;
        screenHeight = 768;
        OpenFrame();
        EXPECT_TRUE(Pump([&] { return frame->screen() == where; })) << frame->screen()->name().toStdString();
        EXPECT_TRUE(area.contains(frame->frameGeometry()))
            << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height() << " in "
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        EXPECT_LE(std::abs(frame->frameGeometry().center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(frame->frameGeometry().center().y() - area.center().y()), 1);
        delete frame.data();
        ui->RemoteViewWindow = nullptr;
    }
}

TEST_F(RemoteFrameTest, ExitCloseAndMessage1335EachEndTheSessionOnce) {
    enum How { Exit, CloseBox, Message };
    for (How how : {Exit, CloseBox, Message}) {
        SCOPED_TRACE(static_cast<int>(how));
        {
            std::lock_guard<std::mutex> g(lock);
            adjusts.clear();
            transfers.clear();
        }
        OpenFrame();
        ASSERT_TRUE(client->IsPolling());
        const Os::HWND id = frame->MessageWindow.GetWindowId();
        CShellApp* app = CShellApp::get_Instance();
        if (how == Exit) Command(Cmd::Exit);
        else if (how == CloseBox) frame->close();
        else ASSERT_TRUE(Os::PostMessage(id, WM_CLOSE_REMOTE_VIEW, 0, 0));
        ASSERT_TRUE(Pump([&] { return frame.isNull(); }));
        Settle();
        EXPECT_EQ(Adjusts(), std::vector<int32_t>{0});
        EXPECT_EQ(Transfers(), (std::vector<std::pair<int32_t, uint32_t>>{{1, 0}}));
        EXPECT_FALSE(client->IsPolling());
        EXPECT_EQ(ui->RemoteViewWindow, nullptr);
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->FrameWindows->Contains(static_cast<uint64_t>(id)), 0);
        // The link stays: the other computer goes back to its tools.
        EXPECT_TRUE(HVSyncLib::CCoreUiState::IsConnected());
        // Polling starts again for the next frame.
        client->StopPollingForChanges();
    }
}

TEST_F(RemoteFrameTest, LostLinkStopsTheLinkAndOnlyTheFirstClaimReports) {
    OpenFrame();
    std::vector<std::u16string> boxes;
    std::vector<unsigned> types;
    previousHook = UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox& box) -> std::optional<int> {
        boxes.push_back(S(box.Text));
        types.push_back(box.Type);
        return Win32::IDOK;
    });
    ASSERT_TRUE(Os::PostMessage(frame->MessageWindow.GetWindowId(), WM_CONNECTION_LOST, 0, 0));
    ASSERT_TRUE(Pump([&] { return ui->restarts.load() > 0; }));
    EXPECT_FALSE(HVSyncLib::CCoreUiState::IsConnected());
    EXPECT_FALSE(client->IsPolling());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"The connection between the other computer was lost.\n\nPlease check that the Halvern\u2122 "
                        u"cable is securely connected. The application will now restart.");
    EXPECT_EQ(types[0] & 0xF0u, static_cast<unsigned>(Win32::MB_ICONWARNING));
    // A second loss, and the page's own claim after it: no second box.
    frame->OnConnectionLost();
    EXPECT_EQ(ui->ClaimConnectionLoss(), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ui->restarts.load(), 1);
}

TEST_F(RemoteFrameTest, AboutOpensOverTheFrameAndPeerConnectedIsIgnored) {
    OpenFrame();
    const Os::HWND id = frame->MessageWindow.GetWindowId();
    EXPECT_EQ(Os::SendMessage(id, WM_PEER_CONNECTED, 0, 1), 0);
    EXPECT_TRUE(frame->isVisible());
    int shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            ++shown;
            EXPECT_EQ(about->parentWidget(), frame.data());
            about->SendCommand(Win32::IDOK);
        }
    });
    poll.start(10);
    ASSERT_TRUE(Os::PostMessage(id, WM_SHOW_ABOUT, 0, 0));
    ASSERT_TRUE(Pump([&] { return shown == 1; }));
    // The command does the same.
    EXPECT_EQ(frame->OnCommand(Cmd::About), 1);
    EXPECT_EQ(shown, 2);
}

TEST_F(RemoteFrameTest, FactoryMakesTheFrameAndFailsWithoutAView) {
    // The default factory: a frame over the process-wide core's viewer client.
    RemoteFrameFactoryFn factory = DefaultRemoteFrameFactory();
    ASSERT_TRUE(factory);
    IToolFrame* made = factory();
    ASSERT_NE(made, nullptr);
    auto* madeFrame = dynamic_cast<CRemoteFrameWnd*>(made->GetFrameWidget());
    ASSERT_NE(madeFrame, nullptr);
    EXPECT_EQ(madeFrame->GetView()->GetClient().Get(), static_cast<RemoteDisplay::CRemoteClientBase*>(client.Get()));
    EXPECT_EQ(S(madeFrame->windowTitle()), u"PEERBOX - Halvern\u2122 Share");
    delete madeFrame;
    // No viewer client: no view, creation fails and the frame is gone.
    client->StopPollingForChanges();
    ui->set_RemoteClient(nullptr);
    EXPECT_EQ(CRemoteFrameWnd::LoadNew(new CRemoteFrameWnd(ui)), nullptr);
    ui->set_RemoteClient(client);
    // A menu bar that cannot be made.
    struct CNoMenuFrame : CRemoteFrameWnd {
        using CRemoteFrameWnd::CRemoteFrameWnd;
        bool CreateMenuBar() override { return false; }
    };
    EXPECT_EQ(CRemoteFrameWnd::LoadNew(new CNoMenuFrame(ui)), nullptr);
    // The view follows "ClipboardIntegration" and uses the application's clipboard.
    ui->get_GeneralSettings()->ClipboardIntegration = 0;
    OpenFrame();
    EXPECT_EQ(frame->GetView()->clipboardIntegration, 0);
    EXPECT_EQ(frame->GetView()->clipboard.Get(), static_cast<RemoteDisplay::IClipboard*>(clipboard.Get()));
    EXPECT_FALSE(frame->windowIcon().isNull());
    // The clipboard switch of the options dialog reaches the view.
    frame->SetClipboardIntegration(false);
    EXPECT_EQ(frame->GetView()->clipboardIntegration, 0);
    frame->SetClipboardIntegration(true);
    EXPECT_EQ(frame->GetView()->clipboardIntegration, 1);
}

// Closing the window stops a copy of the other computer's clipboard files
// at once: the blocks already asked for are the last that may arrive, none
// of them lands in the pool, and the copy's temporary folder is gone when
// the close returns. The other side holds every read at a gate; the copy in
// plain blocks and the one in sections (a file above the threshold) alike.
TEST_F(RemoteFrameTest, ClosingTheWindowStopsAClipboardCopyAndTakesItsFilesAway) {
    struct Case {
        const char* name;
        uint64_t size;
        int open;      // reads that pass before the close
        int waiting;   // reads held at the gate then
        uint64_t block;
    };
    const uint64_t sections = OrvelleLib::CCopyFileParallelOperation::kSectionCount;
    const Case cases[] = {
        {"plain blocks", 8u * 1024 * 1024 + 5, 2, 1, 1024 * 1024},
        {"sections", OrvelleLib::CCopyFileParallelOperation::kParallelThreshold + 12, 1, static_cast<int>(sections),
         OrvelleLib::CCopyFileParallelOperation::kSectionBufferSize},
    };
    SmartPtr<CGatedFileSystem> gated;
    struct ReleaseAtEnd {
        SmartPtr<CGatedFileSystem>& gate;
        ~ReleaseAtEnd() {
            if (gate) gate->Release();
        }
    } releaseAtEnd{gated};
    hvtest::TempDir farFiles;
    const fs::path pool = computer.home() / ".cache/halvern-share/Temp";
    SmartPtr<OrvelleLib::CSyncEngine> engine = ui->GetSyncEngine();
    ASSERT_TRUE(engine);
    client->syncEngine = HVSyncLib::CCoreUiState::MakeClipboardFileTransfer(clipboard.Get(), engine);
    ui->get_GeneralSettings()->ClipboardIntegration = 1;
    screenWidth = 640;
    screenHeight = 480;
    uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The other side serves its files through the gate from now on.
        if (gated) gated->Release();
        gated = new CGatedFileSystem();
        gated->Open(c.open);
        farEngine->RemoteSystemServer->UnregisterCallbacks();
        farEngine->RemoteSystemServer = new OrvelleLib::CRemoteSystemServer(
            far.Get(), new OrvelleLib::CRemoteFileSystemServer::CServingState(gated.Get()));
        ASSERT_EQ(farEngine->RemoteSystemServer->RegisterCallbacks(), 1);
        const fs::path big = farFiles / (std::string("big-") + std::to_string(c.size));
        {
            std::ofstream(big, std::ios::binary).put('x');
            fs::resize_file(big, c.size);  // sparse: the other side reads it at no cost
        }
        SetClipboardText(u"before");

        // The other computer's clipboard names the file: the view starts its copy.
        OpenFrame();
        {
            SmartPtr<RemoteDisplay::ClipboardFileInfoList> files = new RemoteDisplay::ClipboardFileInfoList();
            files->Add(new RemoteDisplay::CClipboardFileInfo(
                Platform::WindowsFormOfNativePath(*Os::Fs::DriveMap::Current(), big.string()), 0, c.size));
            SmartPtr<RemoteDisplay::CDisplayStateChanges> changes = new RemoteDisplay::CDisplayStateChanges();
            changes->set_BaseStateId(7);
            changes->set_Sequence(++sequence);
            changes->get_DisplayChanges()->Add(
                new RemoteDisplay::CClipboardChange(new RemoteDisplay::CClipboardState(files)));
            SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
            Base::WritePrimitive(out.Get(), static_cast<int32_t>(1));
            changes->Serialize(out.Get());
            std::lock_guard<std::mutex> g(lock);
            pendingChanges = out->ToArray();
        }
        // Under way: the reads that passed are written, the next ones wait.
        ASSERT_TRUE(Pump([&] { return gated->Asked() >= c.open + c.waiting; }))
            << gated->Asked() << " reads asked for; a copy task " << (engine->ClipboardTask ? "was" : "was not")
            << " started";
        SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task = engine->ClipboardTask;
        ASSERT_TRUE(task);
        fs::path folder, part;
        for (const auto& e : fs::directory_iterator(pool))
            if (e.path().filename().string().rfind("HVSC", 0) == 0) folder = e.path();
        ASSERT_FALSE(folder.empty());
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) part = e.path();
        ASSERT_FALSE(part.empty());
        const int held = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } closeHeld{held};
        auto stored = [&] {
            struct stat st {};
            return ::fstat(held, &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
        };
        const uint64_t before = stored();
        EXPECT_GE(before, static_cast<uint64_t>(c.open) * c.block);

        // File > Exit.
        Command(Cmd::Exit);
        EXPECT_FALSE(fs::exists(folder)) << "the copy's folder outlived the close";
        const int askedAtClose = gated->Asked();

        // The reads held at the gate come back: none more is asked for.
        gated->Release();
        bool asked = false;
        const bool ended = hvtest::WaitUntil([&] { return !task->IsRunning() || (asked = gated->Asked() > askedAtClose); },
                                             120000);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(asked) << gated->Asked() - askedAtClose << " more reads asked for after the close";
        if (asked && client->syncEngine) client->syncEngine->Cancel();
        int result = -1;
        task->Wait(&result);
        EXPECT_EQ(result, 0);
        EXPECT_LE(stored(), before + c.block) << (stored() - before) / c.block << " blocks arrived after the close";
        EXPECT_FALSE(fs::exists(folder)) << "made again after the close";
        // The clipboard keeps what it held.
        SmartPtr<RemoteDisplay::CClipboardState> now = RemoteDisplay::CClipboardState::FromSystemClipboard(clipboard.Get());
        ASSERT_TRUE(now);
        EXPECT_EQ(S(now->GetText()), u"before");
        ASSERT_TRUE(Pump([&] { return frame.isNull(); }));
        client->StopPollingForChanges();
    }
}

}  // namespace
