/*
 * Lets a test drive the real main dialog and then check what reached the outside: calls to the
 * peer, message boxes, notifications, restarts and metrics events. SetUp prepares the drive maps,
 * the metrics address and the box hook. The test then writes its settings and calls Boot, which
 * starts the core, links the peer and opens the dialog. The scripted procedures and the box hook
 * append to lists guarded by one mutex, and tests read copies of them. Waiting goes through
 * PumpUntil, because the dialog's events run only while the test's own thread processes them.
 */
#pragma once
// What the tools page's and the diagnostics dialog's tests share: the
// application's own core (a user-interface state with its notifications and
// restarts recorded) on private stores and a private drive map, linked by
// loopback TCP to another computer, which serves its own drive map with a
// sync engine and answers the application's calls with recorded, scripted
// procedures; a metrics server that records every event; the main dialog
// shown modeless; message boxes answered and recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "FreePort.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "HVSyncLib/tests/CoreTestSupport.h"
#include "HttpTestServer.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "PairChannel.h"
#include "ScopedEnv.h"
#include "ScriptedCallback.h"
#include "TempDir.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "UILib/Kit/MessageBox.h"

namespace toolstest {

using Base::SmartPtr;
using Base::String;

// A null string becomes an empty one, so the two can't be told apart in recorded texts.
inline std::u16string S(const String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }

// Runs the user-interface thread's events until `condition` holds (false
// after 120 s).
inline bool PumpUntil(const std::function<bool()>& condition) {
    // The condition is tested before the clock, so one that already holds returns true without
    // processing an event. Each pass handles events for at most about 20 ms before testing again.
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Delivers what is queued for the user-interface thread now.
inline void Pump() {
    // Handling one event may post another, so a single pass could leave follow-up work queued.
    // Three rounds cover short chains; for anything that depends on another thread or the network,
    // use PumpUntil.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The user-interface state with what would reach the desktop recorded.
class CRecordingUiState : public HVShare::CUiState {
public:
    // Doesn't call the base class, so nothing is displayed; the 1 is returned whatever the type.
    int ShowNotification(int type) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Notifications.push_back(type);
        return 1;
    }
    int RestartElevated() override {
        ++Restarts;
        return 1;
    }
    std::vector<int> Notifications() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Notifications;
    }
    std::atomic<int> Restarts{0};

private:
    std::mutex m_Lock;
    std::vector<int> m_Notifications;
};

// One call the other computer received.
struct PeerCall {
    std::u16string name;
    // Both values stay 0 when a call carries no arguments or too few bytes, so such a call
    // compares equal to one that really sent zeros.
    int32_t first = 0;
    uint32_t second = 0;
    bool operator==(const PeerCall& o) const { return name == o.name && first == o.first && second == o.second; }
};
// GoogleTest uses this to print calls in failed comparisons, for example
// UI_AdjustSystemSettings(1,0). Each UTF-16 unit is narrowed to one char, which suits the ASCII
// procedure names.
inline std::ostream& operator<<(std::ostream& os, const PeerCall& c) {
    return os << std::string(c.name.begin(), c.name.end()) << "(" << c.first << "," << c.second << ")";
}

// A message box the code showed.
struct ShownBox {
    std::u16string text;
    Win32::UINT type = 0;
    // Not owned, and it may outlive the widget: compare it with a known window, but don't
    // dereference it once that window may be gone.
    QWidget* owner = nullptr;  // the window it belongs to
};

// No proxy of the machine may carry the metrics requests.
class NoProxy {
public:
    // Both spellings are set to empty because HTTP clients differ in which one they read.
    NoProxy() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>(name, ""));
    }

private:
    std::vector<std::unique_ptr<hvtest::ScopedEnv>> m_Env;
};

inline int EventCodeOf(const advtest::HttpRequest& r) {
    // The 11 skips the searched text itself, EventCode=" being 11 characters, so a body with
    // EventCode="42" gives 42. A request without the attribute gives -1.
    const size_t at = r.body.find("EventCode=\"");
    return at == std::string::npos ? -1 : std::atoi(r.body.c_str() + at + 11);
}

// The application's core linked to another computer, and the main dialog.
class LinkedApplication : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"here/c", "there/c"}) std::filesystem::create_directories(m_Drives.path() / d);
        // Both computers have a drive C:, each backed by its own folder. The same path therefore
        // names here/c on this side and there/c on the peer, and a file reaches the other side
        // only by a transfer.
        m_HereMap = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', (m_Drives.path() / "here/c").string(), Win32::DRIVE_FIXED}});
        m_ThereMap = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', (m_Drives.path() / "there/c").string(), Win32::DRIVE_FIXED}});
        m_MapOverride = std::make_unique<Os::Fs::ScopedDriveMapOverride>(m_HereMap);
        ASSERT_TRUE(Metrics.Ok());
        HVSyncLib::SetMetricsBaseUrl(String::FromUtf8(("http://127.0.0.1:" + std::to_string(Metrics.Port())).c_str()));
        // The text, type and parent are copied out here, while the box still exists.
        m_PreviousHook = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            std::lock_guard<std::mutex> g(m_Lock);
            m_Boxes.push_back({S(box.Text), box.Type, box.parentWidget()});
            return BoxAnswer;
        });
    }

    void TearDown() override {
        // The dialog goes first, while the core it works with is still installed. Ui->Wizard
        // points into that dialog, so it is cleared next. The null checks cover a test that never
        // called Boot or whose Boot stopped early.
        MainDialog.reset();
        if (Ui) {
            Ui->Wizard = nullptr;
            Ui->ExplorerWindow = nullptr;
            Ui->RemoteViewWindow = nullptr;
        }
        // The peer's procedures capture this fixture, and the lists and mutex they use are
        // destroyed before Far is, so the channel has to be stopped here and not left to the
        // destructors.
        if (Far) Far->Stop();
        if (FarEngine) FarEngine->Shutdown();
        Installed.reset();
        UILib::CMessageBox::SetTestHook(m_PreviousHook);
        HVSyncLib::SetMetricsBaseUrl(u"");
        HVShare::CUiState::InstallBranding(0);
        m_MapOverride.reset();
    }

    // The machine's settings and policies go to the registry before this;
    // then: the core's run, the link, the main dialog on "Tools".
    void Boot() {
        // An ASSERT that fails in here leaves only Boot, not the test, so a caller that must not
        // go on should check HasFatalFailure afterwards.
        Ui = new CRecordingUiState();
        Installed = std::make_unique<coretest::InstalledCore>(Ui.Get());
        Ui->LoadSettings();
        ASSERT_EQ(1, Ui->Initialize(0));
        const int port = hvtest::FreePort();
        ASSERT_GT(port, 0);
        Link = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        Far = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        FarEngine = new OrvelleLib::CSyncEngine(m_ThereMap);
        // Initialisation is a task: Wait blocks until it ends and puts its result in started,
        // which must be 1 before the engine is given the channel.
        FarEngine->InitTask->Start(nullptr);
        int started = 0;
        FarEngine->InitTask->Wait(&started);
        ASSERT_EQ(1, started);
        ASSERT_EQ(1, FarEngine->UseTransport(Far.Get(), 1));
        // Every procedure is registered before either channel starts, so the peer can answer from
        // the first call. PeerLocked is read at each call, so a test can change the answer while
        // linked.
        Far->RegisterRPC(u"UI_IsSessionLocked", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             Record({u"UI_IsSessionLocked", 0, 0});
                             p.m_Output = Encode(static_cast<int32_t>(PeerLocked.load()));
                         }));
        Far->RegisterRPC(u"UI_TransferInProgress",
                         new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             PeerCall c{u"UI_TransferInProgress", 0, 0};
                             // Two 32-bit values are taken from bytes 0 to 3 and 4 to 7. On a
                             // little-endian machine 00 00 00 00 05 00 00 00 gives first 0 and
                             // second 5, which equals Busy(5). Shorter input leaves both at 0 and
                             // is still recorded.
                             if (p.m_Input && p.m_Input->get_Length() >= 8) {
                                 std::memcpy(&c.first, p.m_Input->get_Data(), 4);
                                 std::memcpy(&c.second, p.m_Input->get_Data() + 4, 4);
                             }
                             Record(c);
                             p.m_Output = Encode(static_cast<int32_t>(1));
                         }));
        Far->RegisterRPC(u"UI_AdjustSystemSettings",
                         new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             PeerCall c{u"UI_AdjustSystemSettings", 0, 0};
                             if (p.m_Input && p.m_Input->get_Length() >= 4) std::memcpy(&c.first, p.m_Input->get_Data(), 4);
                             Record(c);
                             p.m_Output = Encode(static_cast<int32_t>(1));
                         }));
        // Kept apart from Calls(): the exchange runs on a thread of its own.
        Far->RegisterRPC(u"UI_ClipboardSharing", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             // Stays -1 when the call brings no value, which keeps that case apart
                             // from a real 0.
                             int32_t theirs = -1;
                             if (p.m_Input && p.m_Input->get_Length() >= 4) std::memcpy(&theirs, p.m_Input->get_Data(), 4);
                             {
                                 std::lock_guard<std::mutex> g(m_Lock);
                                 m_ClipboardSharingHeard.push_back(theirs);
                             }
                             p.m_Output = Encode(static_cast<int32_t>(PeerClipboardSharing.load()));
                         }));
        Far->RegisterRPC(u"TEST_Receive", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             // Only counted, so these calls don't appear in Calls(); the answer is
                             // an empty array.
                             ++Receives;
                             p.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
                         }));
        ASSERT_EQ(1, Link->Start());
        ASSERT_EQ(1, Far->Start());
        // Services are registered only once both ends report a connection.
        ASSERT_TRUE(hvtest::WaitUntil([&] { return Link->IsConnected() && Far->IsConnected(); }, 120000));
        ASSERT_EQ(1, Ui->RegisterServices(Link.Get()));

        MainDialog = std::make_unique<HVShare::COrvelleDlg>();
        ASSERT_TRUE(MainDialog->Create(HVShare::IDD_MAIN, nullptr));
        MainDialog->show();
        QApplication::setActiveWindow(MainDialog.get());
        // Pages and core must share one wizard; creating the dialog is expected to have set this
        // pointer.
        ASSERT_EQ(Ui->Wizard, &MainDialog->Wizard);
        GoTo(u"Tools");
    }

    void GoTo(const char16_t* page) {
        // The page must be current as soon as GoToPage returns, before any events run; Pump then
        // delivers what the change queued.
        if (!MainDialog->Wizard.IsCurrentPage(page)) MainDialog->Wizard.GoToPage(page);
        ASSERT_TRUE(MainDialog->Wizard.IsCurrentPage(page));
        Pump();
    }

    template <class T>
    T* Page(const char16_t* name) {
        for (int i = 0; i < MainDialog->Wizard.get_PageCount(); ++i) {
            UILib::CWizardPage* p = MainDialog->Wizard.get_Page(i);
            // The first page with this name decides: nullptr means either that no page has it or
            // that the page is not a T.
            if (S(p->GetPageName()) == name) return dynamic_cast<T*>(p);
        }
        return nullptr;
    }

    template <class... T>
    static SmartPtr<Base::ByteArray> Encode(const T&... values) {
        // The fold over the comma operator writes the values left to right, so argument order is
        // the order in the bytes. Callers cast to int32_t to fix the type written.
        SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
        (Base::WritePrimitive(out.Get(), values), ...);
        return out->ToArray();
    }

    void Record(const PeerCall& c) {
        // The mutex is not recursive, so don't call this while holding m_Lock.
        std::lock_guard<std::mutex> g(m_Lock);
        m_Calls.push_back(c);
    }
    // The calls the other computer got, UI_IsSessionLocked left out unless asked.
    std::vector<PeerCall> Calls(bool withLockChecks = false) {
        std::lock_guard<std::mutex> g(m_Lock);
        std::vector<PeerCall> out;
        for (const PeerCall& c : m_Calls)
            if (withLockChecks || c.name != u"UI_IsSessionLocked") out.push_back(c);
        return out;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Calls.clear();
    }
    // What "UI_ClipboardSharing" calls told the other computer, in order.
    std::vector<int32_t> ClipboardSharingHeard() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_ClipboardSharingHeard;
    }
    std::vector<ShownBox> Boxes() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Boxes;
    }
    void ClearBoxes() {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Boxes.clear();
    }
    // Waits until the metrics server has an event of that code.
    bool WaitForEvent(int code) {
        // Looks at everything received since the server started, so an earlier event with the same
        // code satisfies it at once. To wait for a repeat, compare EventCount instead.
        return PumpUntil([&] {
            for (const advtest::HttpRequest& r : Metrics.Requests())
                if (EventCodeOf(r) == code) return true;
            return false;
        });
    }
    int EventCount(int code) {
        // Counts what has arrived so far without waiting, so an event still on its way is missed.
        int n = 0;
        for (const advtest::HttpRequest& r : Metrics.Requests())
            if (EventCodeOf(r) == code) ++n;
        return n;
    }

    // Expected values to compare with Calls(): a busy report has 0 first and its flags second, an
    // idle one has 1 first and no flags.
    static PeerCall Busy(uint32_t flags) { return {u"UI_TransferInProgress", 0, flags}; }
    static PeerCall Idle() { return {u"UI_TransferInProgress", 1, 0}; }
    static PeerCall Adjust(int32_t v) { return {u"UI_AdjustSystemSettings", v, 0}; }

    // Declared first and so destroyed last, after the core, channels and engine declared below it.
    coretest::PrivateComputer Computer;
    NoProxy m_NoProxy;
    advtest::HttpTestServer Metrics;
    SmartPtr<CRecordingUiState> Ui;
    std::unique_ptr<coretest::InstalledCore> Installed;
    SmartPtr<Transports::CTcpChannel> Link, Far;
    SmartPtr<OrvelleLib::CSyncEngine> FarEngine;
    std::unique_ptr<HVShare::COrvelleDlg> MainDialog;
    std::atomic<int> PeerLocked{0};
    std::atomic<int> PeerClipboardSharing{1};  // the other computer's answer to "UI_ClipboardSharing"
    std::atomic<int> Receives{0};
    // Read each time a box appears, so a new value applies from the next box on.
    std::optional<int> BoxAnswer = Win32::IDOK;

private:
    // Destroyed before FarEngine, which serves a folder inside it; TearDown shuts that engine down
    // beforehand.
    hvtest::TempDir m_Drives;
    std::shared_ptr<const Os::Fs::DriveMap> m_HereMap, m_ThereMap;
    std::unique_ptr<Os::Fs::ScopedDriveMapOverride> m_MapOverride;
    UILib::CMessageBox::TestHook m_PreviousHook;
    // Guards the three lists below.
    std::mutex m_Lock;
    std::vector<PeerCall> m_Calls;
    std::vector<int32_t> m_ClipboardSharingHeard;
    std::vector<ShownBox> m_Boxes;
};

}  // namespace toolstest
