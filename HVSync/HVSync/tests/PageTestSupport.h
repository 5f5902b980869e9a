#pragma once
// What the in-process tests of the wizard pages share: a private computer
// (home and XDG folders, registry stores, drive C:, firewall rules only
// recorded, no metrics or update server), a user-interface state that
// records its restarts and notifications instead of acting, the program log
// in a temporary file, the main dialog shown modeless, a loopback TCP link
// whose far end answers the application's procedures as the other computer
// would, and a way into a fresh network namespace for the user-interface
// thread.
//
//   pagetest::PageFixture f;
//   ASSERT_TRUE(f.Start());                 // Initialize(0) of the test state
//   ASSERT_TRUE(f.ConnectLink());           // RegisterServices on one end
//   f.OpenDialog();
//   ASSERT_TRUE(f.WaitForPage(u"Introduction"));
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/Log.h"
#include "FreePort.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "NetNamespace.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "PairChannel.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"
#include "ScopedEnv.h"
#include "ScriptedCallback.h"
#include "TempDir.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/Wizard.h"

namespace pagetest {

namespace fs = std::filesystem;
using Base::SmartPtr;
using Base::String;

inline std::u16string S(const String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }

// Runs the user-interface thread's events until `condition` holds (at most
// `timeoutMs`, a watchdog).
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The user-interface state of a test: restarts and notifications recorded.
class CTestUiState : public HVShare::CUiState {
public:
    int RestartElevated() override {
        ++Restarts;
        return 1;
    }
    int ShowNotification(int type) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_notifications.push_back(type);
        return 1;
    }
    std::vector<int> Notifications() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_notifications;
    }
    std::atomic<int> Restarts{0};

private:
    std::mutex m_lock;
    std::vector<int> m_notifications;
};

// The user-interface thread inside a network namespace for the life of the
// object (the threads it starts there stay in it).
class JoinedNamespace {
public:
    explicit JoinedNamespace(const hvtest::NetNamespace& ns) {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        m_joined = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~JoinedNamespace() {
        if (m_joined) ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0) ::close(m_home);
    }
    JoinedNamespace(const JoinedNamespace&) = delete;
    JoinedNamespace& operator=(const JoinedNamespace&) = delete;
    bool ok() const { return m_joined; }

private:
    int m_home = -1;
    bool m_joined = false;
};

// Little-endian bytes of 32-bit values, as the application's procedures take them.
inline SmartPtr<Base::ByteArray> Words(std::initializer_list<uint32_t> words) {
    SmartPtr<Base::ByteArray> a = new Base::ByteArray(static_cast<uint64_t>(words.size() * 4));
    size_t at = 0;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) a->get_Data()[at++] = static_cast<uint8_t>(w >> (8 * i));
    }
    return a;
}

class PageFixture {
public:
    PageFixture() {
        for (const char* d : {"home/.config", "home/.cache", "home/.local/share", "home/.local/state", "runtime", "c",
                              "registry/user", "registry/machine", "certificates"})
            fs::create_directories(m_dir.path() / d);
        fs::permissions(m_dir.path() / "runtime", fs::perms::owner_all);
        const std::string home = (m_dir.path() / "home").string();
        Env("HOME", home);
        Env("XDG_CONFIG_HOME", home + "/.config");
        Env("XDG_CACHE_HOME", home + "/.cache");
        Env("XDG_DATA_HOME", home + "/.local/share");
        Env("XDG_STATE_HOME", home + "/.local/state");
        Env("XDG_RUNTIME_DIR", (m_dir.path() / "runtime").string());
        Env("HALVERN_SHARE_DRIVES", "C=" + (m_dir.path() / "c").string());
        Env("HV_MACHINE_CERTIFICATES", (m_dir.path() / "certificates").string());
        Env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (m_dir.path() / "no-system-bus").string());
        Env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir.path() / "no-session-bus").string());
        Os::SetRegistryStoreOverride(
            Os::RegistryStoreLocations{m_dir.path() / "registry/user", m_dir.path() / "registry/machine"});
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(
            SmartPtr<AdvancedPlatform::IFirewallBackend>(new AdvancedPlatform::CRecordingFirewallBackend()));
        HVSyncLib::SetMetricsBaseUrl(u"");
        HVSyncLib::SetUpdateBaseUrl(u"");
        const std::u16string log = (m_dir.path() / "program.log").u16string();
        Base::g_Log.Close();
        Base::g_Log.Open(log.c_str(), 0);
        Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);
        Base::g_Log.set_LevelMask(0xFFFFFFFFu);
        m_previousHook = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            std::lock_guard<std::mutex> g(m_boxLock);
            m_boxes.push_back(S(box.Text));
            return BoxAnswer;
        });
        m_previousCore = HVSyncLib::CCoreUiState::GetInstance();
    }

    ~PageFixture() {
        Dialog.reset();
        if (Ui) {
            Ui->Wizard = nullptr;
            Ui->set_MainWindow(0);
            Ui->Shutdown();
        }
        if (m_far) m_far->Stop();
        if (m_link) m_link->Stop();
        HVSyncLib::CCoreUiState::SetInstance(m_previousCore);
        UILib::CMessageBox::SetTestHook(m_previousHook);
        Base::g_Log.Close();
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nullptr);
        Os::SetRegistryStoreOverride(std::nullopt);
        HVShare::CUiState::InstallBranding(0);
    }
    PageFixture(const PageFixture&) = delete;
    PageFixture& operator=(const PageFixture&) = delete;

    // Machine (HKLM) and user (HKCU) values before Start.
    static bool SetDword(const char16_t* key, const char16_t* name, uint32_t value) {
        SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(key, Win32::KEY_ALL_ACCESS);
        if (!k) return false;
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        SmartPtr<Platform::CRegistryValue> v = new Platform::CRegistryValue(name, Win32::REG_DWORD, bytes, 4);
        return k->SetValue(v.Get()) != 0;
    }
    bool SeedMachineDword(const char16_t* name, uint32_t value) {
        return SetDword(HVSyncLib::CApplicationSettings::KeyName, name, value);
    }
    bool SeedUserDword(const char16_t* name, uint32_t value) {
        return SetDword(HVSyncLib::CGeneralSettingsStore::KeyName, name, value);
    }

    // The test state as the process-wide core, initialised without starting
    // the cable channel.
    bool Start() {
        Ui = new CTestUiState();
        HVSyncLib::CCoreUiState::SetInstance(Ui.Get());
        return Ui->Initialize(0) == 1;
    }

    // The services on one end of a loopback TCP pair; the far end answers
    // the connection check (echo, version 64, a connection id) and records
    // the calls this computer makes.
    bool ConnectLink() {
        const int port = hvtest::FreePort();
        if (port <= 0) return false;
        m_link = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_far = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        m_far->RegisterRPC(u"TEST_Echo", new hvtest::CScriptedCallback([](Transports::CCallbackParams& p) {
                               p.m_Output = p.m_Input;
                           }));
        m_far->RegisterRPC(u"UI_VersionCheck", new hvtest::CScriptedCallback([](Transports::CCallbackParams& p) {
                               p.m_Output = Words({64});
                           }));
        m_far->RegisterRPC(u"UI_GetConnectionID", new hvtest::CScriptedCallback([](Transports::CCallbackParams& p) {
                               p.m_Output = Words({0, 0, 0, 0});
                           }));
        for (const char16_t* name : {u"UI_IsSessionLocked", u"UI_TransferInProgress", u"UI_AdjustSystemSettings",
                                     u"TEST_Receive", u"UI_RemoteCancel", u"UI_ClipboardSharing"}) {
            std::u16string recorded = name;
            m_far->RegisterRPC(name, new hvtest::CScriptedCallback([this, recorded](Transports::CCallbackParams& p) {
                                   {
                                       std::lock_guard<std::mutex> g(m_callLock);
                                       m_farCalls.push_back(recorded);
                                   }
                                   p.m_Output = recorded == u"TEST_Receive" || recorded == u"UI_RemoteCancel"
                                                    ? SmartPtr<Base::ByteArray>(new Base::ByteArray(uint64_t(0)))
                                                    : Words({1});
                               }));
        }
        if (m_link->Start() != 1 || m_far->Start() != 1) return false;
        if (!hvtest::WaitUntil([&] { return m_link->IsConnected() && m_far->IsConnected(); }, 120000)) return false;
        return Ui->RegisterServices(m_link.Get()) == 1;
    }

    // The far end calls one of this computer's procedures; false when the
    // call failed.
    bool FarCall(const char16_t* name, SmartPtr<Base::ByteArray> input) {
        SmartPtr<Transports::CCallbackParams> params =
            new Transports::CCallbackParams(input, new Base::ByteArray(static_cast<uint64_t>(0)));
        return m_far && m_far->SendRPC(name, *params, 120000) != 0;
    }
    std::vector<std::u16string> FarCalls() {
        std::lock_guard<std::mutex> g(m_callLock);
        return m_farCalls;
    }

    // The main dialog, made modeless and shown (owned by `owner` when given,
    // so on its screen); the core's main window.
    void OpenDialog(QWidget* owner = nullptr) {
        Dialog = std::make_unique<HVShare::COrvelleDlg>();
        Dialog->Create(HVShare::IDD_MAIN, owner);
        Ui->set_MainWindow(Dialog->MessageWindow.GetWindowId());
        Dialog->show();
    }
    UILib::CWizard& Wizard() { return Dialog->Wizard; }
    std::u16string CurrentPage() {
        UILib::CWizardPage* page = Dialog ? Dialog->Wizard.get_CurrentPage() : nullptr;
        return page ? S(page->GetPageName()) : std::u16string();
    }
    bool WaitForPage(const std::u16string& name) {
        return PumpUntil([&] { return CurrentPage() == name; });
    }
    template <class Page>
    Page* PageNamed(const char16_t* name) {
        for (int i = 0; i < Dialog->Wizard.get_PageCount(); ++i) {
            UILib::CWizardPage* page = Dialog->Wizard.get_Page(i);
            if (S(page->GetPageName()) == name) return dynamic_cast<Page*>(page);
        }
        return nullptr;
    }
    // Goes to a page and lets its activation run.
    bool GoTo(const char16_t* name) {
        Dialog->Wizard.GoToPage(name);
        QCoreApplication::processEvents();
        return WaitForPage(name);
    }

    // The texts of the message boxes shown so far (each answered with BoxAnswer).
    std::vector<std::u16string> Boxes() {
        std::lock_guard<std::mutex> g(m_boxLock);
        return m_boxes;
    }
    std::string Log() const {
        std::ifstream in(m_dir.path() / "program.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    const fs::path& Folder() const { return m_dir.path(); }

    SmartPtr<CTestUiState> Ui;
    std::unique_ptr<HVShare::COrvelleDlg> Dialog;
    int BoxAnswer = Win32::IDOK;

private:
    void Env(const char* name, const std::string& value) {
        m_env.emplace_back(std::make_unique<hvtest::ScopedEnv>(name, value));
    }

    hvtest::TempDir m_dir;
    std::vector<std::unique_ptr<hvtest::ScopedEnv>> m_env;
    SmartPtr<HVSyncLib::CCoreUiState> m_previousCore;
    UILib::CMessageBox::TestHook m_previousHook;
    std::mutex m_boxLock;
    std::vector<std::u16string> m_boxes;
    SmartPtr<Transports::CTcpChannel> m_link, m_far;
    std::mutex m_callLock;
    std::vector<std::u16string> m_farCalls;
};

}  // namespace pagetest
