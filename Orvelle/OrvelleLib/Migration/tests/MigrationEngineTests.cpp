// The migration engine on the new computer (B, bob) migrating from the old
// one (A, alice) served over loopback TCP: transport, direction, the scan
// and its tree, and the run with its results, progress, log and report.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "MigrationTestSupport.h"
#include "NetNamespace.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "OrvelleTestSupport.h"
#include "Platform/Util.h"

namespace {

namespace fs = std::filesystem;

// A last-write time in the 100 ns units that file times keep.
int64_t Ticks(const fs::path& p) {
    // The file clock's epoch is left to the library, so a time of today may come out as a negative
    // count. The rounding below has to hold on both sides of zero.
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p).time_since_epoch()).count();
    // Rounds down to the lower tick for either sign, where plain integer division would round
    // negatives towards zero. 250 ns gives 2; -150 ns gives -((150 + 99) / 100) = -2; -100 ns
    // gives -(199 / 100) = -1, with no extra step for an exact multiple.
    return ns >= 0 ? ns / 100 : -((-ns + 99) / 100);
}
using Base::SmartPtr;
using Base::String;
using OrvelleLib::CMigrationEngine;
using OrvelleLib::CMigrationTask;

// A null string prints as "(null)", so a failed comparison can be told from one against an empty
// string.
std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

// The relative paths of the files below a folder, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
    // Holds regular files with "/" between the parts. A folder without files leaves no trace in
    // the result, so callers that care about empty folders must test for them separately.
    std::vector<std::string> out;
    // The recursive iterator throws on a missing path. Returning early makes a folder that was not
    // created compare equal to an empty list.
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    // Directory iteration has no defined order, and the tests compare whole vectors. The sort is
    // by byte, so capitals come before small letters: "Sub/d2.bin" stands before "d1.bin".
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps what a task reports, in the order it arrives. The task may call from its own thread, so
// the lists are filled under a lock; the tests read them without it, after Wait has returned.
class RecordingSink : public Platform::IProgress {
public:
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<unsigned> positions;
    // Starts at a value that the tests expect from no task, so a task that ended without reporting
    // a status shows up as a mismatch against 0 or 1.
    std::atomic<int> status{-100};
    void SetRange(unsigned max) override { Add("range " + std::to_string(max)); }
    // Fills both lists under one lock, so they agree on the order of positions. It must not go
    // through Add while holding the lock, because std::mutex cannot be locked twice by the same
    // thread.
    void SetPosition(unsigned pos) override {
        std::lock_guard<std::mutex> g(lock);
        positions.push_back(pos);
        events.push_back("pos " + std::to_string(pos));
    }
    // A null text is recorded as "text " with nothing after it, since building a std::string from
    // a null pointer is not allowed.
    void SetText(const char16_t* t) override { Add("text " + (t ? String(t).ToUtf8String() : std::string())); }
    void SetSubText(const char16_t*) override {}
    // The number goes to the atomic for direct checks and also into the events, where a test can
    // see that it came last.
    void SetStatus(int r) override {
        status = r;
        Add("status " + std::to_string(r));
    }
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
};

// Stands in for the platform's sleep inhibitor and counts instead of acting. Release clears the
// held flag but leaves the count, so a test can compare the total of holds with the runs it
// started.
class FakeInhibitor : public AdvancedPlatform::ISleepInhibitor {
public:
    std::atomic<int> holds{0};
    std::atomic<bool> held{false};
    bool Hold() override {
        ++holds;
        held = true;
        return true;
    }
    void Release() override { held = false; }
    bool IsHeld() const override { return held; }
};

// A system whose file system is a wrapper the test shapes.
template <class Base_>
class WrappedSystem : public Base_ {
public:
    using Base_::Base_;
    // Null until a test installs a wrapper; set back to null, the system hands out its own file
    // system again. It also holds the reference that keeps the wrapper alive after HookOnA or
    // HookOnB returns a bare pointer.
    SmartPtr<fotest::CountingFs> wrapper;
    // The choice is made on every call, so a wrapper put in between two runs is seen by whatever
    // asks afterwards. A file system fetched earlier is not affected.
    SmartPtr<OrvelleLib::IFileSystem> get_FileSystem() override {
        if (wrapper) return wrapper.Get();
        return Base_::get_FileSystem();
    }
};
using WrappedLocal = WrappedSystem<OrvelleLib::CLocalSystem>;
using WrappedRemote = WrappedSystem<OrvelleLib::CRemoteSystem>;

// A file system with hooks on listings, writes, reads and free space.
class HookFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    // Each of these fires once and is then empty. The tests assign them between runs, without the
    // lock that Take uses.
    std::function<void()> onList, onWrite, onRead;
    // Unlike the one-shot hooks this one stays in place, so it answers each CreateFolder call
    // until it is cleared.
    std::function<int(const char16_t*)> createFolder;
    bool tinyDisk = false;
    // The hook runs before the listing is fetched, so a cancel issued in it is already pending
    // when the caller gets its files.
    SmartPtr<fotest::FileList> GetFiles(const char16_t* p) override {
        if (auto hook = Take(onList)) hook();
        return CountingFs::GetFiles(p);
    }
    // The hook runs after a write that succeeded, so the bytes are handed over first and a cancel
    // or a stop lands in the middle of the copying. A failed write leaves the hook armed for the
    // next one.
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        int ok = CountingFs::WriteFile_(h, b, n, w);
        if (ok)
            if (auto hook = Take(onWrite)) hook();
        return ok;
    }
    // Same order as for writes: the first successful read completes, then the hook runs on the
    // reading thread, and the read's own result is still returned.
    int ReadFile_(void* h, void* b, Win32::DWORD n, Win32::DWORD* r) override {
        int ok = CountingFs::ReadFile_(h, b, n, r);
        if (ok)
            if (auto hook = Take(onRead)) hook();
        return ok;
    }
    // A one-shot hook, taken by the first of the copies side by side.
    std::function<void()> Take(std::function<void()>& hook) {
        // Swapping the hook for an empty one under the lock gives it to one caller even when
        // several copies arrive together. The caller runs it after the lock is released, so the
        // hook may itself lead back into this file system.
        std::lock_guard<std::mutex> g(m_HookLock);
        return std::exchange(hook, nullptr);
    }
    std::mutex m_HookLock;
    int CreateFolder(const char16_t* p) override {
        if (createFolder) return createFolder(p);
        return CountingFs::CreateFolder(p);
    }
    // Changes the free space in the information just fetched, leaving the disk and the other
    // figures alone. One byte is too little for the sample files. A null answer is passed on as it
    // is.
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* root) override {
        SmartPtr<Platform::CVolumeInformation> v = CountingFs::GetVolumeInformation_(root);
        if (v && tinyDisk) v->FreeBytes = 1;
        return v;
    }
};

// Answers each conflict by leaving it unresolved, so the file at the destination stays, and notes
// how often and on which thread it was asked.
class ScriptedResolver : public OrvelleLib::CConflictResolver {
public:
    std::atomic<int> calls{0};
    // Not atomic: it is written inside Resolve and read by the test after the run has been waited
    // for.
    std::thread::id thread;
    OrvelleLib::ConflictResolution Resolve(OrvelleLib::CFolderItem*, OrvelleLib::CFolderItem*, OrvelleLib::CFolder*,
                                           OrvelleLib::CFolder*) override {
        ++calls;
        thread = std::this_thread::get_id();
        return OrvelleLib::ConflictLeaveUnresolved;
    }
};

// Gives each test a linked pair of computers and an engine on B that is ready to scan. Tests start
// from Scan, adjust the selection or hook a file system, then call RunMigration and look at the
// Result, the report, the log and the disk.
class MigrationEngineTest : public migtest::MigrationComputersTest {
protected:
    // Files come first because Link brings the servers up. MakeFiles is virtual so that a derived
    // fixture can start from other files and keep the same link.
    void SetUp() override {
        MakeFiles();
        Link();
    }
    // The two computers' files before the link comes up.
    virtual void MakeFiles() {
        StandardUserDirs();
        for (const char* d : {"bin", "usr", "opt", "tmp"}) fs::create_directories(A.C(d));
        fotest::WriteRandomFile(A.C("Data/d1.bin"), 4000, 1);
        // An empty file: it must arrive like the others, yet adds nothing to the byte totals.
        fotest::WriteRandomFile(A.C("Data/Sub/d2.bin"), 0, 2);
        fotest::WriteRandomFile(A.Home("Documents/doc1.txt"), 1500, 3);
        // Two folders named My Music, one nested under Work and one directly in Documents. The run
        // is expected to copy the nested one and leave the other out, so the exclusion must go by
        // place and not by name alone.
        fotest::WriteRandomFile(A.Home("Documents/Work/My Music/kept.mp3"), 2500, 4);
        fotest::WriteRandomFile(A.Home("Documents/My Music/left-out.mp3"), 3500, 5);
        fotest::WriteRandomFile(A.Home("Pictures/p1.jpg"), 6000, 6);
        fotest::WriteRandomFile(A.Home("Desktop/note.txt"), 100, 7);
        fotest::WriteRandomFile(A.Home("Downloads/setup.bin"), 70000, 8);
        // bob's folders exist on the new computer (his Pictures are "Bilder").
        for (const char* d : {"Documents", "Bilder", "Desktop", "Downloads"}) fs::create_directories(B.Home(d));
    }
    // B's engine over loopback TCP: A served to B, B served to A.
    void Link() {
        // The file system that B serves is taken from the same local system the engine will write
        // through, and it has to be set before StartPlatform(B) and before the server below is
        // built on it.
        m_localB = new WrappedLocal(B.drives);
        B.fs = m_localB->get_LocalFileSystem();
        StartPlatform(A);
        StartPlatform(B);
        ASSERT_TRUE(Serve(A));
        m_remoteA = new WrappedRemote(m_client.Get());
        m_serverB = new OrvelleLib::CRemoteSystemServer(
            m_client.Get(), new OrvelleLib::CRemoteFileSystemServer::CServingState(B.fs));
        // Registered before the engine receives the set, so B can already answer requests on the
        // channel.
        ASSERT_EQ(m_serverB->RegisterCallbacks(), 1);
        m_engine = new CMigrationEngine();
        // Must come before UseTransport, which returns 0 and keeps nothing on an engine that is
        // not initialised.
        m_engine->Initialized = 1;
        // 2 makes the remote system the source and the local one the destination, so files flow
        // from A to B; 1 is the reverse.
        m_engine->Direction = 2;
        m_engine->LogFilePath = (m_temp.path() / "Transfer.log").string().c_str();
        m_engine->ScanTask->PauseCount = 0;
        // The task is given the address of a fixture member. That member is declared last and so
        // destroyed first, which is why TearDown lets go of the engine before the members are
        // destroyed.
        m_engine->MigrationTask->Inhibitor = &m_inhibitor;
        ASSERT_EQ(m_engine->UseTransport(m_client.Get(), m_localB.Get(), m_remoteA.Get(), m_serverB), 1);
    }
    void TearDown() override {
        // The engine goes before the server's callbacks are removed. The check on m_serverB covers
        // a set-up that stopped before creating it.
        m_engine = nullptr;
        if (m_serverB) m_serverB->UnregisterCallbacks();
    }

    // Runs one scan to its end and returns its result. The sink lives on this stack frame, so the
    // wait has to finish before the method returns. The -1 would show up if Wait left the result
    // unset.
    int Scan() {
        RecordingSink sink;
        EXPECT_EQ(m_engine->ScanTask->Start(&sink), 1);
        int result = -1;
        m_engine->ScanTask->Wait(&result);
        // The status reported to the sink and the result given to the waiter must agree, for
        // failed scans as well.
        EXPECT_EQ(sink.status.load(), result);
        return result;
    }
    // Like Scan, but the caller owns the sink so that it can study the events. The return value is
    // the coarse outcome, 1 or 0; the finer one is in MigrationTask->Result. A cancelled run, for
    // one, returns 1 with Result 7.
    int RunMigration(RecordingSink& sink) {
        EXPECT_EQ(m_engine->MigrationTask->Start(&sink), 1);
        int result = -1;
        m_engine->MigrationTask->Wait(&result);
        // However the run ended, the computer must be free to sleep again.
        EXPECT_FALSE(m_inhibitor.IsHeld());
        return result;
    }
    // Matches the ID exactly, case included, which the tests with "Data" and "data" rely on. An
    // unknown ID fails the test instead of quietly running with another selection.
    void Select(const std::string& id, int state = 1) {
        bool found = false;
        for (int i = 0; i < m_engine->Tasks->get_Count(); ++i)
            if (Utf8(m_engine->Tasks->get_Item(i)->get_ID()) == id) {
                m_engine->Tasks->get_Item(i)->set_State(state);
                found = true;
            }
        EXPECT_TRUE(found) << id;
    }
    void SelectAll(int state) {
        for (int i = 0; i < m_engine->Tasks->get_Count(); ++i) m_engine->Tasks->get_Item(i)->set_State(state);
    }
    std::string LogText() {
        // Binary mode keeps the "\r\n" line ends that some checks look for. If there is no log the
        // result is an empty string, so checks that a text is absent should be paired with one
        // that the log exists or holds something.
        std::ifstream in(m_temp.path() / "Transfer.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool LogExists() { return fs::exists(m_temp.path() / "Transfer.log"); }
    void RemoveLog() { fs::remove(m_temp.path() / "Transfer.log"); }
    // Puts a hookable layer between the engine and B's disk. The wrapper member keeps the object
    // alive, so the returned pointer is meant for use while that wrapper is installed. The server
    // built on B.fs does not pass through it.
    HookFs* HookOnB() {
        SmartPtr<HookFs> hook = new HookFs(B.fs.Get());
        m_localB->wrapper = hook.Get();
        return hook.Get();
    }
    // Wraps the file system of the fixture's other remote system, m_remote, rather than asking
    // m_remoteA, which would return a wrapper installed earlier and stack a second one on it.
    HookFs* HookOnA() {
        SmartPtr<HookFs> hook = new HookFs(m_remote->get_FileSystem());
        m_remoteA->wrapper = hook.Get();
        return hook.Get();
    }

    SmartPtr<WrappedLocal> m_localB;
    SmartPtr<WrappedRemote> m_remoteA;
    SmartPtr<OrvelleLib::CRemoteSystemServer> m_serverB;
    SmartPtr<CMigrationEngine> m_engine;
    FakeInhibitor m_inhibitor;
};

TEST_F(MigrationEngineTest, TransportAndDirection) {
    // Not initialised: nothing kept.
    SmartPtr<CMigrationEngine> fresh = new CMigrationEngine();
    EXPECT_EQ(fresh->UseTransport(m_client.Get(), m_localB.Get(), m_remoteA.Get(), m_serverB), 0);
    EXPECT_FALSE(fresh->Channel);
    EXPECT_FALSE(fresh->LocalSystem);
    fresh->Initialized = 1;
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { fresh->UseTransport(nullptr, nullptr, nullptr, nullptr); }, u"Argument transport is NULL");
    // The three systems go together: all given or all left null. A partial set is refused even
    // though the transport itself is valid.
    orvtest::ExpectThrows<Base::ArgumentException>(
        [&] { fresh->UseTransport(m_client.Get(), m_localB.Get(), nullptr, m_serverB); },
        u"all of localSystem, remoteSystem, and remoteSystemServer parameters must be specified");
    orvtest::ExpectThrows<Base::ArgumentException>(
        [&] { fresh->UseTransport(m_client.Get(), nullptr, m_remoteA.Get(), nullptr); },
        u"all of localSystem, remoteSystem, and remoteSystemServer parameters must be specified");
    // A refused call must not leave half of its arguments behind.
    EXPECT_FALSE(fresh->Channel);
    EXPECT_FALSE(fresh->RemoteSystem);

    struct Case {
        int direction;
        OrvelleLib::ISystem* source;
        OrvelleLib::ISystem* dest;
    };
    for (const Case& c : {Case{1, m_localB.Get(), m_remoteA.Get()}, Case{2, m_remoteA.Get(), m_localB.Get()}}) {
        m_engine->Direction = c.direction;
        EXPECT_EQ(m_engine->get_SourceSystem().Get(), c.source);
        EXPECT_EQ(m_engine->get_DestSystem().Get(), c.dest);
    }
    // Values on both sides of the valid 1 and 2. The error comes when a system is asked for;
    // setting the direction does not throw.
    for (int bad : {0, 3, -1}) {
        m_engine->Direction = bad;
        orvtest::ExpectThrows<Base::InvalidOperationException>([&] { m_engine->get_SourceSystem(); },
                                                               u"Migration direction not defined");
        orvtest::ExpectThrows<Base::InvalidOperationException>([&] { m_engine->get_DestSystem(); },
                                                               u"Migration direction not defined");
    }
}

TEST_F(MigrationEngineTest, OwnSystemsServeThisComputerToTheOtherOne) {
    // The engine's own set over the channel: A lists B's files through it.
    fs::create_directories(B.C("Shared/inside"));
    // The engine builds its local system itself here and is given no drives, so the drive map is
    // overridden for the scope of this test to make C: mean B's folder.
    Os::Fs::ScopedDriveMapOverride drives(B.drives);
    // The fixture's server sits on the same channel. It steps aside so that the answer seen below
    // comes from the server the engine creates.
    m_serverB->UnregisterCallbacks();
    SmartPtr<CMigrationEngine> engine = new CMigrationEngine();
    engine->Initialized = 1;
    ASSERT_EQ(engine->UseTransport(m_client.Get(), nullptr, nullptr, nullptr), 1);
    ASSERT_TRUE(engine->LocalSystem);
    ASSERT_TRUE(engine->RemoteSystem);
    ASSERT_TRUE(engine->RemoteSystemServer);
    EXPECT_EQ(engine->RemoteSystemServer->get_Registered(), 1);
    // Built on A's end of the channel, so the request travels from A to B and is answered by the
    // engine's own server.
    SmartPtr<OrvelleLib::CRemoteFileSystem> bSeenFromA = new OrvelleLib::CRemoteFileSystem(m_serverChannel.Get());
    SmartPtr<fotest::FileList> folders = bSeenFromA->GetSubFolders(u"C:\\Shared");
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->get_Count(), 1);
    EXPECT_EQ(folders->get_Item(0)->Name, String(u"inside"));
}

TEST_F(MigrationEngineTest, ScanBuildsTheTreeAndAFailedScanLeavesNoTasks) {
    EXPECT_EQ(Scan(), 1);
    UIBase::IUiNode* root = m_engine->get_TaskTree();
    ASSERT_NE(root, nullptr);
    std::vector<std::string> roots;
    for (UIBase::IUiNode* n = root->GetFirstChild(); n; n = n->GetNextSibling()) roots.push_back(Utf8(n->GetID()));
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<std::string>{"MyComputer", "UserProfile alice"}));

    // A folder the user adds hangs under its drive on a rebuilt tree.
    m_engine->AddMigrationTask(
        OrvelleLib::CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"C:\\Projects", u"D:\\Old\\Projects"));
    // Adding a task marks the tree as stale; the rebuild waits until the tree is next asked for.
    EXPECT_EQ(m_engine->TaskTreeStale, 1);
    UIBase::IUiNode* rebuilt = m_engine->get_TaskTree();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, root);
    EXPECT_EQ(m_engine->TaskTreeStale, 0);
    bool found = false;
    // Walks the children depth first. It is a std::function because the lambda has to call itself,
    // which it does through the captured reference.
    std::function<void(UIBase::IUiNode*)> walk = [&](UIBase::IUiNode* n) {
        for (UIBase::IUiNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
            if (Utf8(c->GetID()) == "UserAddedFolder C:\\Projects") {
                found = true;
                // The task's ID keeps the capital C it was given while the drive node's is in
                // small letters, so the parent is not found by comparing the raw path text.
                EXPECT_EQ(Utf8(c->GetParent()->GetID()), "Drive c:");
            }
            walk(c);
        }
    };
    walk(rebuilt);
    EXPECT_TRUE(found);

    // A parent nobody has.
    m_engine->AddMigrationTask(new CMigrationTask(u"Orphan", u"Nobody", u"o", 0));
    orvtest::ExpectThrows<Base::Exception>([&] { m_engine->get_TaskTree(); },
                                           u"could not build tree, since node contains undefined parent!");
    // The failed build leaves the mark set, so the next request tries again instead of returning a
    // tree from before the orphan was added.
    EXPECT_EQ(m_engine->TaskTreeStale, 1);

    // With the direction undefined the scan reports 0 and leaves no tasks:
    // the selection does not show the previous direction's.
    m_engine->Direction = 0;
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(m_engine->get_Tasks()->get_Count(), 0);
    EXPECT_EQ(m_engine->get_TaskTree(), nullptr);
    // A scan that works again brings them back.
    m_engine->Direction = 2;
    // The failed scan also dropped the orphan and the user's folder from the list. Were the orphan
    // still there, get_TaskTree below would throw again.
    EXPECT_EQ(Scan(), 1);
    EXPECT_GT(m_engine->get_Tasks()->get_Count(), 0);
    EXPECT_NE(m_engine->get_TaskTree(), nullptr);
}

TEST_F(MigrationEngineTest, TasksBeforeDetectionAndAddedTasksWithoutAList) {
    EXPECT_EQ(m_engine->get_Tasks()->get_Count(), 0);
    EXPECT_EQ(m_engine->BuildTaskTree(), 0);
    // Set by hand to show that asking for the tree without tasks gives null and leaves the mark as
    // it was.
    m_engine->TaskTreeStale = 1;
    EXPECT_EQ(m_engine->get_TaskTree(), nullptr);
    EXPECT_EQ(m_engine->TaskTreeStale, 1);
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { m_engine->AddMigrationTask(nullptr); },
                                                       u"Argument task is NULL");
    // No scan has run, so there is no list yet; adding the first task has to create one.
    m_engine->AddMigrationTask(new CMigrationTask(u"Alone", u"", u"a", 0));
    ASSERT_EQ(m_engine->get_Tasks()->get_Count(), 1);
    // get_Tasks hands out a copy.
    m_engine->get_Tasks()->Clear();
    EXPECT_EQ(m_engine->get_Tasks()->get_Count(), 1);
}

TEST_F(MigrationEngineTest, RunCopiesTheChosenTasksInIdOrder) {
    ASSERT_EQ(Scan(), 1);
    // This folder has to be chosen by hand. The Desktop, Documents, Pictures and Downloads tasks
    // are copied below without being selected here, so the scan leaves them switched on.
    Select("Folder c:\\Data");
    // One conflict: bob already has a different doc1.txt.
    fotest::WriteRandomFile(B.Home("Documents/doc1.txt"), 10, 9);
    SmartPtr<ScriptedResolver> resolver = new ScriptedResolver();
    m_engine->ConflictRes = 1;
    m_engine->ConflictResolver = resolver.Get();
    RecordingSink sink;
    EXPECT_EQ(RunMigration(sink), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    EXPECT_EQ(sink.status.load(), 1);
    EXPECT_EQ(resolver->calls.load(), 1);
    // Resolve ran on a thread other than the test's, so a resolver that touches a user interface
    // has to hand the question over itself.
    EXPECT_NE(resolver->thread, std::this_thread::get_id());

    for (const auto& [from, to] : std::vector<std::pair<fs::path, fs::path>>{
             {A.C("Data/d1.bin"), B.C("Data/d1.bin")},
             {A.C("Data/Sub/d2.bin"), B.C("Data/Sub/d2.bin")},
             {A.Home("Documents/Work/My Music/kept.mp3"), B.Home("Documents/Work/My Music/kept.mp3")},
             {A.Home("Pictures/p1.jpg"), B.Home("Bilder/p1.jpg")},
             {A.Home("Desktop/note.txt"), B.Home("Desktop/note.txt")},
             {A.Home("Downloads/setup.bin"), B.Home("Downloads/setup.bin")}}) {
        EXPECT_TRUE(fotest::SameBytes(from, to)) << to;
        // Compared in 100 ns ticks, because the clock of the standard library may count finer than
        // the copied time can hold.
        EXPECT_EQ(Ticks(from), Ticks(to)) << to;
    }
    EXPECT_FALSE(fs::exists(B.Home("Documents/My Music")));
    EXPECT_EQ(fs::file_size(B.Home("Documents/doc1.txt")), 10u);  // left as it was

    // The log lists the tasks' copies in id order.
    const std::string log = LogText();
    // Takes the first place in the log of one path from each task. The order follows the task IDs
    // and not the folder names: Downloads comes before Documents, whose ID has %CSIDL_MYDOCUMENTS%
    // in it.
    std::vector<size_t> at;
    for (const char* p : {"c:\\Data\\d1.bin", "C:\\home\\alice\\Desktop\\note.txt",
                          "C:\\home\\alice\\Downloads\\setup.bin", "C:\\home\\alice\\Documents\\Work",
                          "C:\\home\\alice\\Pictures\\p1.jpg"}) {
        const size_t pos = log.find(p);
        ASSERT_NE(pos, std::string::npos) << p << "\n" << log;
        at.push_back(pos);
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
    ASSERT_TRUE(m_engine->MigrationTask->Report);
    // 82600 bytes. The empty d2.bin adds 0, and the 1500 bytes of doc1.txt are missing because its
    // conflict was left unresolved.
    EXPECT_EQ(m_engine->MigrationTask->Report->SentBytes, 4000u + 2500u + 6000u + 100u + 70000u);

    // The sink: the texts, then the positions up to 1000, then the log text.
    std::vector<std::string> outline;
    // Per-file texts and positions are taken out, as their number and mixture depend on how the
    // copying goes. What remains is the fixed frame of a run, with the status as its last event.
    for (const std::string& e : sink.events)
        if (e.rfind("text Copying: ", 0) != 0 && e.rfind("pos ", 0) != 0) outline.push_back(e);
    EXPECT_EQ(outline, (std::vector<std::string>{"text Determining files to copy...", "text Copying Files...",
                                                 "range 1000", "text Creating Log File...", "status 1"}));
    ASSERT_FALSE(sink.positions.empty());
    EXPECT_EQ(sink.positions.front(), 0u);
    EXPECT_EQ(sink.positions.back(), 1000u);
    // Positions may repeat but must not go back, even when files are copied side by side.
    EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end()));
    int copying = 0;
    for (const std::string& e : sink.events)
        if (e.rfind("text Copying: ", 0) == 0) {
            ++copying;
            // rfind with position 0 tests for a prefix. Profile folders are shown with a capital
            // drive letter and the folder found on the drive with a small one, as their tasks hold
            // them.
            EXPECT_TRUE(e.rfind("text Copying: C:\\home\\alice\\", 0) == 0 || e.rfind("text Copying: c:\\Data\\", 0) == 0)
                << e;
        }
    EXPECT_GT(copying, 0);
    EXPECT_GE(m_inhibitor.holds.load(), 1);
}

TEST_F(MigrationEngineTest, EarlyOutcomes) {
    ASSERT_EQ(Scan(), 1);
    RecordingSink sink1;
    m_engine->Initialized = 0;
    // An engine that is not initialised ends the run with Result 2, while an undefined direction
    // below gives 0. Both return 0, so Result is what tells them apart.
    EXPECT_EQ(RunMigration(sink1), 0);
    EXPECT_EQ(m_engine->MigrationTask->Result, 2);
    m_engine->Initialized = 1;

    for (int direction : {0, 7}) {
        RecordingSink sink;
        m_engine->Direction = direction;
        EXPECT_EQ(RunMigration(sink), 0);
        EXPECT_EQ(m_engine->MigrationTask->Result, 0);
        EXPECT_EQ(sink.status.load(), 0);
    }
    m_engine->Direction = 2;
    EXPECT_FALSE(LogExists());

    // Nothing chosen: completed, a summary-only log.
    SelectAll(0);
    RecordingSink sink2;
    EXPECT_EQ(RunMigration(sink2), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    // The summary line has a colon after "Files Copied"; the heading of the file list has none and
    // ends the line. With nothing copied the first is present and the second is not.
    EXPECT_NE(LogText().find("Files Copied:     0\r\n"), std::string::npos);
    EXPECT_EQ(LogText().find("Files Copied\r\n"), std::string::npos);
    RemoveLog();

    // A task that cannot initialise is dropped; the others run.
    Select("Folder c:\\Data");
    m_engine->AddMigrationTask(
        OrvelleLib::CDataFoldersAgent::GetFolderMigrationTask(u"Folder d:\\", u"Drive c:", u"d:\\", u"c:\\d"));
    RecordingSink sink3;
    EXPECT_EQ(RunMigration(sink3), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    EXPECT_TRUE(fs::exists(B.C("Data/d1.bin")));

    // The channel gone: no usable link.
    m_client->Stop();
    RecordingSink sink4;
    EXPECT_EQ(RunMigration(sink4), 0);
    EXPECT_EQ(m_engine->MigrationTask->Result, 3);
    // Six runs were started: not initialised, two bad directions, nothing chosen, one real copy
    // and one without a link. Each took one hold, the early ends included.
    EXPECT_EQ(m_inhibitor.holds.load(), 6);
}

TEST_F(MigrationEngineTest, DiskSpaceCancelAndRefusals) {
    ASSERT_EQ(Scan(), 1);
    HookFs* b = HookOnB();

    // Not enough space: nothing copied, no log.
    b->tinyDisk = true;
    RecordingSink sink1;
    EXPECT_EQ(RunMigration(sink1), 0);
    EXPECT_EQ(m_engine->MigrationTask->Result, 4);
    // Compares just the beginning of the message, so what follows it is free to vary.
    EXPECT_EQ(Utf8(m_engine->MigrationTask->Message).rfind("There is not enough disk space available:", 0), 0u)
        << Utf8(m_engine->MigrationTask->Message);
    EXPECT_FALSE(LogExists());
    EXPECT_FALSE(fs::exists(B.Home("Documents/doc1.txt")));
    b->tinyDisk = false;

    // Cancelled while estimating: 7, with a log.
    HookFs* a = HookOnA();
    // The cancel is issued from inside the run, at its first listing, which makes the moment
    // repeatable. A cancel from the test's thread would depend on timing.
    a->onList = [&] { m_engine->MigrationTask->Cancel(); };
    RecordingSink sink2;
    // A cancelled run returns 1, the same as a completed one. Code that needs to know must look
    // for Result 7.
    EXPECT_EQ(RunMigration(sink2), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 7);
    EXPECT_TRUE(LogExists());
    EXPECT_EQ(b->writes.load(), 0);
    // Takes the hook off A's system. The wrapper held the reference, so the pointer a is not to be
    // used after this.
    m_remoteA->wrapper = nullptr;
    RemoveLog();

    // Cancelled after the first file: the later tasks do not run.
    b->onWrite = [&] { m_engine->MigrationTask->Cancel(); };
    // The hook fires after the first write that succeeds, and the Pictures task comes last in ID
    // order, so its file must be missing afterwards.
    RecordingSink sink3;
    EXPECT_EQ(RunMigration(sink3), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 7);
    EXPECT_TRUE(LogExists());
    EXPECT_FALSE(fs::exists(B.Home("Bilder/p1.jpg")));
    RemoveLog();

    // Destination folders refused: completed with failures.
    Select("Folder c:\\Data");
    // The error is set before 0 is returned, so that the engine finds a reason when it asks why
    // the folder was not created. The hook stays on for the whole run.
    b->createFolder = [&](const char16_t*) {
        b->injectedError = 5;
        return 0;
    };
    RecordingSink sink4;
    EXPECT_EQ(RunMigration(sink4), 1);
    // 10 rather than 9: the run reached its end, but some items failed and are listed in the log.
    EXPECT_EQ(m_engine->MigrationTask->Result, 10);
    EXPECT_NE(LogText().find("Could not create directory 'c:\\Data' on destination computer."),
              std::string::npos)
        << LogText();
    EXPECT_EQ(m_inhibitor.holds.load(), 4);
}

TEST_F(MigrationEngineTest, ALostLinkEndsTheRunAndTheNextRunLogsOnlyItself) {
    ASSERT_EQ(Scan(), 1);
    // 3u << 20 is 3145728 bytes, enough to leave plenty still to copy when the link is cut after
    // the first read.
    fotest::WriteRandomFile(A.Home("Desktop/big.bin"), 3u << 20, 10);
    HookFs* a = HookOnA();
    // The old computer falls silent mid-copy. This side notices once no pong
    // has come for its peer time-out, set short here: leaving the connected
    // state releases the waiting calls, so the run does not sit out its
    // calls' time-outs.
    m_client->set_PeerTimeout(fotest::kSilentPeerTimeoutMs);
    a->onRead = [&] { m_serverChannel->Stop(); };
    RecordingSink sink1;
    EXPECT_EQ(RunMigration(sink1), 0);
    EXPECT_EQ(m_engine->MigrationTask->Result, 8);
    EXPECT_FALSE(LogExists());
    // The broken copy must not leave a partial file under the final name, where it could be taken
    // for the whole one.
    EXPECT_FALSE(fs::exists(B.Home("Desktop/big.bin")));

    // The link comes back: the next run copies everything, and its log holds
    // only what it did itself.
    ASSERT_EQ(m_serverChannel->Start(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Both ends must report status 1; one end may see the connection earlier than the other. The
    // deadline turns a link that stays down into a failure instead of an endless wait.
    while (!(m_client->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the link did not come back";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RecordingSink sink2;
    EXPECT_EQ(RunMigration(sink2), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    ASSERT_TRUE(m_engine->MigrationTask->Report);
    // Failures from the interrupted run must not be carried over into this report.
    EXPECT_EQ(m_engine->MigrationTask->Report->SendFailures, 0u);
    EXPECT_TRUE(fotest::SameBytes(A.Home("Desktop/big.bin"), B.Home("Desktop/big.bin")));
    EXPECT_NE(LogText().find("Copy Failures:    0"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("Other Failures:   0"), std::string::npos) << LogText();
    m_remoteA->wrapper = nullptr;
}

TEST_F(MigrationEngineTest, ACancelDuringTheScansPauseEndsTheScan) {
    // A pause far longer than any watchdog: only the cancel can end it.
    m_engine->ScanTask->PauseCount = 1000000;
    m_engine->ScanTask->PauseStepMs = 1000;
    RecordingSink sink;
    ASSERT_EQ(m_engine->ScanTask->Start(&sink), 1);
    m_engine->ScanTask->Cancel();
    int result = -1;
    m_engine->ScanTask->Wait(&result);
    // Wait returning at all is half of the check; the 0 shows that a cancelled scan does not count
    // as a successful one.
    EXPECT_EQ(result, 0);
    // The tasks were found before the pause; a new scan runs as usual.
    m_engine->ScanTask->PauseCount = 0;
    EXPECT_EQ(Scan(), 1);
}

TEST_F(MigrationEngineTest, TasksSharingADestinationAreRecordedNotSkippedSilently) {
    ASSERT_EQ(Scan(), 1);
    SelectAll(0);
    // Everything else from the scan is off, so what happens below comes from the Desktop task and
    // the five added ones.
    Select("UserProfile DataFolder %CSIDL_DESKTOP%");
    // Into the Desktop task's destination; into two folders whose names
    // differ only in case (two folders, each filled by its task); and into
    // two whose paths differ in case higher up (through the look-up without
    // case they may be one folder).
    struct Added {
        const char16_t* source;
        const char16_t* dest;
    } added[] = {{u"C:\\Data\\Sub", u"C:\\home\\bob\\Desktop\\Sub"},
                 {u"C:\\Data", u"C:\\Stuff"},
                 {u"C:\\home\\alice\\Pictures", u"C:\\stuff"},
                 {u"C:\\home\\alice\\Downloads", u"C:\\Up\\Folder"},
                 {u"C:\\home\\alice\\Documents", u"C:\\up\\Folder"}};
    for (const Added& a : added) {
        SmartPtr<OrvelleLib::CMigrationTask> task =
            OrvelleLib::CDataFoldersAgent::GetUserAddedFolderMigrationTask(a.source, a.dest);
        ASSERT_TRUE(task);
        // The state is set before the task is handed over, so it is already chosen when the engine
        // gets it.
        task->set_State(1);
        m_engine->AddMigrationTask(task);
    }
    RecordingSink sink;
    EXPECT_EQ(RunMigration(sink), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 10);
    EXPECT_TRUE(fs::exists(B.Home("Desktop/note.txt")));
    // The Desktop task owns that destination, so the folder placed inside it is not copied at all,
    // not even in part.
    EXPECT_FALSE(fs::exists(B.Home("Desktop/Sub")));
    EXPECT_EQ(FilesBelow(B.C("Stuff")), (std::vector<std::string>{"Sub/d2.bin", "d1.bin"}));
    EXPECT_TRUE(fotest::SameBytes(A.C("Data/d1.bin"), B.C("Stuff/d1.bin")));
    // Just the picture: had "Stuff" and "stuff" been treated as one folder, the files of Data
    // would be here too.
    EXPECT_EQ(FilesBelow(B.C("stuff")), std::vector<std::string>{"p1.jpg"});
    EXPECT_TRUE(fotest::SameBytes(A.Home("Pictures/p1.jpg"), B.C("stuff/p1.jpg")));
    // Neither of the two rival tasks is allowed to win. Both stay uncopied and, as checked below,
    // both destinations are named in the log.
    EXPECT_FALSE(fs::exists(B.C("Up")));
    EXPECT_FALSE(fs::exists(B.C("up")));
    ASSERT_TRUE(m_engine->MigrationTask->Report);
    EXPECT_EQ(m_engine->MigrationTask->Report->SendFailures, 2u);
    const std::string log = LogText();
    EXPECT_NE(log.find("C:\\Data\\Sub' was not migrated"), std::string::npos) << log;
    // The expected text comes from the same lookup of error 183 and is not spelled out, so the
    // check does not depend on its wording.
    EXPECT_NE(log.find(Utf8(Platform::CUtil::GetErrorMessage(183))), std::string::npos) << log;
    EXPECT_NE(log.find("to C:\\Up\\Folder\\ ("), std::string::npos) << log;
    EXPECT_NE(log.find("to C:\\up\\Folder\\ ("), std::string::npos) << log;
}

TEST_F(MigrationEngineTest, EachRunsLogHoldsOnlyItsOwnCopies) {
    ASSERT_EQ(Scan(), 1);
    RecordingSink sink1;
    EXPECT_EQ(RunMigration(sink1), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    // The one file that is new since the first run; the others already lie at the destination
    // unchanged.
    fotest::WriteRandomFile(A.Home("Desktop/later.txt"), 321, 11);
    HookFs* b = HookOnB();
    b->tinyDisk = true;
    RecordingSink sink2;
    // A run that fails for lack of space sits between the two good ones. It must neither copy
    // later.txt nor leave anything that the third run would report.
    EXPECT_EQ(RunMigration(sink2), 0);
    EXPECT_EQ(m_engine->MigrationTask->Result, 4);
    b->tinyDisk = false;
    RecordingSink sink3;
    EXPECT_EQ(RunMigration(sink3), 1);
    EXPECT_EQ(m_engine->MigrationTask->Result, 9);
    ASSERT_TRUE(m_engine->MigrationTask->Report);
    // Just the 321 bytes of later.txt. A total carried over from the first run would be far
    // larger.
    EXPECT_EQ(m_engine->MigrationTask->Report->SentBytes, 321u);
    EXPECT_EQ(m_engine->MigrationTask->Report->SendSuccesses, 1u);
    EXPECT_NE(LogText().find("Files Copied:     1 (321 bytes)"), std::string::npos) << LogText();
}

// Two top-level folders whose names differ only in case ("Data" and
// "data") are two folders on a case-sensitive disk: each task copies into its
// own, whichever computer is the destination (this one, or the other one
// through the file system it serves).
class CaseTwinMigrationTest : public MigrationEngineTest {
protected:
    // The user folders alone are enough, since the test writes its own files anew for each
    // direction.
    void MakeFiles() override { StandardUserDirs(); }
};

TEST_F(CaseTwinMigrationTest, TwoFoldersWhoseNamesDifferInCaseEachArriveWhole) {
    struct Case {
        const char* name;
        int direction;
        // Pointers to the fixture's two computers, so the same checks serve both directions with
        // the roles swapped.
        migtest::Computer* source;
        migtest::Computer* dest;
    } cases[] = {{"into this computer", 2, &A, &B}, {"into the other computer", 1, &B, &A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the twins on both computers. Without this clearing the second
        // would find its files already at the destination and have nothing to send.
        for (migtest::Computer* computer : {&A, &B})
            for (const char* d : {"Data", "data"}) fs::remove_all(computer->C(d));
        fotest::WriteRandomFile(c.source->C("Data/report.txt"), 1200, 31);
        fotest::WriteRandomFile(c.source->C("data/report.txt"), 3400, 32);
        fotest::WriteRandomFile(c.source->C("data/notes.txt"), 560, 33);
        m_engine->Direction = c.direction;
        // A new scan for each direction, because the tasks belong to the computer that is the
        // source now.
        ASSERT_EQ(Scan(), 1);
        SelectAll(0);
        // Two separate tasks: Select compares case exactly, so each call must find its own.
        Select("Folder c:\\Data");
        Select("Folder c:\\data");
        RecordingSink sink;
        EXPECT_EQ(RunMigration(sink), 1);
        EXPECT_EQ(m_engine->MigrationTask->Result, 9) << LogText();
        for (const char* f : {"Data/report.txt", "data/report.txt", "data/notes.txt"}) {
            // Both folders hold a report.txt, of 1200 and 3400 bytes. If the folders were merged,
            // one would overwrite or block the other and a comparison would fail.
            EXPECT_TRUE(fotest::SameBytes(c.source->C(f), c.dest->C(f))) << f;
            EXPECT_EQ(Ticks(c.source->C(f)), Ticks(c.dest->C(f))) << f;
        }
        EXPECT_EQ(FilesBelow(c.dest->C("Data")), std::vector<std::string>{"report.txt"});
        EXPECT_EQ(FilesBelow(c.dest->C("data")), (std::vector<std::string>{"notes.txt", "report.txt"}));
        ASSERT_TRUE(m_engine->MigrationTask->Report);
        // Two reports and one notes file, together 5160 bytes.
        EXPECT_EQ(m_engine->MigrationTask->Report->SendSuccesses, 3u);
        EXPECT_EQ(m_engine->MigrationTask->Report->SendFailures, 0u);
        EXPECT_EQ(m_engine->MigrationTask->Report->SentBytes, 1200u + 3400u + 560u);
        EXPECT_NE(LogText().find("Files Copied:     3 ("), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("Copy Failures:    0"), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("Other Failures:   0"), std::string::npos) << LogText();
        // Leaves no log for the next direction, whose checks must not pass on the text of this
        // one.
        RemoveLog();
    }
}

}  // namespace

namespace {

// The same migration between two hosts: each side's channel made inside its
// own network namespace, joined by a cable-like link.
class MigrationOverTheCable : public migtest::MigrationComputersTest {};

TEST_F(MigrationOverTheCable, DocumentsArriveByteIdentical) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    StandardUserDirs();
    fotest::WriteRandomFile(A.Home("Documents/Work/report.bin"), 200000, 21);
    fotest::WriteRandomFile(A.Home("Documents/notes.txt"), 1234, 22);
    fs::create_directories(B.Home("Documents"));
    SmartPtr<OrvelleLib::CLocalSystem> localB = new OrvelleLib::CLocalSystem(B.drives);
    B.fs = localB->get_LocalFileSystem();
    StartPlatform(A);
    StartPlatform(B);

    // The process ID spreads test processes over ports 46000 to 46999, so two running side by side
    // rarely meet; 12345, for example, gives 46345.
    const int port = 46000 + static_cast<int>(::getpid() % 1000);
    SmartPtr<Transports::CTcpChannel> server, client;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer> aServer;
    // A socket belongs to the network namespace of the thread that creates it, so the channel is
    // made and started inside the first host's namespace. The variables live outside so that the
    // test can use the channel afterwards.
    ASSERT_TRUE(cable.a().Run([&] {
        server = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"169.254.10.1");
        aServer = new OrvelleLib::CRemoteFileSystemServer(server.Get(),
                                                          new OrvelleLib::CRemoteFileSystemServer::CServingState(A.fs));
        // Registered before Start, so the first request after the link comes up already finds
        // someone to answer it.
        ASSERT_EQ(aServer->RegisterCallbacks(), 1);
        ASSERT_TRUE(server->Start());
    }));
    ASSERT_TRUE(cable.b().Run([&] {
        // The client's constructor takes the address before the port, the server's the port before
        // the address. This end connects to the address the server was given.
        client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"169.254.10.1", port);
        ASSERT_TRUE(client->Start());
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Starting both channels does not mean they are connected, so the engine is not set up until
    // both ends report 1.
    while (!(client->GetStatus() == 1 && server->GetStatus() == 1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cable link did not connect";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        // The engine and B's server live in this block, so the test's references to them are gone
        // before the channels are stopped below.
        SmartPtr<CMigrationEngine> engine = new CMigrationEngine();
        FakeInhibitor inhibitor;
        engine->Initialized = 1;
        engine->Direction = 2;
        engine->ScanTask->PauseCount = 0;
        engine->MigrationTask->Inhibitor = &inhibitor;
        SmartPtr<OrvelleLib::CRemoteSystemServer> bServer = new OrvelleLib::CRemoteSystemServer(client.Get());
        ASSERT_EQ(engine->UseTransport(client.Get(), localB, new OrvelleLib::CRemoteSystem(client.Get()), bServer), 1);
        // Finds the tasks directly on this thread, without the scan task and its sink.
        ASSERT_EQ(engine->DetectTasks(), 1);
        for (int i = 0; i < engine->Tasks->get_Count(); ++i) {
            SmartPtr<CMigrationTask> t = engine->Tasks->get_Item(i);
            const std::string id = Utf8(t->get_ID());
            // Sets each task explicitly, so nothing depends on what detection switched on: the
            // profile and its Documents run, the rest does not.
            t->set_State(id == "UserProfile alice" || id == "UserProfile DataFolder %CSIDL_MYDOCUMENTS%" ? 1 : 0);
        }
        RecordingSink sink;
        ASSERT_EQ(engine->MigrationTask->Start(&sink), 1);
        int result = -1;
        engine->MigrationTask->Wait(&result);
        EXPECT_EQ(engine->MigrationTask->Result, 9);
    }
    // The bytes alone are not enough; the last-write times have to survive the transfer as well.
    for (const char* f : {"Work/report.bin", "notes.txt"}) {
        EXPECT_TRUE(fotest::SameBytes(A.Home(std::string("Documents/") + f), B.Home(std::string("Documents/") + f))) << f;
        EXPECT_EQ(Ticks(A.Home(std::string("Documents/") + f)), Ticks(B.Home(std::string("Documents/") + f))) << f;
    }
    // The callbacks go first, while the channel they are registered on still runs; then the
    // connecting end stops, and the listening one last.
    aServer->UnregisterCallbacks();
    client->Stop();
    server->Stop();
}

}  // namespace
