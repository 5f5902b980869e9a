// What a move deletes of its source: only what arrived at the destination.
// The person at the keyboard (a download still writing into the folder, an
// editor saving while the file is moved, a cancel at any moment) changes the
// source at a gate between the copy and the delete; whatever changed or
// appeared stays where it was, and the user is told which. A move with
// nothing changed still ends with the source gone. On this computer (to
// another drive, to another mount of the same drive) and across the link
// (the remote file system over loopback TCP), both ways.
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleTestSupport.h"
#include "TmpfsMount.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using fotest::CountingFs;
using fotest::ScriptedHandler;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& p) { return hvtest::ReadFile(p); }

// An editor's save: the new version written beside the file and renamed
// over it (another file under the old name). With `sameLook` it has the old
// size and write time, so only its identity tells it apart.
void SaveByRename(const fs::path& p, const std::string& content, bool sameLook) {
    const auto oldTime = fs::last_write_time(p);
    const fs::path beside = p.string() + ".saving";
    hvtest::WriteFile(beside, content);
    if (sameLook) fs::last_write_time(beside, oldTime);
    fs::rename(beside, p);
}

// The other way a program writes a file: the same file cut and written anew.
void RewriteInPlace(const fs::path& p, const std::string& content) { hvtest::WriteFile(p, content); }

// Holds the first read of one file (the kernel's permission event, through
// fanotify) until `change` has run: a gate inside a single move call that
// copies the file itself. Needs CAP_SYS_ADMIN; Ok() false without it.
class FirstReadGate {
public:
    FirstReadGate(const fs::path& file, std::function<void()> change) : m_change(std::move(change)) {
        m_group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_group < 0) return;
        if (::fanotify_mark(m_group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
            ::close(m_group);
            m_group = -1;
            return;
        }
        if (::pipe2(m_stop, O_CLOEXEC) != 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FirstReadGate() {
        if (m_thread.joinable()) {
            ::close(m_stop[1]);
            m_thread.join();
            ::close(m_stop[0]);
        }
        if (m_group >= 0) ::close(m_group);
    }
    bool Ok() const { return m_group >= 0 && m_thread.joinable(); }
    bool Fired() const { return m_fired.load(); }

private:
    void Serve() {
        for (;;) {
            pollfd p[2] = {{m_group, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) return;
            if (p[1].revents) return;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t n = ::read(m_group, buffer, sizeof buffer);
            if (n <= 0) return;
            for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
                 e = FAN_EVENT_NEXT(e, n)) {
                if (!m_fired.exchange(true)) m_change();
                fanotify_response answer{e->fd, FAN_ALLOW};
                (void)!::write(m_group, &answer, sizeof answer);
                if (e->fd >= 0) ::close(e->fd);
            }
        }
    }

    std::function<void()> m_change;
    int m_group = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

}  // namespace

class MoveSourceTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override { ASSERT_TRUE(ConnectRemote()); }

    // Where a move goes: its source and destination file systems and the
    // native folders behind their c: (or d:) drives.
    struct Route {
        const char* name;
        SmartPtr<CountingFs> src, dst;
        fs::path srcRoot, dstRoot;
        const char16_t* dstFolder;  // the destination base folder
    };
    std::vector<Route> Routes() {
        SmartPtr<CountingFs> local = new CountingFs(m_leftLocal.Get());
        return {
            {"to another drive of this computer", local, local, Left(""), LeftD(""), u"D:\\"},
            {"to the other computer", new CountingFs(m_leftLocal.Get()), new CountingFs(m_remote.Get()), Left(""),
             Right(""), u"C:\\"},
            {"from the other computer", new CountingFs(m_remote.Get()), new CountingFs(m_leftLocal.Get()), Right(""),
             Left("in"), u"C:\\in"},
        };
    }
    void Clean() {
        for (const fs::path& p : {Left(""), LeftD(""), Right("")})
            for (const auto& e : fs::directory_iterator(p)) fs::remove_all(e.path());
        fs::create_directories(Left("in"));
    }
    static std::u16string ComputerOf(IFileSystem* fs) { return std::u16string(fs->GetComputerName().View()); }
};

// A folder moved while entries appear in it and files in it are saved anew:
// the gate is the copy's opening of the last file, after every other folder
// was listed and copied. Only what arrived leaves the source.
TEST_F(MoveSourceTest, AFolderMoveDeletesOnlyWhatArrived) {
    enum Change { None, NewFile, NewFolder, RewrittenFile, SavedWithTheSameLook };
    struct Case {
        const char* name;
        Change change;
        std::vector<std::u16string> kept;  // the report's entries, below C:\dl
        std::vector<std::string> stays;    // what the source still holds
    } cases[] = {
        {"nothing changed", None, {}, {}},
        {"a download finished in the folder", NewFile, {u"finished-download.iso"}, {"finished-download.iso"}},
        {"a folder appeared", NewFolder, {u"new-folder"}, {"new-folder/x.txt"}},
        {"a file rewritten in place", RewrittenFile, {u"a.bin"}, {"a.bin"}},
        {"a file saved anew with its old size and time", SavedWithTheSameLook, {u"b.bin"}, {"b.bin"}},
    };
    for (Route& route : Routes()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(route.name) + ": " + c.name);
            Clean();
            const fs::path src = route.srcRoot / "dl";
            for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"})
                fotest::WriteRandomFile(src / name, 3000, static_cast<uint32_t>(name[0]));
            fotest::WriteRandomFile(src / "sub/f.bin", 2 << 20, 6);
            std::once_flag once;
            route.src->failCreate = [&](const char16_t* path) {
                if (String(path) != String(u"C:\\dl\\sub\\f.bin")) return false;
                std::call_once(once, [&] {
                    if (c.change == NewFile) hvtest::WriteFile(src / "finished-download.iso", "arrived late");
                    if (c.change == NewFolder) hvtest::WriteFile(src / "new-folder/x.txt", "new");
                    if (c.change == RewrittenFile) RewriteInPlace(src / "a.bin", "the version saved during the move");
                    if (c.change == SavedWithTheSameLook) SaveByRename(src / "b.bin", std::string(3000, 'n'), true);
                });
                return false;
            };
            SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
            SmartPtr<CMoveDirectoryOperation> op = new CMoveDirectoryOperation(
                new CFolder(u"C:\\", route.src), u"dl", new CFolder(route.dstFolder, route.dst), u"dl");
            const OpResult r = op->Execute(nullptr, nullptr, handler);
            // Every original file arrived.
            for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "sub/f.bin"})
                EXPECT_TRUE(fs::is_regular_file(route.dstRoot / "dl" / name)) << name;
            if (c.change == None) {
                EXPECT_EQ(r, OpResult::Done);
                EXPECT_TRUE(handler->errors.empty());
                EXPECT_FALSE(fs::exists(src));
                continue;
            }
            EXPECT_EQ(r, OpResult::Skipped);
            // What stays is exactly what changed; the rest of the source is gone.
            std::vector<std::string> left;
            for (const auto& e : fs::recursive_directory_iterator(src))
                if (e.is_regular_file()) left.push_back(fs::relative(e.path(), src).string());
            EXPECT_EQ(left, c.stays);
            EXPECT_FALSE(fs::exists(src / "sub"));
            if (c.change == RewrittenFile)
                EXPECT_EQ(Bytes(src / "a.bin"), "the version saved during the move");
            if (c.change == SavedWithTheSameLook) EXPECT_TRUE(Bytes(src / "b.bin") == std::string(3000, 'n'));
            // One report, naming them.
            const std::u16string on = u" (on " + ComputerOf(route.src) + u")";
            std::u16string expected = u"These items in 'C:\\dl" + on +
                                      u"' were not moved, because they changed during the move:";
            for (const std::u16string& k : c.kept) expected += u"\nC:\\dl\\" + k + on;
            ASSERT_EQ(handler->errors.size(), 1u);
            EXPECT_EQ(handler->errors[0], expected) << orvtest::Utf8(String(handler->errors[0].c_str()));
        }
    }
}

// A file moved while an editor saves a new version of it: the gate is the
// destination's first write, with the old version read. The new version
// stays; the old one arrived.
TEST_F(MoveSourceTest, AFileMoveKeepsAVersionSavedDuringTheCopy) {
    enum Change { None, RewrittenFile, SavedAnew, SavedWithTheSameLook };
    const std::string oldVersion(4 << 20, 'o');
    struct Case {
        const char* name;
        Change change;
        std::string newVersion;
    } cases[] = {
        {"nothing changed", None, ""},
        {"rewritten in place", RewrittenFile, "the version saved during the move"},
        {"saved anew", SavedAnew, "the version saved during the move"},
        {"saved anew with its old size and time", SavedWithTheSameLook, std::string(4 << 20, 'n')},
    };
    for (Route& route : Routes()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(route.name) + ": " + c.name);
            Clean();
            const fs::path src = route.srcRoot / "docs/report.doc";
            hvtest::WriteFile(src, oldVersion);
            std::once_flag once;
            route.dst->afterWrite = [&] {
                std::call_once(once, [&] {
                    if (c.change == RewrittenFile) RewriteInPlace(src, c.newVersion);
                    if (c.change == SavedAnew) SaveByRename(src, c.newVersion, false);
                    if (c.change == SavedWithTheSameLook) SaveByRename(src, c.newVersion, true);
                });
            };
            SmartPtr<CFileInfo> info = route.src->GetFileInfo(u"C:\\docs\\report.doc");
            ASSERT_TRUE(info);
            SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
            SmartPtr<CMoveFileOperation> op = new CMoveFileOperation(new CFolder(u"C:\\docs", route.src), info,
                                                                     new CFolder(route.dstFolder, route.dst), u"report.doc");
            const OpResult r = op->Execute(nullptr, nullptr, handler);
            // The old version arrived (a file cut while it is read arrives
            // as far as it was read).
            EXPECT_TRUE(fs::is_regular_file(route.dstRoot / "report.doc"));
            if (c.change != RewrittenFile) EXPECT_TRUE(Bytes(route.dstRoot / "report.doc") == oldVersion);
            if (c.change == None) {
                EXPECT_EQ(r, OpResult::Done);
                EXPECT_TRUE(handler->errors.empty());
                EXPECT_FALSE(fs::exists(src));
                continue;
            }
            EXPECT_EQ(r, OpResult::Skipped);
            EXPECT_TRUE(Bytes(src) == c.newVersion);
            const std::u16string on = u" (on " + ComputerOf(route.src) + u")";
            ASSERT_EQ(handler->errors.size(), 1u);
            EXPECT_EQ(handler->errors[0], u"These items in 'C:\\docs" + on +
                                              u"' were not moved, because they changed during the move:\nC:\\docs\\report.doc" +
                                              on);
        }
    }
}

// To another mount of the same drive: a folder moves as a copy and a delete
// (the same rule as above), a file in one move call of the file system,
// which copies it across itself; a version saved while that call reads it
// keeps the source, and the user is asked whether to try again.
TEST_F(MoveSourceTest, AMoveToAnotherMountOfTheDriveDeletesOnlyWhatArrived) {
    hvtest::TmpfsMount mount(Left("mnt"), 16 << 20);
    if (!mount.Ok()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    // The folder: a download finishing while the folder is copied.
    fotest::WriteRandomFile(Left("dl/a.bin"), 3000, 1);
    fotest::WriteRandomFile(Left("dl/sub/f.bin"), 3000, 2);
    SmartPtr<CountingFs> local = new CountingFs(m_leftLocal.Get());
    std::once_flag once;
    local->failCreate = [&](const char16_t* path) {
        if (String(path) == String(u"C:\\dl\\sub\\f.bin"))
            std::call_once(once, [&] { hvtest::WriteFile(Left("dl/finished-download.iso"), "arrived late"); });
        return false;
    };
    SmartPtr<ScriptedHandler> handler = new ScriptedHandler();
    SmartPtr<CMoveDirectoryOperation> folder =
        new CMoveDirectoryOperation(new CFolder(u"C:\\", local), u"dl", new CFolder(u"C:\\mnt", local), u"dl");
    EXPECT_EQ(folder->Execute(nullptr, nullptr, handler), OpResult::Skipped);
    EXPECT_TRUE(fs::is_regular_file(Left("mnt/dl/sub/f.bin")));
    EXPECT_EQ(Bytes(Left("dl/finished-download.iso")), "arrived late");
    EXPECT_FALSE(fs::exists(Left("dl/a.bin")));
    EXPECT_FALSE(fs::exists(Left("dl/sub")));
    ASSERT_EQ(handler->errors.size(), 1u);
    EXPECT_NE(handler->errors[0].find(u"were not moved, because they changed during the move:\nC:\\dl\\finished-download.iso"),
              std::u16string::npos);

    // The file: saved anew, or rewritten, while the move call reads it.
    struct Case {
        const char* name;
        bool inPlace;
        bool change;
    } cases[] = {{"nothing changed", false, false}, {"saved anew", false, true}, {"rewritten in place", true, true}};
    const std::string oldVersion(1 << 20, 'o'), newVersion = "the version saved during the move";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Left("mnt/report.doc"));
        hvtest::WriteFile(Left("report.doc"), oldVersion);
        FirstReadGate gate(Left("report.doc"), [&] {
            if (!c.change) return;
            if (c.inPlace)
                RewriteInPlace(Left("report.doc"), newVersion);
            else
                SaveByRename(Left("report.doc"), newVersion, false);
        });
        if (!gate.Ok()) GTEST_SKIP() << "the read gate needs fanotify (CAP_SYS_ADMIN)";
        SmartPtr<ScriptedHandler> answers = new ScriptedHandler();
        answers->defaultRetry = RetryAnswer::Continue;
        SmartPtr<CMoveFileOperation> op = new CMoveFileOperation(
            new CFolder(u"C:\\", m_leftLocal), m_leftLocal->GetFileInfo(u"C:\\report.doc"),
            new CFolder(u"C:\\mnt", m_leftLocal), u"report.doc");
        const OpResult r = op->Execute(nullptr, nullptr, answers);
        EXPECT_TRUE(gate.Fired());
        if (!c.change) {
            EXPECT_EQ(r, OpResult::Done);
            EXPECT_TRUE(Bytes(Left("mnt/report.doc")) == oldVersion);
            EXPECT_FALSE(fs::exists(Left("report.doc")));
            continue;
        }
        EXPECT_EQ(r, OpResult::Skipped);
        EXPECT_EQ(Bytes(Left("report.doc")), newVersion);
        EXPECT_FALSE(fs::exists(Left("mnt/report.doc")));
        ASSERT_EQ(answers->retryCodes.size(), 1u);
        EXPECT_EQ(answers->retryCodes[0], Win32::ERROR_SHARING_VIOLATION);
        for (const auto& e : fs::directory_iterator(Left("mnt"))) EXPECT_EQ(e.path().filename().string().find(".hvmove"), std::string::npos);
    }
}
