// The sync engine, its synchronize task and its file-operation task: two
// engines with their own drive maps are two computers over loopback TCP.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "Base/Log.h"
#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OrvelleLib/Sync/SyncItemUiNode.h"
#include "OrvelleTestSupport.h"
#include "ScopedEnv.h"
#include "Platform/Platform.h"
#include "TransportsEx/Tcp/TcpChannel.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
namespace fs = std::filesystem;

namespace {

// Writes `text` to `p`, making the parent folders first, and sets the write time back by
// `hoursAgo`, two days unless the caller says otherwise.
void WriteText(const fs::path& p, const std::string& text, int hoursAgo = 48) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    // The stream above is a temporary, closed at the end of its own statement. The time must be
    // set after that, because a later write or flush would bring it back to now.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

// Relative names of everything below `root`. A folder's name ends in "/", so a file and a folder
// of the same name do not compare equal. Being a set, the result does not depend on the order in
// which the file system lists entries.
std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> out;
    // The iterator below would throw for a missing root. A missing folder therefore gives the same
    // empty set as an empty one.
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

// Write time in units of 100 ns since the Unix epoch, with the remainder cut off: 2 s and 350 ns
// gives 20000003. Two times that differ only below 100 ns count as equal.
int64_t Time100ns(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

// Both trees hold the same entries, files with the same bytes and write times.
void ExpectSameTrees(const fs::path& a, const fs::path& b) {
    // A non-fatal check, so the loop still runs after a mismatch and names each differing file.
    EXPECT_EQ(Entries(a), Entries(b));
    // Walking `a` alone is enough: a file that exists only in `b` has already failed the
    // comparison of the two entry sets.
    for (auto& e : fs::recursive_directory_iterator(a)) {
        if (!e.is_regular_file()) continue;
        const fs::path other = b / fs::relative(e.path(), a);
        EXPECT_TRUE(fotest::SameBytes(e.path(), other)) << other;
        EXPECT_EQ(Time100ns(e.path()), Time100ns(other)) << other;
    }
}

// Names a run must never leave behind: temporaries and conflict copies.
std::vector<std::string> LeftoverNames(const fs::path& root) {
    // Works on the relative names from Entries, so a marker in a folder's name also reports what
    // lies below that folder. A missing root gives an empty list.
    std::vector<std::string> out;
    for (const std::string& e : Entries(root))
        if (e.find(".~hv") != std::string::npos || e.find(".part") != std::string::npos ||
            e.find(" - Copy ") != std::string::npos)
            out.push_back(e);
    return out;
}

// Files below `from` that `to` does not hold under the same relative name.
size_t MissingFiles(const fs::path& from, const fs::path& to) {
    // Compares names only, not contents or times. Called just before a run, it forecasts how many
    // files the run has to copy in one direction. `from` has to exist, as the iterator throws
    // otherwise.
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(from))
        if (e.is_regular_file() && !fs::exists(to / fs::relative(e.path(), from))) ++n;
    return n;
}

// Stops the channel when a text beginning with `prefix` arrives for the n-th time.
class StoppingSink : public Platform::IProgress {
public:
    // While this is empty, SetText ignores every text.
    std::u16string prefix;
    // The count is raised before it is compared, so the first match is number 1. With 0 here the
    // channel is never stopped and every match goes into `later`.
    int atCount = 0;
    std::atomic<int> seen{0};
    // Not owned: the test must keep the channel alive for as long as the sink is in use. Null
    // means that matches are only counted.
    Transports::CCommunicationChannel* channel = nullptr;
    void SetRange(unsigned) override {}
    void SetPosition(unsigned) override {}
    // The texts after the one that stopped the channel (small files copied
    // side by side may have been finished before it).
    std::vector<std::u16string> later;
    void SetText(const char16_t* t) override {
        if (!t || prefix.empty() || std::u16string_view(t).substr(0, prefix.size()) != prefix) return;
        // Each match gets its own number from the atomic increment, so exactly one call can equal
        // `atCount` and stop the channel.
        const int n = ++seen;
        // Only the part after the prefix is kept: with the prefix "Sending: ", the text "Sending:
        // C:\data\f.bin" is stored as "C:\data\f.bin".
        if (n > atCount) later.emplace_back(std::u16string_view(t).substr(prefix.size()));
        if (n == atCount && channel) channel->Stop();
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

// Stops the channel at the first progress step after a "Sending: " text:
// inside that file.
class StoppingInsideAFileSink : public Platform::IProgress {
public:
    Transports::CCommunicationChannel* channel = nullptr;
    std::atomic<bool> sending{false}, stopped{false};
    // `position` follows the latest progress value; `atSending` is the value it had when the first
    // "Sending: " text came.
    std::atomic<unsigned> position{0}, atSending{0};
    void SetRange(unsigned) override {}
    void SetPosition(unsigned p) override {
        position = p;
        // The position must pass the remembered one, so a repeated report of the same value does
        // not count as progress. With `atSending` at 10, a 10 does nothing and an 11 stops the
        // channel. The exchange comes last in the condition, so `stopped` turns true only on a
        // real stop, and Stop is called once.
        if (sending && p > atSending && !stopped.exchange(true)) channel->Stop();
    }
    void SetText(const char16_t* t) override {
        // 9 is the length of "Sending: ". Only the first such text counts; once `sending` is set,
        // later files leave the baseline alone.
        if (t && std::u16string_view(t).substr(0, 9) == u"Sending: " && !sending) {
            // The baseline is stored before the flag. A SetPosition on another thread that sees
            // `sending` set therefore compares with the right value.
            atSending = position.load();
            sending = true;
        }
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

// Answers with the input less its last byte, so 1048576 bytes come back as 1048575. The input must
// hold at least one byte.
class EchoDroppingOneByte : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& p) override {
        p.m_Output = new Base::ByteArray(p.m_Input->get_Data(), p.m_Input->get_Length() - 1);
    }
};

// Cancels the task from inside the call and then echoes the input in full. The caller gets correct
// bytes, so the cancel is the only thing that can end its test.
class EchoCancelling : public Transports::CChannelCallback {
public:
    // Not owned. With null this is a plain echo.
    Platform::CAsyncTask* task = nullptr;
    void Invoke(Transports::CCallbackParams& p) override {
        if (task) task->Cancel();
        p.m_Output = new Base::ByteArray(p.m_Input->get_Data(), p.m_Input->get_Length());
    }
};

// A local file system whose every volume has little free space.
class SmallVolumeLocalFs : public CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    // Gives the same figures for any path: 1048576 and 4194304. The 3 MiB file of the short-volume
    // test is larger than the first and smaller than the second.
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t*) override {
        return new Platform::CVolumeInformation(u"small", 1048576, 1048576 * 4);
    }
};

// The left engine starts every synchronisation; the right one only serves. Both begin
// uninitialised and without a channel, so a test calls Init on each engine and then Link, in that
// order, because UseTransport refuses an engine that has not been initialised.
class SyncEngineTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override {
        m_leftEngine = new CSyncEngine(m_leftMap);
        m_rightEngine = new CSyncEngine(m_rightMap);
    }
    // Also runs for engines that were never initialised, or that the test has already shut down.
    // Shutdown has to accept both.
    void TearDown() override {
        m_leftEngine->Shutdown();
        m_rightEngine->Shutdown();
    }
    // Runs the start-up task to its end. The ASSERT macros need a function that returns void, and
    // they leave only this function, not the test that called it.
    static void Init(CSyncEngine* e) {
        ASSERT_EQ(e->InitTask->Start(nullptr), 1);
        int r = 0;
        e->InitTask->Wait(&r);
        ASSERT_EQ(r, 1);
    }
    // A loopback channel pair: left engine is the client, right engine the server.
    bool Link() {
        // Each call makes a new pair and replaces the fixture's references to the old one. A test
        // that still has to stop the old channels must take its own references before it calls
        // this again.
        const int port = FreePort();
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        // Both engines are attached before either channel starts, so no request can arrive before
        // the right engine has its server in place.
        if (m_leftEngine->UseTransport(m_client.Get(), 1) != 1) return false;
        if (m_rightEngine->UseTransport(m_serverChannel.Get(), 1) != 1) return false;
        // The server starts first, so that it is there when the client connects; if it cannot
        // start, the client is not started at all.
        if (!m_serverChannel->Start() || !m_client->Start()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Start does not wait for the connection, so both ends are polled until each reports
        // status 1. The steady clock keeps the ten-second limit independent of changes to the
        // system time.
        while (!(m_client->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs the left engine's task to the end and returns the task's own result. That is 1 for any
    // run that went through, even one with failed items; the task's Result field tells the
    // outcomes apart.
    int RunSync(Platform::IProgress* sink = nullptr) {
        EXPECT_EQ(m_leftEngine->SynchronizeTask->Start(sink), 1);
        // A value no run returns, so a Wait that stored nothing would not pass for a 0 or a 1.
        int r = -1;
        m_leftEngine->SynchronizeTask->Wait(&r);
        return r;
    }
    // Needs an initialised left engine, since AddSyncItem adds nothing before that. The item
    // starts enabled and, as the first one added, gets index 6 after the six default items.
    void AddItem(const char16_t* local, const char16_t* remote) {
        SmartPtr<CSyncItem> item = new CSyncItem(u"Data", local, remote, 0);
        m_leftEngine->AddSyncItem(item);
    }

    SmartPtr<CSyncEngine> m_leftEngine, m_rightEngine;
};

TEST_F(SyncEngineTest, NewEngineDefaults) {
    EXPECT_EQ(m_leftEngine->SyncDir, SyncBothWays);
    EXPECT_EQ(m_leftEngine->ConflictRes, ConflictLeaveUnresolved);
    EXPECT_EQ(m_leftEngine->Initialized, 0);
    EXPECT_TRUE(m_leftEngine->InitTask && m_leftEngine->SynchronizeTask && m_leftEngine->FileOperationTask &&
                m_leftEngine->ClipboardTask);
    EXPECT_EQ(m_leftEngine->SyncItems, nullptr);
    EXPECT_EQ(m_leftEngine->UiRoot, nullptr);
    // The task reports 1 before it has run at all, so Result means something only after a run.
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, 1);
    // There is no item list before the start-up: the item is dropped without an error and the
    // changed flag stays 0.
    m_leftEngine->AddSyncItem(new CSyncItem(u"n", u"C:\\a", u"C:\\b", 0));
    EXPECT_EQ(m_leftEngine->ItemsChanged, 0);
    // A transport is refused with 0 until the engine is initialised.
    EXPECT_EQ(m_leftEngine->UseTransport(new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", 1), 1), 0);
    // The getter throws where the SyncItems field, checked above, is simply null.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { m_leftEngine->get_SyncItems(); },
                                                       u"collection cannot be NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([] { CSyncEngine::CFileOperationTask t(nullptr); },
                                                       u"Argument pEngine is NULL");
}

TEST_F(SyncEngineTest, InitMakesSixDisabledItemsAndTheTreeInListOrder) {
    Init(m_leftEngine);
    SmartPtr<Base::List<SmartPtr<CSyncItem>>> items = m_leftEngine->get_SyncItems();
    ASSERT_EQ(items->get_Count(), 6);
    const char16_t* names[] = {u"Documents", u"Pictures", u"Music", u"Videos", u"Desktop", u"Favorites"};
    const char16_t* tokens[] = {u"%CSIDL_MYDOCUMENTS%", u"%CSIDL_MYPICTURES%", u"%CSIDL_MYMUSIC%",
                                u"%CSIDL_MYVIDEO%",     u"%CSIDL_DESKTOP%",    u"%CSIDL_FAVORITES%"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items->get_Item(i)->get_Name(), String(names[i]));
        EXPECT_EQ(items->get_Item(i)->get_LocalDir(), String(tokens[i]));
        EXPECT_EQ(items->get_Item(i)->get_RemoteDir(), String(tokens[i]));
        EXPECT_EQ(items->get_Item(i)->get_Enabled(), 0);
        EXPECT_EQ(items->get_Item(i)->get_IsUserAdded(), 0);
        // Only the first item, Documents, carries a list of excluded subfolders; for the other
        // five the pointer is null.
        EXPECT_EQ(items->get_Item(i)->get_ExcludedSubfolders() != nullptr, i == 0);
    }
    ASSERT_EQ(items->get_Item(0)->get_ExcludedSubfolders()->get_Count(), 12);
    EXPECT_EQ(items->get_Item(0)->get_ExcludedSubfolders()->get_Item(11), String(u"My Shapes"));
    auto* first = dynamic_cast<CSyncItemUiNode*>(m_leftEngine->UiRoot->GetFirstChild());
    ASSERT_TRUE(first);
    // The selection tree shows the children as linked: in list order.
    EXPECT_EQ(first->Item->get_Name(), String(u"Documents"));
    UIBase::IUiNode* last = first;
    while (last->GetNextSibling()) last = last->GetNextSibling();
    EXPECT_EQ(last->GetName(), String(u"Favorites"));

    m_leftEngine->AddSyncItem(new CSyncItem(u"mine", u"C:\\a", u"C:\\b", 0));
    // Making the default items did not have to set this flag for the test; adding one of the
    // user's own does.
    EXPECT_EQ(m_leftEngine->ItemsChanged, 1);
    EXPECT_EQ(m_leftEngine->get_SyncItems()->get_Count(), 7);
    // Builds the list anew instead of adding to it: the user's item goes, and the count falls from
    // 7 to 6.
    m_leftEngine->CreateDefaultSyncItems();
    EXPECT_EQ(m_leftEngine->get_SyncItems()->get_Count(), 6);
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { m_leftEngine->AddSyncItem(nullptr); },
                                                       u"Argument item is NULL");
}

// The user interface never waits for the init task: it looks at Initialized
// and, once that says 1, reads the items and the tree the task made on its
// own thread (the selection page does). The flag alone hands them over; under
// ThreadSanitizer a flag that does not is a reported race.
// The program was killed while it copied: its record names the unfinished
// temporary copy it made (a journal whose process is gone, so that no lock
// holds it). Its next start removes that file, and only that one.
TEST_F(SyncEngineTest, AStartRemovesTheTemporaryCopiesAKilledRunLeft) {
    // Points the state folder into the test's temporary folder. It must be set before Init,
    // because the start-up looks there for the records.
    hvtest::ScopedEnv state("XDG_STATE_HOME", (m_temp.path() / "state").string());
    // Both names follow the same pattern. Only the record tells them apart, which is what the test
    // is about: a clean-up that went by name would delete the second file too.
    const std::filesystem::path leftOver = Left("dst/.~hv0123456789abcdef.part");
    const std::filesystem::path lookAlike = Left("dst/.~hvfedcba9876543210.part");
    fotest::WriteRandomFile(leftOver, 1 << 20, 3);
    hvtest::WriteFile(lookAlike, "the user's own");
    struct statx sx {};
    // Reads the inode, device and creation time that the record has to carry. NOFOLLOW makes them
    // those of the entry itself and not of a link's target.
    ASSERT_EQ(::statx(AT_FDCWD, leftOver.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx), 0);
    const std::filesystem::path record = m_temp.path() / "state/halvern-share/temporary-copies";
    std::filesystem::create_directories(record);
    // Replaces the mode as a whole, so each folder is open to its owner alone, whatever the umask
    // was when it was created.
    std::filesystem::permissions(m_temp.path() / "state", std::filesystem::perms::owner_all);
    std::filesystem::permissions(m_temp.path() / "state/halvern-share", std::filesystem::perms::owner_all);
    std::filesystem::permissions(record, std::filesystem::perms::owner_all);
    // Not every file system keeps a creation time. The returned mask says whether this one did,
    // and the record carries that as 1 or 0 ahead of the two time fields.
    const bool birth = (sx.stx_mask & STATX_BTIME) != 0;
    // One line: "+", device, inode, creation-time flag, seconds, nanoseconds, then the full path.
    // Device 8:1 is written as 2049, for instance. An inode number can be used again after a file
    // is deleted, so the creation time helps to tell the recorded file from a later one.
    hvtest::WriteFile(record / "4194000-1",
                      "+ " + std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + " " +
                          std::to_string(sx.stx_ino) + " " + (birth ? "1 " : "0 ") +
                          std::to_string(sx.stx_btime.tv_sec) + " " + std::to_string(sx.stx_btime.tv_nsec) + " " +
                          std::filesystem::canonical(leftOver).string() + "\n");
    Init(m_leftEngine);
    EXPECT_FALSE(std::filesystem::exists(leftOver));
    EXPECT_EQ(hvtest::ReadFile(lookAlike), "the user's own");
    // The record goes as well once it has been dealt with.
    EXPECT_FALSE(std::filesystem::exists(record / "4194000-1"));
}

TEST_F(SyncEngineTest, AThreadThatSeesTheEngineInitializedSeesItsItemsAndTree) {
    // The loop below also ends when the task stops without setting the flag, so a failed start-up
    // shows as a failed assertion and not as a hang.
    ASSERT_EQ(m_leftEngine->InitTask->Start(nullptr), 1);
    while (!m_leftEngine->Initialized && m_leftEngine->InitTask->IsRunning()) std::this_thread::yield();
    ASSERT_EQ(m_leftEngine->Initialized, 1);
    EXPECT_EQ(m_leftEngine->get_SyncItems()->get_Count(), 6);
    ASSERT_NE(m_leftEngine->UiRoot, nullptr);
    int children = 0;
    for (UIBase::IUiNode* node = m_leftEngine->UiRoot->GetFirstChild(); node; node = node->GetNextSibling()) ++children;
    EXPECT_EQ(children, 6);
    int r = 0;
    // Wait comes only after the reads. It would order the two threads by itself and so hide a flag
    // that does not.
    m_leftEngine->InitTask->Wait(&r);
    EXPECT_EQ(r, 1);
}

TEST_F(SyncEngineTest, ShutdownAfterAFailedStartUpLeavesTheCountAlone) {
    // The sources are shared by the whole process, so they are kept here and put back as soon as
    // the failed start-up is over.
    const Platform::CPlatformSources saved = Platform::CPlatform::GetSources();
    Platform::CPlatformSources unsupported = saved;
    Platform::OSVersionFacts old{};
    old.valid = 1;
    old.majorVersion = 5;
    old.minorVersion = 2;
    old.buildNumber = 3790;
    old.platformId = 2;  // NT
    old.productType = 1;
    old.processorArchitecture = 9;
    unsupported.osVersion = old;
    Platform::CPlatform::SetSources(unsupported);
    // An engine of its own, so that the fixture's left engine is still fresh for the successful
    // start-up further down.
    SmartPtr<CSyncEngine> engine = new CSyncEngine(m_leftMap);
    const int before = Platform::CPlatform::GetUseCount();
    ASSERT_EQ(before, 0);  // a start-up only reads the sources while nothing runs
    ASSERT_EQ(engine->InitTask->Start(nullptr), 1);
    int r = -1;
    engine->InitTask->Wait(&r);
    // Must come before the second half of the test, where the left engine's start-up needs the
    // real system facts.
    Platform::CPlatform::SetSources(saved);
    EXPECT_EQ(r, 0);
    // Returns 0 because there is nothing to undo. Lowering the use count here would take away a
    // use that this engine never added.
    EXPECT_EQ(engine->Shutdown(), 0);
    EXPECT_EQ(Platform::CPlatform::GetUseCount(), before);
    // A successful start-up is undone by exactly one.
    Init(m_leftEngine);
    const int running = Platform::CPlatform::GetUseCount();
    EXPECT_EQ(m_leftEngine->Shutdown(), 1);
    EXPECT_EQ(Platform::CPlatform::GetUseCount(), running - 1);
    // The flag is cleared too, so TearDown's second Shutdown meets an engine that is no longer
    // initialised.
    EXPECT_EQ(m_leftEngine->Initialized, 0);
}

TEST_F(SyncEngineTest, ServingTwiceOnOneChannelSurvivesTheOldHoldersRelease) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    // This extra reference keeps the first server alive after the engine has replaced it.
    SmartPtr<CRemoteSystemServer> old = m_rightEngine->RemoteSystemServer;  // as the migration engine keeps it
    ASSERT_EQ(old->get_Registered(), 1);
    ASSERT_EQ(m_rightEngine->UseTransport(m_serverChannel.Get(), 1), 1);
    EXPECT_NE(m_rightEngine->RemoteSystemServer.Get(), old.Get());
    EXPECT_EQ(m_rightEngine->RemoteSystemServer->get_Registered(), 1);
    // The last reference to the first server goes while the second is already registered on the
    // same channel. If its release removed the channel's handlers, it would take the new server's
    // with them; the call to the peer below would then fail.
    old = nullptr;
    // Made on the right computer only, so a 1 from FolderExists must have come over the channel.
    fs::create_directories(Right("here"));
    SmartPtr<IFileSystem> peer = m_leftEngine->RemoteSystem->get_FileSystem();
    EXPECT_EQ(peer->FolderExists(u"C:\\here"), 1);
    // Serving 0 makes the systems and no server.
    SmartPtr<CSyncEngine> plain = new CSyncEngine(m_leftMap);
    Init(plain);
    EXPECT_EQ(plain->UseTransport(m_client.Get(), 0), 1);
    EXPECT_TRUE(plain->LocalSystem && plain->RemoteSystem);
    EXPECT_EQ(plain->RemoteSystemServer, nullptr);
    // This engine is not a fixture member, so TearDown does not shut it down.
    plain->Shutdown();
}

TEST_F(SyncEngineTest, TwoEnginesSynchroniseBothWaysAndWriteTheLog) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    // A user-added item over a tree of 200 entries (20 folders of 9 files),
    // its files split between the two computers, each with its own write time.
    int files = 0;
    // The counter runs from 0 to 179; odd files go left and even ones right, 90 to each side. Nine
    // consecutive numbers always hold both kinds, so all 20 folders exist on both sides from the
    // start.
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 9; ++f, ++files) {
            const std::string rel = "dir" + std::to_string(d) + "/f" + std::to_string(f) + ".bin";
            const fs::path p = files % 2 ? Left("data/" + rel) : Right("data/" + rel);
            // Number and seed differ per file, and so does the size, from 100 to 6723 bytes.
            // Mixing up two files would therefore show.
            fotest::WriteRandomFile(p, 100 + 37 * files, files);
            // Ages run from 90 to 1343 minutes in steps of 7, so no two files share a write time
            // and a copy that lost its time is noticed.
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(90 + 7 * files));
        }
    // 180 files plus the 20 folders counted once on each side.
    ASSERT_EQ(Entries(Left("data")).size() + Entries(Right("data")).size(), 220u);  // the folders on both
    AddItem(u"C:\\data", u"C:\\data");
    // Documents: the same token names a different folder on each computer.
    auto documentsAt = [](const char* folder) {
        SmartPtr<Platform::CEnvironment> env = new Platform::CEnvironment();
        const std::string entry = std::string("CSIDL_MYDOCUMENTS=") + folder;
        const char* block[] = {entry.c_str(), nullptr};
        env->LoadFromBlock(block);
        return env;
    };
    // The left engine expands the token itself, while the right one's is expanded by its server's
    // file system; hence the two different places. %CSIDL_MYDOCUMENTS% becomes C:\Mine here and
    // C:\Docs there.
    m_leftEngine->LocalSystem->get_LocalFileSystem()->SetEnvironments(documentsAt("C:\\Mine"), new Platform::CEnvironment());
    m_rightEngine->RemoteSystemServer->get_Server()->get_State()->get_FileSystem()->SetEnvironments(
        documentsAt("C:\\Docs"), new Platform::CEnvironment());
    WriteText(Left("Mine/letter.txt"), "dear", 30);
    WriteText(Left("Mine/My Music/song.mp3"), "la", 30);  // an excluded subfolder
    WriteText(Right("Docs/notes.txt"), "notes", 20);
    // Item 0 is Documents, which is disabled by default.
    m_leftEngine->SyncItems->get_Item(0)->set_Enabled(1);

    const fs::path log = m_temp.path() / "sync.log";
    m_leftEngine->LogFilePath = String::FromUtf8(log.string().c_str());
    EXPECT_EQ(RunSync(), 1);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultCompleted);
    ExpectSameTrees(Left("data"), Right("data"));
    // Each side now holds all 180 files and the 20 folders.
    EXPECT_EQ(Entries(Left("data")).size(), 200u);
    EXPECT_TRUE(fotest::SameBytes(Left("Mine/letter.txt"), Right("Docs/letter.txt")));
    EXPECT_EQ(Time100ns(Left("Mine/letter.txt")), Time100ns(Right("Docs/letter.txt")));
    EXPECT_TRUE(fotest::SameBytes(Right("Docs/notes.txt"), Left("Mine/notes.txt")));
    EXPECT_FALSE(fs::exists(Right("Docs/My Music")));
    SmartPtr<CSyncReport> report = m_leftEngine->SynchronizeTask->Report;
    ASSERT_TRUE(report);
    // 90 data files and letter.txt. The song lies in an excluded subfolder and is not counted. The
    // other direction is 90 data files and notes.txt.
    EXPECT_EQ(report->SendSuccesses, 91u);
    EXPECT_EQ(report->ReceiveSuccesses, 91u);
    EXPECT_EQ(report->SendFailures + report->ReceiveFailures, 0u);
    EXPECT_EQ(report->LogFilePath, m_leftEngine->LogFilePath);
    EXPECT_TRUE(fs::exists(log));

    // None enabled: 9 with zero counts.
    m_leftEngine->SyncItems->get_Item(0)->set_Enabled(0);
    // Index 6 is the user-added data item, which follows the six defaults.
    m_leftEngine->SyncItems->get_Item(6)->set_Enabled(0);
    EXPECT_EQ(RunSync(), 1);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultCompleted);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Report->SendSuccesses, 0u);
}

TEST_F(SyncEngineTest, RunOutcomes) {
    // Not initialised: 2.
    EXPECT_EQ(RunSync(), 0);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, 2);
    Init(m_leftEngine);
    Init(m_rightEngine);
    // No channel: 3.
    EXPECT_EQ(RunSync(), 0);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, 3);
    ASSERT_TRUE(Link());
    // An item whose folder expands to nothing: one failure with error 3.
    SmartPtr<CSyncItem> empty = new CSyncItem(u"Empty", u"", u"C:\\x", 0);
    m_leftEngine->AddSyncItem(empty);
    // The run itself returns 1: a failed item is counted in the report and does not break off the
    // run.
    EXPECT_EQ(RunSync(), 1);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultCompletedWithFailures);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Report->SendFailures, 1u);
    // Disabled so that its failure does not mix with the outcomes tested below.
    empty->set_Enabled(0);
    // Cancelled before the items: 7, no report.
    fotest::WriteRandomFile(Left("data/a.bin"), 10, 1);
    fs::create_directories(Right("data"));
    AddItem(u"C:\\data", u"C:\\data");
    SmartPtr<CSyncEngine::CSynchronizeAsyncTask> task = m_leftEngine->SynchronizeTask;
    task->Reset();
    // Set before Start, so the run meets the cancel before it comes to any item.
    task->Cancel();
    ASSERT_EQ(task->Start(nullptr), 1);
    int r = -1;
    task->Wait(&r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(task->Result, SyncResultCanceled);
    EXPECT_EQ(task->Report, nullptr);
    fotest::WriteRandomFile(Left("data/big.bin"), 1 << 20, 2);
    // Link lost during the run: 8.
    SmartPtr<StoppingSink> sink = new StoppingSink();
    sink->prefix = u"Sending: ";
    // The first file announced already takes the link down. Unlike the run with a failed item,
    // this one returns 0.
    sink->atCount = 1;
    sink->channel = m_client.Get();
    EXPECT_EQ(RunSync(sink.Get()), 0);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultConnectionFailed);
}

TEST_F(SyncEngineTest, LinkLostMidRunThenANewLinkCompletesTheTrees) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    // Many more files than copies in flight: when the link goes at the 50th
    // file shown, the walk cannot have started them all.
    constexpr int kOut = 300;
    for (int i = 0; i < kOut; ++i)
        fotest::WriteRandomFile(Left("data/out" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".bin"),
                                4096 + 37 * i, 100 + i);
    for (int i = 0; i < 20; ++i)
        fotest::WriteRandomFile(Right("data/in" + std::to_string(i % 2) + "/g" + std::to_string(i) + ".bin"),
                                2048 + 11 * i, 300 + i);
    AddItem(u"C:\\data", u"C:\\data");

    SmartPtr<StoppingSink> sink = new StoppingSink();
    sink->prefix = u"Sending: ";
    sink->atCount = 50;
    sink->channel = m_client.Get();
    EXPECT_EQ(RunSync(sink.Get()), 0);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultConnectionFailed);
    // Nothing starts once the link is lost: a file shown after the 50th was
    // in flight beside it. It was either copied whole before the link went,
    // or its copy met the lost link (the first copy in walk order shows its
    // text while it runs) and left nothing under its real name.
    EXPECT_GE(sink->seen.load(), 50);
    // Every match after number 50 must have been recorded: with 53 seen, three are in the list.
    EXPECT_EQ(sink->later.size(), static_cast<size_t>(sink->seen.load() - 50));
    for (const std::u16string& path : sink->later) {
        // Drops the drive part, so "C:\data\out1\f1.bin" becomes "data\out1\f1.bin". With the
        // slashes turned below, it fits both the Left and the Right helper.
        std::string relative = orvtest::Utf8(Base::String(std::u16string_view(path).substr(3)));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // A missing file is allowed here, a partial one is not.
        if (fs::exists(Right(relative))) {
            EXPECT_TRUE(fotest::SameBytes(Left(relative), Right(relative))) << relative;
        }
    }

    // The application makes a new link and attaches both engines to it.
    SmartPtr<Transports::CTcpChannel> oldClient = m_client, oldServer = m_serverChannel;
    ASSERT_TRUE(Link());
    oldServer->Stop();
    oldClient->Stop();
    // Counted between the two runs, because the second run's report is checked against these
    // numbers.
    const size_t toSend = MissingFiles(Left("data"), Right("data"));
    const size_t toReceive = MissingFiles(Right("data"), Left("data"));
    EXPECT_GT(toSend, 0u);
    // Fewer than all 300 shows that the broken run did get some files across.
    EXPECT_LT(toSend, static_cast<size_t>(kOut));

    EXPECT_EQ(RunSync(), 1);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultCompleted);
    ExpectSameTrees(Left("data"), Right("data"));
    EXPECT_EQ(LeftoverNames(Left("data")), std::vector<std::string>{});
    EXPECT_EQ(LeftoverNames(Right("data")), std::vector<std::string>{});
    SmartPtr<CSyncReport> report = m_leftEngine->SynchronizeTask->Report;
    ASSERT_TRUE(report);
    // Exactly the missing files are sent: what arrived whole before the break is not sent a second
    // time.
    EXPECT_EQ(report->SendSuccesses, toSend);
    EXPECT_EQ(report->ReceiveSuccesses, toReceive);
}

TEST_F(SyncEngineTest, LinkLostInsideALargeFileThenANewLinkSendsItWhole) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    // 64 MiB, large enough for progress to be reported while the file is still on its way.
    fotest::WriteRandomFile(Left("data/big.bin"), 64ull << 20, 64);
    fs::create_directories(Right("data"));
    AddItem(u"C:\\data", u"C:\\data");
    SmartPtr<StoppingInsideAFileSink> sink = new StoppingInsideAFileSink();
    sink->channel = m_client.Get();
    EXPECT_EQ(RunSync(sink.Get()), 0);
    // Proves that the link was cut by a progress step after the file was announced, and not before
    // it began.
    EXPECT_TRUE(sink->stopped.load());
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultConnectionFailed);

    SmartPtr<Transports::CTcpChannel> oldClient = m_client, oldServer = m_serverChannel;
    ASSERT_TRUE(Link());
    oldServer->Stop();
    oldClient->Stop();
    EXPECT_EQ(Entries(Right("data")), std::set<std::string>{});  // the part written was deleted
    EXPECT_EQ(RunSync(), 1);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Result, SyncResultCompleted);
    ExpectSameTrees(Left("data"), Right("data"));
    EXPECT_EQ(LeftoverNames(Right("data")), std::vector<std::string>{});
    ASSERT_TRUE(m_leftEngine->SynchronizeTask->Report);
    EXPECT_EQ(m_leftEngine->SynchronizeTask->Report->SendSuccesses, 1u);
}

TEST_F(SyncEngineTest, ShortVolumeOnTheOtherComputerEndsTheRunWithItsMessage) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    // The other computer serves a file system whose volumes are nearly full.
    {
        // The engine's lock is held for the whole exchange, so others that take it do not find the
        // engine between two servers.
        Base::ScopeLock lock(m_rightEngine->get_Lock());
        // The old server gives up its handlers first, so that the new one can register on the same
        // channel.
        m_rightEngine->RemoteSystemServer->UnregisterCallbacks();
        m_rightEngine->RemoteSystemServer = new CRemoteSystemServer(
            m_serverChannel.Get(), new CRemoteFileSystemServer::CServingState(new SmallVolumeLocalFs(m_rightMap)));
        ASSERT_EQ(m_rightEngine->RemoteSystemServer->RegisterCallbacks(), 1);
    }
    // 3 MiB, against the 1 MiB that the replaced file system reports.
    fotest::WriteRandomFile(Left("data/a.bin"), 3 << 20, 8);
    fs::create_directories(Right("data"));
    AddItem(u"C:\\data", u"C:\\data");
    EXPECT_EQ(RunSync(), 0);
    SmartPtr<CSyncEngine::CSynchronizeAsyncTask> task = m_leftEngine->SynchronizeTask;
    EXPECT_EQ(task->Result, SyncResultNotEnoughSpace);
    EXPECT_NE(task->Message.View().find(u"There is not enough disk space"), std::u16string::npos);
    // The folder is still empty: neither the file nor a temporary part of it remains.
    EXPECT_EQ(Entries(Right("data")), std::set<std::string>{});
}

TEST_F(SyncEngineTest, ConnectionTestOutcomes) {
    Init(m_leftEngine);
    Init(m_rightEngine);
    ASSERT_TRUE(Link());
    const fs::path logPath = m_temp.path() / "program.log";
    // The program log is shared by the whole process. If something else already has it open, the
    // test leaves it alone and skips the check of its text.
    const bool hadLog = Base::g_Log.get_IsOpen();
    if (!hadLog) Base::g_Log.Open(String::FromUtf8(logPath.string().c_str()), 0);
    m_serverChannel->RegisterRPC(u"TEST_Echo", new EchoDroppingOneByte());
    SmartPtr<CSyncEngine::CSynchronizeAsyncTask> task = m_leftEngine->SynchronizeTask;
    task->Reset();
    // Turns the next run into a test of the connection. It is set after each Reset, here and for
    // the second run.
    task->ConnectionTest = 1;
    ASSERT_EQ(task->Start(nullptr), 1);
    int r = -1;
    task->Wait(&r);
    // The task returns 1 because the test was carried out; that the connection is bad is said only
    // by Result.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(task->Result, SyncResultConnectionFailed);
    if (!hadLog) {
        // Closed before it is read, so that everything logged has reached the file.
        Base::g_Log.Close();
        std::ifstream in(logPath);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The count is that of the bytes received: one less than the 1048576 sent, because of the
        // dropped byte.
        EXPECT_NE(text.find("PerformConnectionTest(1) - bad bytes received (1048575)"), std::string::npos);
    }
    SmartPtr<EchoCancelling> cancelling = new EchoCancelling();
    cancelling->task = task.Get();
    // Registered under the same name, so this echo takes over from the first one.
    m_serverChannel->RegisterRPC(u"TEST_Echo", cancelling);
    task->Reset();
    task->ConnectionTest = 1;
    ASSERT_EQ(task->Start(nullptr), 1);
    task->Wait(&r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(task->Result, SyncResultCanceled);
}

TEST_F(SyncEngineTest, FileOperationTaskBatches) {
    Init(m_leftEngine);
    SmartPtr<CSyncEngine::CFileOperationTask> task = m_leftEngine->FileOperationTask;
    ASSERT_EQ(task->Start(nullptr), 1);
    int r = -1;
    task->Wait(&r);
    EXPECT_EQ(r, 1);  // an empty batch completes at once

    fotest::WriteRandomFile(Left("src/a.bin"), 1000, 1);
    // Gives the engine a new task, so the pointer has to be fetched again; the old one still
    // refers to the finished batch.
    m_leftEngine->ResetFileOperationTask();
    task = m_leftEngine->FileOperationTask;
    SmartPtr<CFolder> src = new CFolder(u"C:\\src", m_leftLocal);
    SmartPtr<CFolder> dst = new CFolder(u"D:\\", m_leftLocal);
    // The null entry stands before a valid copy. The missing destination file shows that the copy
    // was not carried out.
    task->Operations->Add(nullptr);
    task->Operations->Add(new CCopyFileOperation(src, m_leftLocal->GetFileInfo(u"C:\\src\\a.bin"), dst));
    ASSERT_EQ(task->Start(nullptr), 1);
    task->Wait(&r);
    EXPECT_EQ(r, 0);  // a null entry ends the batch before anything runs
    EXPECT_FALSE(fs::exists(LeftD("a.bin")));

    m_leftEngine->ResetFileOperationTask();
    task = m_leftEngine->FileOperationTask;
    task->Operations->Add(new CCopyFileOperation(src, m_leftLocal->GetFileInfo(u"C:\\src\\a.bin"), dst));
    SmartPtr<Platform::CProgressReceiver> sink = new Platform::CProgressReceiver();
    ASSERT_EQ(task->Start(sink.Get()), 1);
    task->Wait(&r);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(fotest::SameBytes(Left("src/a.bin"), LeftD("a.bin")));
    EXPECT_EQ(sink->GetStatus(), 1);
}

TEST_F(SyncEngineTest, CancelInsideALargeParallelCopyStopsBeforeWaitReturnsAndLeavesNoDestination) {
    Init(m_leftEngine);
    // A sparse source above the parallel threshold: copied in sections.
    fs::create_directories(Left("src"));
    { std::ofstream(Left("src/big.bin")); }
    // Extends the empty file to 300 MiB without writing any data, so the test needs neither the
    // time nor the disk space for it.
    fs::resize_file(Left("src/big.bin"), 300ull << 20);
    // Wraps the left file system and counts writes and open handles. Only the destination folder
    // uses it, so reading the source does not disturb the counts.
    SmartPtr<fotest::CountingFs> dst = new fotest::CountingFs(m_leftLocal.Get());
    m_leftEngine->ResetFileOperationTask();
    SmartPtr<CSyncEngine::CFileOperationTask> task = m_leftEngine->FileOperationTask;
    // The first written chunk cancels the task: the copy is well inside the file.
    dst->afterWrite = [&] { task->Cancel(); };
    SmartPtr<CFolder> src = new CFolder(u"C:\\src", m_leftLocal);
    task->Operations->Add(new CCopyFileParallelOperation(src, m_leftLocal->GetFileInfo(u"C:\\src\\big.bin"),
                                                         new CFolder(u"D:\\", dst)));
    ASSERT_EQ(task->Start(nullptr), 1);
    int r = -1;
    task->Wait(&r);
    EXPECT_EQ(r, 0);
    EXPECT_GT(dst->writes.load(), 0);
    // Writes times buffer size is the most that can have been written. Staying below 300 MiB shows
    // that the copy was stopped before its end.
    EXPECT_LT(static_cast<uint64_t>(dst->writes.load()) * CCopyFileParallelOperation::kSectionBufferSize, 300ull << 20);
    // Every section had stopped and closed its handle when Wait returned.
    EXPECT_FALSE(task->IsRunning());
    // These counters are read straight after Wait, with no delay, so a section still at work would
    // show up here.
    EXPECT_EQ(dst->activeWrites.load(), 0);
    EXPECT_EQ(dst->OpenWrittenHandles(), 0u);
    EXPECT_EQ(Entries(LeftD("")), std::set<std::string>{});
    // The cancel removes the destination only; the source keeps its full size.
    EXPECT_EQ(fs::file_size(Left("src/big.bin")), 300ull << 20);
}

}  // namespace
