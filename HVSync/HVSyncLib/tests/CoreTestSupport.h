#pragma once
// What the application core's tests share: a private computer for one test
// (home and XDG folders, registry stores, a system bus address that leads
// nowhere unless a test starts a mock, firewall rules only recorded, no
// metrics address), a recording stand-in program, registry values of any type, and a main window that
// records what is posted to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "AppStubRecords.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace coretest {

namespace fs = std::filesystem;

// One computer's private folders and stores for the life of the object.
class PrivateComputer {
public:
    PrivateComputer() {
        for (const char* d : {"home", "home/.config", "home/.cache", "home/.local/share", "home/.local/state",
                              "registry/user", "registry/machine", "runtime"})
            fs::create_directories(m_Dir / d);
        fs::permissions(m_Dir / "runtime", fs::perms::owner_all);
        const std::string home = (m_Dir / "home").string();
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("HOME", home));
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("XDG_CONFIG_HOME", home + "/.config"));
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("XDG_CACHE_HOME", home + "/.cache"));
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("XDG_DATA_HOME", home + "/.local/share"));
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("XDG_STATE_HOME", home + "/.local/state"));
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>("XDG_RUNTIME_DIR", (m_Dir / "runtime").string()));
        // No service manager or logind unless the test starts a mock.
        m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>(
            "DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (m_Dir / "no-system-bus").string()));
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_Dir / "registry/user", m_Dir / "registry/machine"});
        m_Firewall = new AdvancedPlatform::CRecordingFirewallBackend();
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(m_Firewall.Get());
        HVSyncLib::SetMetricsBaseUrl(u"");
        HVSyncLib::SetUpdateBaseUrl(u"");
    }
    ~PrivateComputer() {
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nullptr);
        Os::SetRegistryStoreOverride(std::nullopt);
    }
    PrivateComputer(const PrivateComputer&) = delete;
    PrivateComputer& operator=(const PrivateComputer&) = delete;

    const fs::path& dir() const { return m_Dir.path(); }
    fs::path home() const { return m_Dir / "home"; }
    fs::path userStoreFile() const { return m_Dir / "registry/user" / Os::kUserStoreFileName; }
    fs::path machineStoreFile() const { return m_Dir / "registry/machine" / Os::kMachineStoreFileName; }
    Base::SmartPtr<AdvancedPlatform::CRecordingFirewallBackend> firewall() const { return m_Firewall; }

private:
    hvtest::TempDir m_Dir;
    std::vector<std::unique_ptr<hvtest::ScopedEnv>> m_Env;
    Base::SmartPtr<AdvancedPlatform::CRecordingFirewallBackend> m_Firewall;
};

// Stores a value of any type and bytes under a full key name (made when missing).
inline bool SetRawValue(const char16_t* key, const char16_t* name, uint32_t type, const std::vector<uint8_t>& bytes) {
    Base::SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(key, Win32::KEY_ALL_ACCESS);
    if (!k) return false;
    Base::SmartPtr<Platform::CRegistryValue> v = new Platform::CRegistryValue(name, type, bytes.data(),
                                                                               static_cast<uint32_t>(bytes.size()));
    return k->SetValue(v.Get()) != 0;
}

inline std::vector<uint8_t> DwordBytes(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// UTF-16LE with its NUL.
inline std::vector<uint8_t> TextBytes(const std::u16string& text) {
    std::vector<uint8_t> b((text.size() + 1) * 2, 0);
    std::memcpy(b.data(), text.data(), text.size() * 2);
    return b;
}

inline bool SetDword(const char16_t* key, const char16_t* name, uint32_t v) {
    return SetRawValue(key, name, Win32::REG_DWORD, DwordBytes(v));
}

// The type and DWORD of a stored value; false when it is missing.
inline bool ReadValue(const char16_t* key, const char16_t* name, uint32_t& type, uint32_t& dword) {
    Base::SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::OpenKey(key, Win32::KEY_READ);
    if (!k) return false;
    Base::SmartPtr<Platform::CRegistryValue> v = k->GetValue(name);
    if (!v) return false;
    type = v->get_Type();
    dword = type == Win32::REG_DWORD ? v->get_DwordData() : 0;
    return true;
}

// A main window in memory: every message posted or sent to it is recorded
// (handled at once on the posting thread), except the core's own work for
// its user-interface thread, which it runs as the application's window does.
class RecordingWindow {
public:
    struct Posted {
        Win32::UINT msg;
        Win32::WPARAM wParam;
        Win32::LPARAM lParam;
    };

    RecordingWindow() : m_Target(std::make_shared<Target>()) {
        m_Window = Os::RegisterWindow(m_Target, Os::DispatchMode::Immediate);
    }
    ~RecordingWindow() {
        if (m_Window) Os::UnregisterWindow(m_Window);
    }
    Os::HWND hwnd() const { return m_Window; }
    std::vector<Posted> Messages() const {
        std::lock_guard<std::mutex> g(m_Target->lock);
        return m_Target->messages;
    }
    size_t Count(Win32::UINT msg) const {
        size_t n = 0;
        for (const Posted& p : Messages())
            if (p.msg == msg) ++n;
        return n;
    }

private:
    struct Target : Os::MessageTarget {
        Win32::LRESULT HandleMessage(Os::Message& m) override {
            if (m.msg == HVSyncLib::WM_CORE_RUN) return HVSyncLib::CCoreUiState::HandleCoreMessage(m);
            std::lock_guard<std::mutex> g(lock);
            messages.push_back({m.msg, m.wParam, m.lParam});
            return 0;
        }
        mutable std::mutex lock;
        std::vector<Posted> messages;
    };
    std::shared_ptr<Target> m_Target;
    Os::HWND m_Window = 0;
};

// A copy of app_stub that records its runs in a folder.
// The copy is named `name` in a folder of its own.
class Recorder {
public:
    explicit Recorder(const std::string& name) : m_Program((m_Dir / name).string()) {
        std::filesystem::create_directories(m_Dir / "records");
        std::filesystem::copy_file(HV_APP_STUB_PATH, m_Program);
        ::chmod(m_Program.c_str(), 0755);
        hvtest::SetAppStubRecordsFolder(m_Program, Records());
    }
    const std::string& program() const { return m_Program; }
    std::string Records() const { return (m_Dir / "records").string(); }
    std::vector<hvtest::AppStubRecord> WaitForRuns(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<hvtest::AppStubRecord> runs = hvtest::ReadAppStubRecords(Records());
        while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            runs = hvtest::ReadAppStubRecords(Records());
        }
        return runs;
    }

private:
    hvtest::TempDir m_Dir;
    std::string m_Program;
};

// The process-wide core replaced by `core` for the life of the object.
class InstalledCore {
public:
    explicit InstalledCore(Base::SmartPtr<HVSyncLib::CCoreUiState> core)
        : m_Previous(HVSyncLib::CCoreUiState::GetInstance()), m_Core(core) {
        HVSyncLib::CCoreUiState::SetInstance(core);
    }
    ~InstalledCore() {
        if (m_Core) m_Core->Shutdown();
        HVSyncLib::CCoreUiState::SetInstance(m_Previous);
    }
    InstalledCore(const InstalledCore&) = delete;
    InstalledCore& operator=(const InstalledCore&) = delete;
    HVSyncLib::CCoreUiState* operator->() const { return m_Core.Get(); }
    Base::SmartPtr<HVSyncLib::CCoreUiState> get() const { return m_Core; }

private:
    Base::SmartPtr<HVSyncLib::CCoreUiState> m_Previous;
    Base::SmartPtr<HVSyncLib::CCoreUiState> m_Core;
};

}  // namespace coretest
