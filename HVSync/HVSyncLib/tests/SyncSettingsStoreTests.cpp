// The per-computer sync settings over a private registry, with the core's
// sync engine linked over loopback TCP to a served file system that answers
// the other computer's name as each case needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "FileOperationTestSupport.h"
#include "PairChannel.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/SyncSettingsStore.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "Platform/Registry.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CSyncSettingsStore;
using OrvelleLib::CSyncItem;

constexpr const char16_t* kStore = CSyncSettingsStore::KeyName;

std::u16string S(const String& s) { return s.IsNull() ? std::u16string(u"(null)") : std::u16string(s.View()); }

// The served computer: its own files, and a name of the test's choosing.
class NamedLocalFs : public OrvelleLib::CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    String ExpandEnvironmentVariables(const char16_t* text) override {
        if (text && std::u16string(text) == u"%COMPUTERNAME%") {
            std::lock_guard<std::mutex> g(lock);
            return name;
        }
        return CLocalFileSystem::ExpandEnvironmentVariables(text);
    }
    void SetName(String n) {
        std::lock_guard<std::mutex> g(lock);
        name = std::move(n);
    }

private:
    std::mutex lock;
    String name = u"HOSTB";
};

// The core whose engine the store works on.
class EngineCore : public HVSyncLib::CCoreUiState {
public:
    SmartPtr<OrvelleLib::CSyncEngine> GetSyncEngine() override { return engine; }
    SmartPtr<OrvelleLib::CSyncEngine> engine;
};

class SyncSettingsStoreTest : public fotest::TwoComputersTest {
public:
    using fotest::TwoComputersTest::Left;
    using fotest::TwoComputersTest::Right;
    void SetUp() override {
        computer = std::make_unique<PrivateComputer>();
        core = new EngineCore();
        installed = std::make_unique<InstalledCore>(core.Get());
        NewEngine();
        peer = new NamedLocalFs(m_rightMap);
        const int port = FreePort();
        ASSERT_GT(port, 0);
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        m_server = new OrvelleLib::CRemoteFileSystemServer(
            m_serverChannel.Get(), new OrvelleLib::CRemoteFileSystemServer::CServingState(peer.Get()));
        ASSERT_EQ(m_server->RegisterCallbacks(), 1);
        ASSERT_EQ(core->engine->UseTransport(m_client.Get(), 0), 1);
        ASSERT_TRUE(m_serverChannel->Start() && m_client->Start());
        ASSERT_TRUE(hvtest::WaitUntil([&] { return m_client->IsConnected() && m_serverChannel->IsConnected(); },
                                      120000));
    }
    void TearDown() override {
        if (core && core->engine) core->engine->Shutdown();
        installed.reset();
        computer.reset();
    }

    // A fresh engine on the same link: the built-in pairs only.
    void NewEngine() {
        if (core->engine) {
            core->engine->CreateDefaultSyncItems();
            core->engine->SyncDir = OrvelleLib::SyncBothWays;
            core->engine->ConflictRes = OrvelleLib::ConflictLeaveUnresolved;
            return;
        }
        core->engine = new OrvelleLib::CSyncEngine(m_leftMap);
        ASSERT_EQ(core->engine->InitTask->Start(nullptr), 1);
        int r = 0;
        core->engine->InitTask->Wait(&r);
        ASSERT_EQ(r, 1);
    }
    // A folder pair that exists on both computers.
    SmartPtr<CSyncItem> Pair(const std::string& name) {
        std::filesystem::create_directories(Left(name));
        std::filesystem::create_directories(Right(name));
        const String path = String::FromUtf8(("C:\\" + name).c_str());
        return new CSyncItem(String::FromUtf8(name.c_str()), path, path, 0);
    }
    std::vector<std::u16string> AddedNames() {
        std::vector<std::u16string> names;
        auto items = core->engine->get_SyncItems();
        for (int i = 0; i < items->get_Count(); ++i)
            if (items->get_Item(i)->get_IsUserAdded()) names.push_back(S(items->get_Item(i)->get_Name()));
        return names;
    }
    std::vector<SmartPtr<CSyncItem>> BuiltIns() {
        std::vector<SmartPtr<CSyncItem>> out;
        auto items = core->engine->get_SyncItems();
        for (int i = 0; i < items->get_Count(); ++i)
            if (!items->get_Item(i)->get_IsUserAdded()) out.push_back(items->get_Item(i));
        return out;
    }
    std::vector<int> BuiltInFlags() {
        std::vector<int> flags;
        for (auto& item : BuiltIns()) flags.push_back(item->get_Enabled());
        return flags;
    }
    static std::u16string HostKey(const char16_t* sub = nullptr) {
        std::u16string k = std::u16string(kStore) + u"\\HOSTB";
        if (sub) k += std::u16string(u"\\") + sub;
        return k;
    }
    static void StoreAdded(int index, const std::u16string& name, const std::u16string& local,
                           const std::u16string& remote, uint32_t enabled) {
        const std::u16string key = HostKey(u"AddedFolders") + u"\\" + std::u16string(String::Format(u"%d", index).View());
        ASSERT_TRUE(SetRawValue(key.c_str(), u"DisplayName", Win32::REG_SZ, TextBytes(name)));
        ASSERT_TRUE(SetRawValue(key.c_str(), u"Local", Win32::REG_SZ, TextBytes(local)));
        ASSERT_TRUE(SetRawValue(key.c_str(), u"Remote", Win32::REG_EXPAND_SZ, TextBytes(remote)));
        ASSERT_TRUE(SetDword(key.c_str(), u"Enabled", enabled));
    }
    static void StoreOptions(uint32_t dir, uint32_t res) {
        ASSERT_TRUE(SetDword(HostKey().c_str(), u"SyncDir", dir));
        ASSERT_TRUE(SetDword(HostKey().c_str(), u"ConflictRes", res));
        ASSERT_TRUE(Platform::CRegistry::CreateKey(HostKey(u"DefaultFolders").c_str(), Win32::KEY_ALL_ACCESS));
        ASSERT_TRUE(Platform::CRegistry::CreateKey(HostKey(u"AddedFolders").c_str(), Win32::KEY_ALL_ACCESS));
    }

    std::unique_ptr<PrivateComputer> computer;
    SmartPtr<EngineCore> core;
    std::unique_ptr<InstalledCore> installed;
    SmartPtr<NamedLocalFs> peer;
};

TEST_F(SyncSettingsStoreTest, LoadCases) {
    struct Case {
        const char* what;
        std::function<void(SyncSettingsStoreTest&)> store;
        int loaded;
        int dir, res;
        std::vector<std::u16string> added;
        std::function<void(SyncSettingsStoreTest&)> check;
    };
    const std::vector<Case> cases = {
        {"no subkey: the engine keeps its defaults", [](SyncSettingsStoreTest&) {}, 0, 3, 0, {}, nullptr},
        {"SyncDir 4: neither options nor folders",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(4, 2);
             t.Pair("Data");
             StoreAdded(1, u"Data", u"C:\\Data", u"C:\\Data", 1);
         },
         0, 3, 0, {}, nullptr},
        {"SyncDir 7 is taken as it is",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(7, 2);
             t.Pair("Data");
             StoreAdded(1, u"Data", u"C:\\Data", u"C:\\Data", 0);
         },
         1, 7, 2, {u"Data"},
         [](SyncSettingsStoreTest& t) {
             auto items = t.core->engine->get_SyncItems();
             SmartPtr<CSyncItem> last = items->get_Item(items->get_Count() - 1);
             EXPECT_EQ(last->get_Enabled(), 0);
             EXPECT_EQ(S(last->get_LocalDir()), u"C:\\Data");
             EXPECT_EQ(S(last->get_RemoteDir()), u"C:\\Data");
         }},
        {"ConflictRes 6: neither options nor folders",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(2, 6);
             t.Pair("Data");
             StoreAdded(1, u"Data", u"C:\\Data", u"C:\\Data", 1);
         },
         0, 3, 0, {}, nullptr},
        {"REG_SZ and unnamed default-folder values are ignored",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(1, 5);
             auto builtIns = t.BuiltIns();
             const std::u16string key = HostKey(u"DefaultFolders");
             ASSERT_TRUE(SetRawValue(key.c_str(), std::u16string(builtIns[0]->get_Name().View()).c_str(), Win32::REG_SZ,
                                     TextBytes(u"1")));
             ASSERT_TRUE(SetRawValue(key.c_str(), u"", Win32::REG_DWORD, DwordBytes(1)));
             ASSERT_TRUE(SetDword(key.c_str(), std::u16string(builtIns[1]->get_Name().View()).c_str(), 1));
         },
         1, 1, 5, {},
         [](SyncSettingsStoreTest& t) { EXPECT_EQ(t.BuiltInFlags(), (std::vector<int>{0, 1, 0, 0, 0, 0})); }},
        {"a deleted local folder is skipped, the others load",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(3, 1);
             t.Pair("Gone");
             t.Pair("Kept");
             std::filesystem::remove_all(t.Left("Gone"));
             StoreAdded(1, u"Gone", u"C:\\Gone", u"C:\\Gone", 1);
             StoreAdded(2, u"Kept", u"C:\\Kept", u"C:\\Kept", 1);
         },
         1, 3, 1, {u"Kept"}, nullptr},
        {"a protected remote folder is skipped",
         [](SyncSettingsStoreTest& t) {
             StoreOptions(3, 1);
             t.Pair("Data");
             StoreAdded(1, u"Root", u"C:\\Data", u"C:\\", 1);
             StoreAdded(2, u"Data", u"C:\\Data", u"C:\\Data", 1);
         },
         1, 3, 1, {u"Data"}, nullptr},
        {"names of another language leave the built-in pairs as they are",
         [](SyncSettingsStoreTest&) {
             StoreOptions(3, 0);
             ASSERT_TRUE(SetDword(HostKey(u"DefaultFolders").c_str(), u"Eigene Dokumente", 1));
             ASSERT_TRUE(SetDword(HostKey(u"DefaultFolders").c_str(), u"Bilder", 1));
         },
         1, 3, 0, {},
         [](SyncSettingsStoreTest& t) { EXPECT_EQ(t.BuiltInFlags(), std::vector<int>(6, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::CRegistry::DeleteKeyTree(Os::HKEY_CURRENT_USER, u"Software\\Halvern Share\\Sync Settings");
        NewEngine();
        ASSERT_EQ(BuiltInFlags(), std::vector<int>(6, 0));
        c.store(*this);
        EXPECT_EQ(CSyncSettingsStore::Load(), c.loaded);
        EXPECT_EQ(static_cast<int>(core->engine->SyncDir), c.dir);
        EXPECT_EQ(static_cast<int>(core->engine->ConflictRes), c.res);
        EXPECT_EQ(AddedNames(), c.added);
        if (c.check) c.check(*this);
    }
}

TEST_F(SyncSettingsStoreTest, SaveWritesTheLayoutAndTwelveFoldersComeBackInTheStoresOrder) {
    core->engine->SyncDir = OrvelleLib::SyncLeftToRight;
    core->engine->ConflictRes = OrvelleLib::ConflictNewerWins;
    auto builtIns = BuiltIns();
    builtIns[2]->set_Enabled(1);
    std::vector<std::u16string> saved;
    for (int i = 1; i <= 12; ++i) {
        SmartPtr<CSyncItem> item = Pair("F" + std::to_string(i));
        if (i == 5) item->set_Enabled(0);
        core->engine->AddSyncItem(item);
        saved.push_back(S(item->get_Name()));
    }
    ASSERT_EQ(CSyncSettingsStore::Save(), 1);

    SmartPtr<Platform::CRegistryKey> host = Platform::CRegistry::OpenKey(HostKey().c_str(), Win32::KEY_READ);
    ASSERT_TRUE(host);
    auto valueNames = host->GetValueNames();
    ASSERT_EQ(valueNames->get_Count(), 2);
    EXPECT_EQ(S(valueNames->get_Item(0)), u"SyncDir");
    EXPECT_EQ(S(valueNames->get_Item(1)), u"ConflictRes");
    uint32_t type = 0, v = 0;
    ASSERT_TRUE(ReadValue(HostKey().c_str(), u"SyncDir", type, v));
    EXPECT_EQ(type, Win32::REG_DWORD);
    EXPECT_EQ(v, 2u);
    ASSERT_TRUE(ReadValue(HostKey().c_str(), u"ConflictRes", type, v));
    EXPECT_EQ(v, 5u);
    SmartPtr<Platform::CRegistryKey> defaults = host->OpenSubKey(u"DefaultFolders");
    ASSERT_TRUE(defaults);
    auto values = defaults->GetValues();
    ASSERT_EQ(values->get_Count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(S(values->get_Item(i)->get_Name()), S(builtIns[i]->get_Name()));
        EXPECT_EQ(values->get_Item(i)->get_Type(), Win32::REG_DWORD);
        EXPECT_EQ(values->get_Item(i)->get_DwordData(), i == 2 ? 1u : 0u);
    }
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        SmartPtr<Platform::CRegistryKey> folder =
            host->OpenSubKey(String::Format(u"AddedFolders\\%d", i));
        ASSERT_TRUE(folder);
        auto names = folder->GetValueNames();
        ASSERT_EQ(names->get_Count(), 4);
        const char16_t* order[] = {u"DisplayName", u"Local", u"Remote", u"Enabled"};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(S(names->get_Item(k)), order[k]);
        EXPECT_EQ(S(folder->GetValue(u"DisplayName")->get_StringData()), saved[i - 1]);
        EXPECT_EQ(S(folder->GetValue(u"Local")->get_StringData()), u"C:\\" + saved[i - 1]);
        EXPECT_EQ(folder->GetValue(u"Remote")->get_Type(), Win32::REG_SZ);
        EXPECT_EQ(folder->GetValue(u"Enabled")->get_DwordData(), i == 5 ? 0u : 1u);
    }

    NewEngine();
    ASSERT_EQ(CSyncSettingsStore::Load(), 1);
    EXPECT_EQ(AddedNames(), (std::vector<std::u16string>{u"F1", u"F10", u"F11", u"F12", u"F2", u"F3", u"F4", u"F5",
                                                         u"F6", u"F7", u"F8", u"F9"}));
    EXPECT_EQ(BuiltInFlags(), (std::vector<int>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(static_cast<int>(core->engine->SyncDir), 2);
    // A later save replaces the whole subkey: the added folders are gone.
    NewEngine();
    ASSERT_EQ(CSyncSettingsStore::Save(), 1);
    SmartPtr<Platform::CRegistryKey> added = Platform::CRegistry::OpenKey(HostKey(u"AddedFolders").c_str());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetSubKeyNames()->get_Count(), 0);
}

TEST_F(SyncSettingsStoreTest, OnlyAPlainPeerNameBecomesAKey) {
    ASSERT_TRUE(SetDword(u"HKCU\\Software\\Halvern Share\\General Settings", u"ShowIntroPage", 0));
    struct Case {
        std::u16string name;
        int stored;
    };
    const std::vector<Case> cases = {{u"HOSTB", 1},   {u"", 0},   {u"%COMPUTERNAME%", 0},
                                     {u"X\\Y", 0},    {u"..", 0}, {u".", 0},
                                     {u"A/B", 0},     {u"TAB\tX", 0},
                                     {std::u16string(300, u'N'), 0}, {std::u16string(255, u'M'), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(String(c.name).ToUtf8String()));
        peer->SetName(String(c.name));
        EXPECT_EQ(S(CSyncSettingsStore::GetRemoteComputerName()), c.stored ? c.name : u"(null)");
        EXPECT_EQ(CSyncSettingsStore::Save(), c.stored);
        EXPECT_EQ(CSyncSettingsStore::Load(), c.stored);
    }
    SmartPtr<Platform::CRegistryKey> store = Platform::CRegistry::OpenKey(kStore);
    ASSERT_TRUE(store);
    auto names = store->GetSubKeyNames();
    ASSERT_EQ(names->get_Count(), 2);
    EXPECT_EQ(S(names->get_Item(0)), u"HOSTB");
    EXPECT_EQ(S(names->get_Item(1)), std::u16string(255, u'M'));
    uint32_t type = 0, v = 7;
    EXPECT_TRUE(ReadValue(u"HKCU\\Software\\Halvern Share\\General Settings", u"ShowIntroPage", type, v));
    EXPECT_EQ(v, 0u);
}

TEST(SyncSettingsStoreArguments, NullKeysAndItemsAreRefusedByName) {
    struct Case {
        std::function<void()> call;
        const char16_t* text;
    };
    const Case cases[] = {
        {[] { CSyncSettingsStore::LoadSyncOptions(nullptr); }, u"Argument SettingsKey is NULL"},
        {[] { CSyncSettingsStore::LoadDefaultFolders(nullptr); }, u"Argument SettingsKey is NULL"},
        {[] { CSyncSettingsStore::LoadAddedFolders(nullptr); }, u"Argument SettingsKey is NULL"},
        {[] { CSyncSettingsStore::SaveDefaultFolders(nullptr); }, u"Argument SettingsKey is NULL"},
        {[] { CSyncSettingsStore::SaveAddedFolders(nullptr); }, u"Argument SettingsKey is NULL"},
        {[] { CSyncSettingsStore::LoadAddedFolder(nullptr); }, u"Argument FolderKey is NULL"},
        {[] { CSyncSettingsStore::SaveAddedFolder(nullptr, nullptr, 1); }, u"Argument Key is NULL"},
        {[] { CSyncSettingsStore::ValidateAddedFolder(nullptr, u"C:\\x"); }, u"Argument pFS is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(String(c.text).ToUtf8String()));
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (Base::ArgumentNullException* e) {
            EXPECT_EQ(S(e->get_Message()), c.text);
            delete e;
        }
    }
    // No engine, no link: nothing is stored.
    EXPECT_EQ(CSyncSettingsStore::Save(), 0);
    EXPECT_EQ(CSyncSettingsStore::Load(), 0);
    EXPECT_TRUE(CSyncSettingsStore::GetRemoteComputerName().IsNull());
}

}  // namespace
