// The local file system on a c: drive rooted in a temporary folder, with the
// home Trash in a temporary XDG_DATA_HOME.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleTestSupport.h"
#include "OsLayer/Files/FileTime.h"
#include "OsLayer/Files/Files.h"
#include "Platform/Environment.h"

using namespace OrvelleLib;
using namespace Win32;
using Base::SmartPtr;
using Base::String;
using orvtest::ExpectThrows;
namespace stdfs = std::filesystem;

namespace {

// Runs the local file system against a real folder that stands for the C: drive. Tests act through
// m_fs with Windows paths and check the result through Native paths, so the disk is seen without
// the code under test. Much of it follows a file from creation through writing, closing and
// renaming to deletion. On that path the file system remembers what it made itself, and this
// decides whether a deletion is final or goes to the Trash. GetLastError belongs to the latest
// call, so tests read it before making another one.
class LocalFs : public orvtest::LocalDriveTest {
protected:
    // Opens for writing with shared reading unless told otherwise. Failure shows as
    // INVALID_HANDLE_VALUE, not as null, and the caller has to close the handle.
    void* Create(const char16_t* path, DWORD disposition, DWORD access = GENERIC_WRITE) {
        return m_fs->CreateFile_(path, access, FILE_SHARE_READ, disposition, FILE_ATTRIBUTE_NORMAL);
    }
    void Write(void* h, const std::string& bytes) {
        // An assertion that fails in this helper leaves the helper alone; the calling test goes on
        // with its next line.
        DWORD written = 0;
        ASSERT_EQ(m_fs->WriteFile_(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written), 1);
        ASSERT_EQ(written, bytes.size());
    }
    // Reads in pieces of up to 256 bytes until a read fails or gives nothing. A failed read
    // therefore looks like the end of the file, and callers compare the content. The handle stays
    // open.
    std::string ReadAll(void* h) {
        std::string out;
        char buf[256];
        DWORD n = 0;
        while (m_fs->ReadFile_(h, buf, sizeof buf, &n) && n > 0) out.append(buf, n);
        return out;
    }
    // Sorts the names, so no test depends on the order of a listing. A null list gives an empty
    // vector too, so a test that must tell null from empty has to check the list itself.
    static std::vector<std::u16string> Names(const SmartPtr<Base::List<SmartPtr<CFileInfo>>>& list) {
        std::vector<std::u16string> names;
        for (int i = 0; list && i < list->get_Count(); ++i)
            names.emplace_back(list->get_Item(i)->Name.View());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool Has(const std::vector<std::u16string>& v, const std::u16string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

// ---- Created files and DeleteIncompleteFiles ------------------------------------------------

// What this instance made itself goes for good; everything else, also a
// user's file or folder that only looks like a temporary copy, goes to the
// Trash.
TEST_F(LocalFs, OwnPartialCopiesAreDeletedForGoodLookAlikesTrashed) {
    // These three entries are written straight to disk. The file system did not make them, so
    // their names alone must not make them its own.
    hvtest::WriteFile(Native("kept.txt"), "to the Trash");
    hvtest::WriteFile(Native(".~hv0123456789abcdef.part"), "the user's");
    stdfs::create_directories(Native(".~hvfedcba9876543210.part/inner"));
    hvtest::WriteFile(Native(".~hvfedcba9876543210.part/inner/notes.txt"), "the user's too");
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\kept.txt"), 1);
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\.~hv0123456789abcdef.part"), 1);
    EXPECT_EQ(m_fs->DeleteFolder(u"C:\\.~hvfedcba9876543210.part"), 1);
    // A file created and still open, one created under a temporary copy
    // name and closed, and a temporary folder this instance made: its own.
    void* open = Create(u"C:\\open.bin", CREATE_ALWAYS);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    // The file is deleted while its handle is open, and the handle must still close successfully
    // afterwards.
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\open.bin"), 1);
    EXPECT_EQ(m_fs->CloseFile(open), 1);
    void* temporary = Create(u"C:\\.~hv1111111111111111.part", CREATE_NEW);
    ASSERT_NE(temporary, INVALID_HANDLE_VALUE);
    Write(temporary, "half a copy");
    EXPECT_EQ(m_fs->CloseFile(temporary), 1);
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\.~hv1111111111111111.part"), 1);
    ASSERT_EQ(m_fs->CreateFolder(u"C:\\.~hv2222222222222222.part"), 1);
    // The file inside is written past the file system. It goes for good along with the folder,
    // because the folder is what counts as its own.
    hvtest::WriteFile(Native(".~hv2222222222222222.part/x"), "x");
    EXPECT_EQ(m_fs->DeleteFolder(u"C:\\.~hv2222222222222222.part"), 1);
    for (const char* name : {"kept.txt", ".~hv0123456789abcdef.part", ".~hvfedcba9876543210.part", "open.bin",
                             ".~hv1111111111111111.part", ".~hv2222222222222222.part"})
        EXPECT_FALSE(stdfs::exists(Native(name))) << name;
    // Six entries were deleted and three may be in the Trash. Sorting gives a fixed order, with
    // the dot names before "kept.txt".
    std::vector<std::string> trashed = Trashed();
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(trashed, (std::vector<std::string>{".~hv0123456789abcdef.part", ".~hvfedcba9876543210.part", "kept.txt"}));
}

// An own file stops being its own once it is finished under a real name,
// and an own name does not make another file at that path its own.
TEST_F(LocalFs, OwnFilesAreKnownByIdentityUntilFinished) {
    const struct {
        const char* name;
        bool renamed;       // renamed to "done.txt" before the delete
        bool replacedByUser;  // the user put a file of their own in its place
        bool trashed;
    } cases[] = {
        {"plain.txt", false, false, true},                  // closed under a real name: the user's
        {".~hv3333333333333333.part", true, false, true},   // renamed: finished
        {".~hv4444444444444444.part", false, true, true},   // the path now holds the user's file
        {".~hv5555555555555555.part", false, false, false}, // still an unfinished copy
    };
    // Each case creates, writes and closes a file, then may rename or replace it, and finally
    // deletes it. Whether the Trash grows shows whom the file was taken to belong to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Widens the name character by character, which is enough because the names are plain
        // ASCII.
        const std::u16string path = u"C:\\" + std::u16string(c.name, c.name + std::strlen(c.name));
        void* h = Create(path.c_str(), CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Write(h, "copy");
        ASSERT_EQ(m_fs->CloseFile(h), 1);
        std::u16string deleted = path;
        if (c.renamed) {
            ASSERT_EQ(m_fs->RenameFile(path.c_str(), u"C:\\done.txt"), 1);
            deleted = u"C:\\done.txt";
        }
        if (c.replacedByUser) {
            // Removing and rewriting the file directly on disk leaves the path and name unchanged
            // but puts another file there, which the file system is not told about.
            stdfs::remove(Native(c.name));
            hvtest::WriteFile(Native(c.name), "the user's");
        }
        // The Trash keeps the entries of earlier cases, so the growth is checked and not the
        // total.
        const size_t before = Trashed().size();
        EXPECT_EQ(m_fs->DeleteFile_(deleted.c_str()), 1);
        EXPECT_EQ(Trashed().size(), before + (c.trashed ? 1 : 0));
    }
}

// A rename of an own unfinished copy takes it along when the copy is named
// exactly as it was made, wherever it goes (also into a folder named in
// another case); under a real name it is finished, and named in another case
// it is not taken for the own one.
TEST_F(LocalFs, RenamesFollowOwnCopiesByTheirExactName) {
    // The folder is "Sub" on disk while the targets below say "sub" and "SUB", so the renames
    // depend on finding the folder above without case.
    stdfs::create_directories(Native("Sub"));
    const struct {
        const char16_t* made;     // created (CREATE_NEW), written and closed
        const char16_t* from;     // the rename's source
        const char16_t* to;       // its target
        const char* native;       // the target on disk
        // Follows from the two names: it is false where the source was named exactly as made and
        // the target is again a temporary name, and true otherwise.
        bool trashed;             // deleted afterwards: to the Trash (the user's), or for good (own)
    } cases[] = {
        {u"C:\\.~hv6666666666666666.part", u"C:\\.~hv6666666666666666.part", u"C:\\.~hv7777777777777777.part",
         ".~hv7777777777777777.part", false},  // still an unfinished copy
        {u"C:\\.~hv8888888888888888.part", u"C:\\.~hv8888888888888888.part", u"C:\\sub\\.~hv9999999999999999.part",
         "Sub/.~hv9999999999999999.part", false},  // into a folder named in another case
        {u"C:\\.~hvaaaaaaaaaaaaaaaa.part", u"C:\\.~hvaaaaaaaaaaaaaaaa.part", u"C:\\SUB\\real.txt", "Sub/real.txt",
         true},  // finished under a real name
        {u"C:\\.~hvbbbbbbbbbbbbbbbb.part", u"C:\\.~HVBBBBBBBBBBBBBBBB.PART", u"C:\\.~hvcccccccccccccccc.part",
         ".~hvcccccccccccccccc.part", true},  // the source named in another case: not the own copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        void* h = Create(c.made, CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Write(h, "copy");
        ASSERT_EQ(m_fs->CloseFile(h), 1);
        ASSERT_EQ(m_fs->RenameFile(c.from, c.to), 1);
        // Shows that the file really arrived, so that its absence after the delete means it was
        // removed.
        ASSERT_TRUE(stdfs::exists(Native(c.native)));
        const size_t before = Trashed().size();
        // Deletes by the spelling used in the rename. For "C:\sub\..." the own copy must be
        // recognised although the folder is "Sub" on disk.
        EXPECT_EQ(m_fs->DeleteFile_(c.to), 1);
        EXPECT_FALSE(stdfs::exists(Native(c.native)));
        EXPECT_EQ(Trashed().size(), before + (c.trashed ? 1 : 0));
    }
    // A failed rename leaves the copy its own under its name.
    void* h = Create(u"C:\\.~hvdddddddddddddddd.part", CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(m_fs->CloseFile(h), 1);
    // The target's folder is missing, so the rename fails with the path code. The record of the
    // copy must still carry the old name, or the delete below would send it to the Trash.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\.~hvdddddddddddddddd.part", u"C:\\nodir\\x.txt"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_PATH_NOT_FOUND);
    const size_t before = Trashed().size();
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\.~hvdddddddddddddddd.part"), 1);
    EXPECT_EQ(Trashed().size(), before);
}

TEST_F(LocalFs, NewFilesAndFoldersArePrivateAndOverwrittenFilesKeepTheirMode) {
    // Masks off the file type and leaves the permission bits. It uses EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto modeOf = [&](const char* rel) {
        struct stat st {};
        EXPECT_EQ(::stat(Native(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    };
    // "home" does not exist yet, so one call makes two folders, and the parent made on the way
    // must be as private as the folder asked for.
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\home\\.ssh"), 1);
    EXPECT_EQ(modeOf("home"), 0700u);
    EXPECT_EQ(modeOf("home/.ssh"), 0700u);
    void* key = Create(u"C:\\home\\.ssh\\id_ed25519", CREATE_ALWAYS);
    ASSERT_NE(key, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->CloseFile(key), 1);
    EXPECT_EQ(modeOf("home/.ssh/id_ed25519"), 0600u);
    hvtest::WriteFile(Native("shared.txt"), "old");
    ::chmod(Native("shared.txt").c_str(), 0644);
    // CREATE_ALWAYS on an existing file keeps its 0644. A rule that put 0600 on whatever is opened
    // this way would take away the access others had.
    void* shared = Create(u"C:\\shared.txt", CREATE_ALWAYS);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->CloseFile(shared), 1);
    EXPECT_EQ(modeOf("shared.txt"), 0644u);
}

// Sets up three states side by side: created and closed, created and still open, and an existing
// file opened for reading. The walk may touch the second one alone.
TEST_F(LocalFs, CreatedFileTrio) {
    hvtest::WriteFile(Native("existing.txt"), "old");

    void* closed = Create(u"C:\\closed.txt", CREATE_ALWAYS);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->GetLastError(), 0u);
    Write(closed, "complete");
    EXPECT_EQ(m_fs->CloseFile(closed), 1);

    void* open = Create(u"C:\\open.txt", CREATE_ALWAYS);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    Write(open, "half");

    void* existing = Create(u"C:\\existing.txt", OPEN_EXISTING, GENERIC_READ);
    ASSERT_NE(existing, INVALID_HANDLE_VALUE);
    // The one entry is open.txt. closed.txt left the tracker when it was closed, and a file opened
    // with OPEN_EXISTING does not enter it.
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 1);

    EXPECT_EQ(m_fs->DeleteIncompleteFiles(), 1);

    EXPECT_EQ(hvtest::ReadFile(Native("closed.txt")), "complete");
    EXPECT_FALSE(stdfs::exists(Native("open.txt")));
    // A partial file is deleted for good, not kept in the Trash.
    EXPECT_TRUE(Trashed().empty());
    // The open handle was closed by the walk.
    DWORD n = 0;
    char c;
    // The handle was opened for writing, so a failed read alone would not show that it is closed.
    // The code ERROR_INVALID_HANDLE does.
    EXPECT_EQ(m_fs->ReadFile_(open, &c, 1, &n), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_INVALID_HANDLE);

    // The file opened with OPEN_EXISTING stays, and stays open.
    EXPECT_TRUE(stdfs::exists(Native("existing.txt")));
    EXPECT_EQ(ReadAll(existing), "old");
    EXPECT_EQ(m_fs->CloseFile(existing), 1);

    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);
    // Tracking has to be on again after the walk, so that files created later are noted as well.
    EXPECT_EQ(m_fs->get_TrackingEnabled(), 1);
    // A second walk finds nothing to do.
    EXPECT_EQ(m_fs->DeleteIncompleteFiles(), 1);
    EXPECT_TRUE(Trashed().empty());
    EXPECT_EQ(hvtest::ReadFile(Native("closed.txt")), "complete");
}

// When the link is given up, the temporary copies this instance made and
// never renamed go too (for good); a user's look-alike stays.
TEST_F(LocalFs, DeleteIncompleteFilesRemovesOwnTemporaryCopies) {
    // Written past the file system, so it has a temporary name without being an own copy.
    hvtest::WriteFile(Native(".~hv0123456789abcdef.part"), "the user's");
    void* h = Create(u"C:\\.~hv8888888888888888.part", CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Write(h, "closed, never renamed");
    ASSERT_EQ(m_fs->CloseFile(h), 1);
    // The trailing backslash must not keep the folder from being remembered as its own; the walk
    // below has to remove it with its content.
    ASSERT_EQ(m_fs->CreateFolder(u"C:\\.~hv9999999999999999.part\\"), 1);
    hvtest::WriteFile(Native(".~hv9999999999999999.part/inside.txt"), "x");
    void* finished = Create(u"C:\\.~hvaaaaaaaaaaaaaaaa.part", CREATE_NEW);
    ASSERT_NE(finished, INVALID_HANDLE_VALUE);
    ASSERT_EQ(m_fs->CloseFile(finished), 1);
    // The rename to a real name finishes the copy, which takes it out of reach of the walk.
    ASSERT_EQ(m_fs->RenameFile(u"C:\\.~hvaaaaaaaaaaaaaaaa.part", u"C:\\finished.txt"), 1);

    // Nothing is open at this point, so what the walk removes comes from the remembered temporary
    // copies and not from open handles.
    EXPECT_EQ(m_fs->DeleteIncompleteFiles(), 1);
    EXPECT_FALSE(stdfs::exists(Native(".~hv8888888888888888.part")));
    EXPECT_FALSE(stdfs::exists(Native(".~hv9999999999999999.part")));
    EXPECT_EQ(hvtest::ReadFile(Native(".~hv0123456789abcdef.part")), "the user's");
    EXPECT_TRUE(stdfs::exists(Native("finished.txt")));
    EXPECT_TRUE(Trashed().empty());
}

// A file is tracked when the disposition means that the caller writes it from the start.
// OPEN_ALWAYS may open a file that was there before, so it is not tracked, and deleting it as
// incomplete could cost the user's data.
TEST_F(LocalFs, TrackingFollowsTheDisposition) {
    struct Case {
        DWORD disposition;
        bool tracked;
    };
    const Case cases[] = {{CREATE_ALWAYS, true}, {CREATE_NEW, true}, {OPEN_ALWAYS, false},
                          {TRUNCATE_EXISTING, false}, {OPEN_EXISTING, false}};
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(i++) + ".txt";
        hvtest::WriteFile(Native(name), "x");
        // The file is written first because TRUNCATE_EXISTING and OPEN_EXISTING need one, but
        // CREATE_NEW fails if it exists, so it is removed again for that case.
        if (c.disposition == CREATE_NEW) stdfs::remove(Native(name));
        std::u16string path = u"C:\\" + std::u16string(name.begin(), name.end());
        void* h = Create(path.c_str(), c.disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        // GetPath gives a null String for a handle that is not tracked. For a tracked one it gives
        // the path as the caller wrote it.
        EXPECT_EQ(!m_fs->get_Tracker()->GetPath(h).IsNull(), c.tracked) << name;
        if (c.tracked) {
            EXPECT_EQ(m_fs->get_Tracker()->GetPath(h), String(std::u16string_view(path)));
        }
        EXPECT_EQ(m_fs->CloseFile(h), 1);
    }
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);
}

TEST_F(LocalFs, FailedCloseOfATrackedHandleStillDropsTheEntry) {
    void* h = Create(u"C:\\t.txt", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(m_fs->get_Tracker()->get_Count(), 1);
    ASSERT_EQ(Os::Fs::CloseHandle(h), TRUE_);  // closed behind the file system's back
    // The close fails because the handle is already gone, yet the entry must be dropped all the
    // same.
    EXPECT_EQ(m_fs->CloseFile(h), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);
    // With no entry left, the walk has no reason to touch t.txt, and the file stays.
    m_fs->DeleteIncompleteFiles();
    EXPECT_TRUE(stdfs::exists(Native("t.txt")));
}

TEST_F(LocalFs, TrackerRefusesNullFileSystem) {
    ExpectThrows<Base::ArgumentNullException>([] { SmartPtr<CCreatedFileTracker> t = new CCreatedFileTracker(nullptr); },
                                              u"Argument fs is NULL");
}

// A file whose CloseFile succeeded is never deleted by a concurrent walk, and
// one the walk closed (its CloseFile then fails) is gone.
TEST_F(LocalFs, ConcurrentCloseAndWalkNeverDeleteACompletedFile) {
    constexpr int kThreads = 6;
    constexpr int kFilesPerThread = 25;
    // Each thread writes its own slots, so no lock is needed. The value -1 means that the close
    // was not reached, which is different from a close that failed with 0.
    std::vector<std::vector<int>> closeResults(kThreads, std::vector<int>(kFilesPerThread, -1));
    // The walker starts once all six threads are running, which gives the walks a real chance to
    // overlap with creating and closing.
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < kFilesPerThread; ++i) {
                // The thread's letter and the number make the names unique, from wa_0.bin to
                // wf_24.bin, so no thread opens another one's file.
                std::u16string path = u"C:\\w" + std::u16string(1, u'a' + t) + u"_" +
                                      std::u16string(String::Format(u"%d", i).View()) + u".bin";
                void* h = m_fs->CreateFile_(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
                // The slot stays -1 when the creation fails, and the check after the threads have
                // ended reports it.
                if (h == INVALID_HANDLE_VALUE) continue;
                DWORD w = 0;
                // The result is ignored because the walk may close the handle between creation and
                // write. The result of CloseFile decides what must be on disk.
                m_fs->WriteFile_(h, "data", 4, &w);
                closeResults[t][i] = m_fs->CloseFile(h);
            }
        });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    std::thread walker([&] {
        while (!stop.load()) m_fs->DeleteIncompleteFiles();
    });
    // The writers are joined before the walker is told to stop, so walks go on until the last file
    // is closed.
    for (auto& th : threads) th.join();
    stop = true;
    walker.join();
    // One more walk without any competition: files whose close succeeded must survive this one as
    // well.
    m_fs->DeleteIncompleteFiles();

    int kept = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFilesPerThread; ++i) {
            std::string name = "w" + std::string(1, static_cast<char>('a' + t)) + "_" + std::to_string(i) + ".bin";
            ASSERT_NE(closeResults[t][i], -1) << name;
            // There are just two allowed outcomes: a successful close with the file present, or a
            // failed close with the file gone. A file kept after a failed close would pass for a
            // complete one.
            if (closeResults[t][i] == 1) {
                EXPECT_TRUE(stdfs::exists(Native(name))) << name << " was completed and deleted";
                ++kept;
            } else {
                EXPECT_FALSE(stdfs::exists(Native(name))) << name << " was cut off and kept";
            }
        }
    }
    // How many the walk cut off depends on the scheduling; a file closed
    // before any walk is always kept.
    (void)kept;
    // The same rule without threads, so that one completed file is checked whatever the scheduling
    // above did.
    void* h = m_fs->CreateFile_(u"C:\\closed-first.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->CloseFile(h), 1);
    m_fs->DeleteIncompleteFiles();
    EXPECT_TRUE(stdfs::exists(Native("closed-first.bin")));
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);
    EXPECT_EQ(m_fs->get_TrackingEnabled(), 1);
}

// ---- Errors ---------------------------------------------------------------------------

TEST_F(LocalFs, FailureCodes) {
    stdfs::create_directories(Native("dir"));
    hvtest::WriteFile(Native("ro.txt"), "r");
    ::chmod(Native("ro.txt").c_str(), 0444);

    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND, and a missing folder above
    // the file gives ERROR_PATH_NOT_FOUND. Callers can tell the two apart.
    EXPECT_EQ(Create(u"C:\\missing.txt", OPEN_EXISTING, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Create(u"C:\\nodir\\x.txt", CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\dir"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Create(u"C:\\ro.txt", OPEN_EXISTING, GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ACCESS_DENIED);
    // None of the failed calls may leave an entry, above all not the failed CREATE_ALWAYS, whose
    // disposition would be tracked on success.
    EXPECT_EQ(m_fs->get_Tracker()->get_Count(), 0);

    // A success clears the code.
    void* h = Create(u"C:\\new.txt", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->GetLastError(), 0u);
    EXPECT_EQ(m_fs->CloseFile(h), 1);

    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\missing.txt"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_fs->RenameFile(u"C:\\missing.txt", u"C:\\other.txt"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_fs->GetFileAttributes_(u"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    // The handle is made up. It must be refused with a code before the null buffer or the null
    // count matters.
    EXPECT_EQ(m_fs->ReadFile_(reinterpret_cast<void*>(0x1234), nullptr, 0, nullptr), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_INVALID_HANDLE);
    ::chmod(Native("ro.txt").c_str(), 0644);
}

TEST_F(LocalFs, CreateFolderMakesParentsOnce) {
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\a\\b\\c"), 1);
    // Making the two parents on the way must not leave an error code behind once the whole call
    // has succeeded.
    EXPECT_EQ(m_fs->GetLastError(), 0u);
    EXPECT_TRUE(stdfs::is_directory(Native("a/b/c")));
    EXPECT_EQ(m_fs->FolderExists(u"C:\\a\\b"), 1);
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\a\\b\\c"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ALREADY_EXISTS);
}

// ---- Times, names and paths -----------------------------------------------------------------

TEST_F(LocalFs, FileTimeRoundTripKeeps100ns) {
    void* h = Create(u"C:\\t.bin", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2021-06-01 12:34:56.7654321 UTC and an access time one tick later.
    const uint64_t write = (1622550896ull + 11644473600ull) * 10000000ull + 7654321ull;
    FILETIME w = Os::Fs::U64ToFileTime(write);
    FILETIME a = Os::Fs::U64ToFileTime(write + 1);
    // The null creation time leaves that value alone. The times are set before the close, and the
    // close must not replace them with the current time.
    EXPECT_EQ(m_fs->SetFileTime_(h, nullptr, &a, &w), 1);
    EXPECT_EQ(m_fs->CloseFile(h), 1);
    SmartPtr<CFileInfo> info = m_fs->GetFileInfo(u"C:\\t.bin");
    ASSERT_TRUE(info);
    EXPECT_EQ(Os::Fs::FileTimeToU64(info->LastWriteTime), write);
    // One tick more than the write time, so a loss of precision or a swap of the two times would
    // show.
    EXPECT_EQ(Os::Fs::FileTimeToU64(info->LastAccessTime), write + 1);
    EXPECT_NE(Os::Fs::FileTimeToU64(info->CreationTime), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(Native("t.bin").c_str(), &st), 0);
    // 7654321 ticks of 100 ns are 765432100 ns, so the full fraction reached the disk and was not
    // rounded to micro- or milliseconds.
    EXPECT_EQ(st.st_mtim.tv_nsec, 765432100);
}

TEST_F(LocalFs, UnusualLinuxNamesListOpenAndRoundTrip) {
    const std::string colon = "a:b.txt";
    const std::string notUtf8 = std::string("x\xff\xfe") + ".bin";
    hvtest::WriteFile(Native(colon), "colon");
    hvtest::WriteFile(Native(notUtf8), "bytes");
    // A colon cannot stand in a Windows file name, so it is shown as 0xF000 plus its code 0x3A.
    // The escape takes exactly four digits, so the "b" after it belongs to the name.
    const std::u16string colonName = u"a\uF03Ab.txt";
    // A byte that is not valid UTF-8 is shown as 0xDC80 plus its value: FF gives DD7F and FE gives
    // DD7E. These are lone low surrogates, which valid text does not contain, so they can be
    // turned back into the same bytes.
    const std::u16string bytesName = std::u16string{u'x', char16_t(0xDD7F), char16_t(0xDD7E)} + u".bin";

    SmartPtr<Base::List<SmartPtr<CFileInfo>>> files = m_fs->GetFiles(u"C:\\");
    std::vector<std::u16string> names = Names(files);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(Has(names, colonName));
    EXPECT_TRUE(Has(names, bytesName));

    struct Case {
        std::u16string name;
        std::string native;
        std::string content;
    };
    for (const Case& c : {Case{colonName, colon, "colon"}, Case{bytesName, notUtf8, "bytes"}}) {
        String path = m_fs->CombinePath(u"C:\\", String(std::u16string_view(c.name)));
        void* h = Create(path, OPEN_EXISTING, GENERIC_READ);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << m_fs->GetLastError();
        EXPECT_EQ(ReadAll(h), c.content);
        EXPECT_EQ(m_fs->CloseFile(h), 1);
        SmartPtr<CFileInfo> info = m_fs->GetFileInfo(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(std::u16string(info->Name.View()), c.name);
        // Renamed away and back through the Windows form: the same Linux name.
        EXPECT_EQ(m_fs->RenameFile(path, u"C:\\plain"), 1);
        EXPECT_FALSE(stdfs::exists(Native(c.native)));
        EXPECT_EQ(m_fs->RenameFile(u"C:\\plain", path), 1);
        EXPECT_EQ(hvtest::ReadFile(Native(c.native)), c.content);
    }

    // A name made through the file system gets the Linux character back.
    void* h = Create(u"C:\\q\uF03Fz", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->CloseFile(h), 1);
    EXPECT_TRUE(stdfs::exists(Native("q?z")));
}

TEST_F(LocalFs, DotDotNeverLeavesTheDriveRoot) {
    // Each ".." at the root stays at the root, so the path means C:\escape.txt. The checks below
    // look for the file inside the drive and in the folders above it.
    void* h = Create(u"C:\\..\\..\\..\\escape.txt", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Write(h, "in");
    EXPECT_EQ(m_fs->CloseFile(h), 1);
    EXPECT_EQ(hvtest::ReadFile(Native("escape.txt")), "in");
    EXPECT_FALSE(stdfs::exists(m_temp.path() / "escape.txt"));
    EXPECT_FALSE(stdfs::exists(m_temp.path().parent_path() / "escape.txt"));

    SmartPtr<Base::List<SmartPtr<CFileInfo>>> up = m_fs->GetFiles(u"C:\\..");
    EXPECT_EQ(Names(up), std::vector<std::u16string>{u"escape.txt"});
    // "sub" does not exist, so the dots are resolved in the path itself and not by walking the
    // disk: "sub\.." cancels out, the next ".." stays at the root, and "top" remains.
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\sub\\..\\..\\top"), 1);
    EXPECT_TRUE(stdfs::is_directory(Native("top")));
    EXPECT_FALSE(stdfs::exists(m_temp.path() / "top"));
}

TEST_F(LocalFs, GetFileInfoNamesTheRecordByThePath) {
    hvtest::WriteFile(Native("readme.txt"), "12345");
    SmartPtr<CFileInfo> info = m_fs->GetFileInfo(u"C:\\README.TXT");  // found without case
    ASSERT_TRUE(info);
    // The name comes from the path as typed, although the file is "readme.txt" on disk.
    EXPECT_EQ(info->Name, String(u"README.TXT"));
    EXPECT_EQ(info->Size, 5u);
    // Looks at two attribute bits and leaves the others open: 0x20 must be set and 0x10 clear.
    EXPECT_EQ(info->Attributes & 0x30u, 0x20u);
    EXPECT_EQ(m_fs->GetLastError(), 0u);

    // A path that ends in a backslash, like the root after it, has no file name at its end, so the
    // result is null even though readme.txt exists.
    EXPECT_FALSE(m_fs->GetFileInfo(u"C:\\readme.txt\\"));
    EXPECT_FALSE(m_fs->GetFileInfo(u"C:\\"));
    EXPECT_FALSE(m_fs->GetFileInfo(u"C:\\nothing"));
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    ExpectThrows<Base::ArgumentNullException>([&] { m_fs->GetFileInfo(nullptr); }, u"Argument FileFullPath is NULL");
}

// ---- Listings ------------------------------------------------------------------------

TEST_F(LocalFs, ListingsSplitFilesAndFoldersAndKeepDotNames) {
    hvtest::WriteFile(Native(".profile"), "p");
    stdfs::create_directories(Native(".git"));
    hvtest::WriteFile(Native("a.txt"), "a");
    stdfs::create_directories(Native("docs"));

    std::vector<std::u16string> files = Names(m_fs->GetFiles(u"C:\\"));
    std::vector<std::u16string> folders = Names(m_fs->GetSubFolders(u"C:\\"));
    // The exact comparison also shows that "." and ".." are left out while real names starting
    // with a dot are kept.
    EXPECT_EQ(files, (std::vector<std::u16string>{u".profile", u"a.txt"}));
    EXPECT_EQ(folders, (std::vector<std::u16string>{u".git", u"docs"}));
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> f = m_fs->GetFiles(u"C:\\");
    for (int i = 0; i < f->get_Count(); ++i) {
        if (f->get_Item(i)->Name == String(u".profile")) {
            // A leading dot makes the entry hidden in its attributes but does not drop it from the
            // listing, so a copy of the folder can still include it.
            EXPECT_NE(f->get_Item(i)->Attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
        }
    }
}

TEST_F(LocalFs, EmptyDriveRootListsEmpty) {
    for (bool folders : {false, true}) {
        SmartPtr<Base::List<SmartPtr<CFileInfo>>> list =
            folders ? m_fs->GetSubFolders(u"C:\\") : m_fs->GetFiles(u"C:\\");
        // Null is kept for failures. An empty root must give a list with 0 entries and no error
        // code.
        ASSERT_TRUE(list) << "null listing of an empty root";
        EXPECT_EQ(list->get_Count(), 0);
        EXPECT_EQ(m_fs->GetLastError(), 0u);
    }
    // "c:" with neither backslash nor capital letter means the root of the drive as well.
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> bare = m_fs->GetFiles(u"c:");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->get_Count(), 0);
}

TEST_F(LocalFs, ListingsOfWhatIsNotAFolderAreNull) {
    hvtest::WriteFile(Native("f.txt"), "f");
    EXPECT_FALSE(m_fs->GetFiles(u"C:\\f.txt"));
    // A path that leads to a file has its own code, different from a missing one. For an unknown
    // drive and a null path the tests ask just for some code other than 0.
    EXPECT_EQ(m_fs->GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(m_fs->GetSubFolders(u"C:\\missing"));
    EXPECT_EQ(m_fs->GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(m_fs->GetFiles(u"Q:\\"));
    EXPECT_NE(m_fs->GetLastError(), 0u);
    EXPECT_FALSE(m_fs->GetFiles(nullptr));
    EXPECT_NE(m_fs->GetLastError(), 0u);
}

// FIFOs and sockets are listed among the files, marked as devices, so that
// a copy can say it leaves them out; they cannot be opened.
TEST_F(LocalFs, SpecialFilesAreListedAsDevices) {
    ASSERT_EQ(::mkfifo(Native("pipe").c_str(), 0600), 0);
    hvtest::WriteFile(Native("real.txt"), "r");
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> files = m_fs->GetFiles(u"C:\\");
    ASSERT_TRUE(files);
    EXPECT_EQ(Names(files), (std::vector<std::u16string>{u"pipe", u"real.txt"}));
    for (int i = 0; i < files->get_Count(); ++i) {
        const SmartPtr<CFileInfo>& f = files->get_Item(i);
        // Compares both ways: the pipe must carry the device mark, and real.txt must not.
        EXPECT_EQ((f->Attributes & FILE_ATTRIBUTE_DEVICE) != 0, f->Name == String(u"pipe")) << i;
        if (f->Attributes & FILE_ATTRIBUTE_DEVICE) {
            EXPECT_EQ(f->Size, 0u);
        }
    }
    EXPECT_TRUE(Names(m_fs->GetSubFolders(u"C:\\")).empty());
    // The pipe is in the listing, yet FileExists answers 0, so a listed name is not a promise that
    // the file can be opened.
    EXPECT_EQ(m_fs->FileExists(u"C:\\pipe"), 0);
    // Opening a pipe for reading normally waits until a writer appears, so the call has to refuse
    // it and return instead of hanging.
    EXPECT_EQ(Create(u"C:\\pipe", OPEN_EXISTING, GENERIC_READ), INVALID_HANDLE_VALUE);
}

// The rename of an own file onto a path held open for writing replaces the
// held file and takes its mode; without the hold, or onto another file, it
// replaces nothing.
TEST_F(LocalFs, RenameReplacesOnlyTheHeldFileAndKeepsItsMode) {
    auto modeOf = [&](const char* rel) {
        struct stat st {};
        EXPECT_EQ(::stat(Native(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    };
    // Makes what a running copy leaves before its last step: a closed file under a temporary name
    // that still counts as own.
    auto newCopy = [&](const char16_t* path, const std::string& data) {
        void* h = Create(path, CREATE_NEW);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        Write(h, data);
        EXPECT_EQ(m_fs->CloseFile(h), 1);
    };
    hvtest::WriteFile(Native("run.sh"), "old script");
    ::chmod(Native("run.sh").c_str(), 0755);
    newCopy(u"C:\\.~hv6666666666666666.part", "new script");
    // Not held: the old file stays.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\.~hv6666666666666666.part", u"C:\\run.sh"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(hvtest::ReadFile(Native("run.sh")), "old script");
    // OPEN_EXISTING with the default write access is the hold that allows the replacement.
    void* held = Create(u"C:\\run.sh", OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(hvtest::ReadFile(Native("run.sh")), "old script");  // opening it cut nothing
    // The same rename was refused a moment ago. The open handle is the one thing that has changed.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\.~hv6666666666666666.part", u"C:\\run.sh"), 1);
    EXPECT_EQ(m_fs->CloseFile(held), 1);
    EXPECT_EQ(hvtest::ReadFile(Native("run.sh")), "new script");
    // New files are made with 0600, so without taking over the mode the replaced script would no
    // longer be executable.
    EXPECT_EQ(modeOf("run.sh"), 0755u);
    EXPECT_FALSE(stdfs::exists(Native(".~hv6666666666666666.part")));
    // The old content is replaced outright and leaves no copy in the Trash.
    EXPECT_TRUE(Trashed().empty());

    // Held, but the path names another file by now: nothing is replaced.
    hvtest::WriteFile(Native("page.html"), "old page");
    held = Create(u"C:\\page.html", OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle still belongs to the removed file while the path now names a new one. A check by
    // path alone would overwrite the user's page.
    stdfs::remove(Native("page.html"));
    hvtest::WriteFile(Native("page.html"), "the user's new page");
    newCopy(u"C:\\.~hv7777777777777777.part", "copied page");
    EXPECT_EQ(m_fs->RenameFile(u"C:\\.~hv7777777777777777.part", u"C:\\page.html"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(hvtest::ReadFile(Native("page.html")), "the user's new page");
    // Held and gone meanwhile (moved to the Trash): the copy takes its place
    // with the mode the held file had.
    ::chmod(Native("page.html").c_str(), 0644);
    // The first handle belonged to the removed file, so a new one is opened on the page that is
    // there now, after its mode was set to 0644.
    EXPECT_EQ(m_fs->CloseFile(held), 1);
    held = Create(u"C:\\page.html", OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\page.html"), 1);
    // Uses the copy left from the refused rename, which must have survived it. The mode 0644 can
    // come just from the held file, as nothing is left at the path.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\.~hv7777777777777777.part", u"C:\\page.html"), 1);
    EXPECT_EQ(m_fs->CloseFile(held), 1);
    EXPECT_EQ(hvtest::ReadFile(Native("page.html")), "copied page");
    EXPECT_EQ(modeOf("page.html"), 0644u);
}

// What is created under a name takes exactly that name: a case twin of an
// existing entry is a new entry beside it.
TEST_F(LocalFs, CreatedNamesAreExact) {
    stdfs::create_directories(Native("Docs"));
    hvtest::WriteFile(Native("Docs/A.txt"), "upper");
    // "Docs" exists, but creating takes the name exactly, so "docs" is made beside it. Asking for
    // "Docs" again then fails.
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\docs"), 1);
    EXPECT_TRUE(stdfs::is_directory(Native("docs")));
    EXPECT_EQ(m_fs->CreateFolder(u"C:\\Docs"), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_ALREADY_EXISTS);
    hvtest::WriteFile(Native("Docs/new.txt"), "lower");
    // The target differs from A.txt just by case. It counts as free, and both files keep their own
    // content.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\Docs\\new.txt", u"C:\\Docs\\a.txt"), 1);
    EXPECT_EQ(hvtest::ReadFile(Native("Docs/A.txt")), "upper");
    EXPECT_EQ(hvtest::ReadFile(Native("Docs/a.txt")), "lower");
    // A rename that changes only the case of the name still renames.
    EXPECT_EQ(m_fs->RenameFile(u"C:\\docs", u"C:\\DOCS"), 1);
    EXPECT_TRUE(stdfs::is_directory(Native("DOCS")));
}

// ---- Deletion -------------------------------------------------------------------------

TEST_F(LocalFs, DeleteFileGoesToTheTrash) {
    hvtest::WriteFile(Native("gone.txt"), "g");
    EXPECT_EQ(m_fs->DeleteFile_(u"C:\\gone.txt"), 1);
    EXPECT_EQ(m_fs->GetLastError(), 0u);
    EXPECT_FALSE(stdfs::exists(Native("gone.txt")));
    EXPECT_EQ(Trashed(), std::vector<std::string>{"gone.txt"});
    // The Trash keeps a .trashinfo record beside the file, which desktops use to restore it to its
    // old place.
    EXPECT_TRUE(stdfs::exists(m_temp.path() / "xdg/Trash/info/gone.txt.trashinfo"));
}

// A Windows path of more than 260 characters below c:.
std::string LongFolder() { return std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(30, 'c'); }
// The same folder as LongFolder in Windows form: 3 + 120 + 1 + 120 + 1 + 30 = 275 characters. Each
// single name stays below the usual Linux limit of 255 bytes, so just the whole path is long.
std::u16string LongFolderW() {
    return u"C:\\" + std::u16string(120, u'a') + u"\\" + std::u16string(120, u'b') + u"\\" + std::u16string(30, u'c');
}

TEST_F(LocalFs, LongPathsSkipTheTrashAndDeleteForGood) {
    stdfs::create_directories(Native(LongFolder()));
    hvtest::WriteFile(Native(LongFolder() + "/f.txt"), "x");
    std::u16string file = LongFolderW() + u"\\f.txt";
    ASSERT_GT(file.size(), 260u);
    // The Trash refuses the path and leaves the file in place, so DeleteFile_ still has something
    // to delete and must do it without the Trash.
    EXPECT_EQ(m_fs->DeleteToRecycleBin(file.c_str()), 0);
    EXPECT_EQ(m_fs->DeleteFile_(file.c_str()), 1);
    EXPECT_FALSE(stdfs::exists(Native(LongFolder() + "/f.txt")));
    EXPECT_TRUE(Trashed().empty());
}

TEST_F(LocalFs, SymlinkedFolderReportsReparseAndIsNotEntered) {
    // outside/keep.txt is reached only through links inside c:.
    stdfs::create_directories(m_temp.path() / "outside");
    hvtest::WriteFile(m_temp.path() / "outside/keep.txt", "keep");
    // The link leads out of the drive. Whatever is deleted below, keep.txt behind it must still be
    // there.
    stdfs::create_directory_symlink(m_temp.path() / "outside", Native("link"));

    SmartPtr<Base::List<SmartPtr<CFileInfo>>> folders = m_fs->GetSubFolders(u"C:\\");
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->get_Count(), 1);
    EXPECT_EQ(folders->get_Item(0)->Name, String(u"link"));
    // Both bits of 0x410 must be set, in the listing and in the direct query alike, so that a
    // caller can recognise the link before entering it.
    EXPECT_EQ(folders->get_Item(0)->Attributes & 0x410u, 0x410u);
    EXPECT_EQ(m_fs->GetFileAttributes_(u"C:\\link") & 0x410u, 0x410u);

    // Through the Trash: the link goes, the target stays.
    EXPECT_EQ(m_fs->DeleteFolder(u"C:\\link"), 1);
    // symlink_status looks at the link itself. Following it would also report a leftover link with
    // a missing target as gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Native("link"))));
    EXPECT_EQ(hvtest::ReadFile(m_temp.path() / "outside/keep.txt"), "keep");

    // For good (a path too long for the Trash): a tree holding a link, and a
    // link given as the folder itself.
    stdfs::create_directories(Native(LongFolder() + "/inner"));
    // One link lies inside a tree that is deleted and the other is itself the path given, so both
    // ways into the target are tried.
    stdfs::create_directory_symlink(m_temp.path() / "outside", Native(LongFolder() + "/inner/link"));
    stdfs::create_directory_symlink(m_temp.path() / "outside", Native(LongFolder() + "/top"));
    std::u16string top = LongFolderW() + u"\\top";
    EXPECT_EQ(m_fs->DeleteFolder(top.c_str()), 1);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Native(LongFolder() + "/top"))));
    EXPECT_EQ(hvtest::ReadFile(m_temp.path() / "outside/keep.txt"), "keep");
    std::u16string inner = LongFolderW() + u"\\inner";
    EXPECT_EQ(m_fs->DeleteFolder(inner.c_str()), 1);
    EXPECT_FALSE(stdfs::exists(Native(LongFolder() + "/inner")));
    EXPECT_EQ(hvtest::ReadFile(m_temp.path() / "outside/keep.txt"), "keep");
    // Deleting "top" and "inner" must stop at those two and leave the folder that held them.
    EXPECT_TRUE(stdfs::is_directory(Native(LongFolder())));
}

TEST_F(LocalFs, DeleteFolderWithContents) {
    stdfs::create_directories(Native("tree/a/b"));
    hvtest::WriteFile(Native("tree/a/b/f.txt"), "f");
    EXPECT_EQ(m_fs->DeleteFolder(u"C:\\tree"), 1);
    EXPECT_FALSE(stdfs::exists(Native("tree")));
    // The tree is one entry in the Trash and keeps its structure inside, so it can be put back as
    // a whole.
    EXPECT_EQ(Trashed(), std::vector<std::string>{"tree"});
    EXPECT_EQ(hvtest::ReadFile(TrashFiles() / "tree/a/b/f.txt"), "f");
    EXPECT_EQ(m_fs->DeleteFolder(u"C:\\tree"), 0);
    EXPECT_NE(m_fs->GetLastError(), 0u);
}

// ---- Drives, volumes and the environment ------------------------------------------------

TEST_F(LocalFs, DrivesInLetterOrder) {
    stdfs::create_directories(m_temp.path() / "d");
    stdfs::create_directories(m_temp.path() / "e");
    // The drives are given as E, C, D, so a sorted result cannot come from the order of the map.
    auto map = std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{
        {u'E', (m_temp.path() / "e").string(), DRIVE_REMOVABLE},
        {u'C', m_root, DRIVE_FIXED},
        {u'D', (m_temp.path() / "d").string(), DRIVE_CDROM},
    });
    SmartPtr<CLocalFileSystem> fs = new CLocalFileSystem(map);
    SmartPtr<Base::List<String>> roots = fs->GetDriveRoots();
    ASSERT_TRUE(roots);
    // The CD-ROM drive d: is missing from the roots but present in GetDrives, which is why the
    // counts are 2 and 3.
    ASSERT_EQ(roots->get_Count(), 2);
    EXPECT_EQ(roots->get_Item(0), String(u"c:"));
    EXPECT_EQ(roots->get_Item(1), String(u"e:"));
    SmartPtr<Base::List<SmartPtr<CDriveInfo>>> drives = fs->GetDrives();
    ASSERT_EQ(drives->get_Count(), 3);
    // The numbers are the Win32 drive types given in the map: DRIVE_FIXED is 3, DRIVE_CDROM is 5
    // and DRIVE_REMOVABLE is 2.
    const std::pair<const char16_t*, uint32_t> expected[] = {{u"c:", 3}, {u"d:", 5}, {u"e:", 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(drives->get_Item(i)->Name, String(expected[i].first));
        EXPECT_EQ(drives->get_Item(i)->DriveType, expected[i].second);
    }
    EXPECT_EQ(fs->GetLastError(), 0u);
}

TEST_F(LocalFs, VolumeInformation) {
    SmartPtr<CVolumeInformation> a = m_fs->GetVolumeInformation_(u"c:");
    SmartPtr<CVolumeInformation> b = m_fs->GetVolumeInformation_(u"c:\\");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Compares the total size and the name but not the free bytes, which other programs may change
    // between the two calls.
    EXPECT_EQ(a->TotalBytes, b->TotalBytes);
    EXPECT_EQ(a->Name, b->Name);
    EXPECT_GT(a->TotalBytes, 0u);
    EXPECT_LE(a->FreeBytes, a->TotalBytes);
    EXPECT_EQ(m_fs->GetLastError(), 0u);

    // A null path gives null without an error code, while an unknown drive and an empty path give
    // null with one. A caller cannot rely on the code alone to notice a failure.
    EXPECT_FALSE(m_fs->GetVolumeInformation_(nullptr));
    EXPECT_EQ(m_fs->GetLastError(), 0u);
    EXPECT_FALSE(m_fs->GetVolumeInformation_(u"q:"));
    EXPECT_NE(m_fs->GetLastError(), 0u);
    EXPECT_FALSE(m_fs->GetVolumeInformation_(u""));
    EXPECT_NE(m_fs->GetLastError(), 0u);

    // A drive whose folder cannot be reached (no medium) gives null with a code.
    auto map = std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{
        {u'C', m_root, DRIVE_FIXED}, {u'D', (m_temp.path() / "no-medium").string(), DRIVE_CDROM}});
    SmartPtr<CLocalFileSystem> fs = new CLocalFileSystem(map);
    EXPECT_FALSE(fs->GetVolumeInformation_(u"d:"));
    EXPECT_EQ(fs->GetLastError(), ERROR_NOT_READY);
    // The missing medium in d: must not affect the other drive, and the capital letter finds it
    // too.
    EXPECT_TRUE(fs->GetVolumeInformation_(u"C:"));
}

TEST_F(LocalFs, EnvironmentExpansionMachineThenUser) {
    SmartPtr<Platform::CEnvironment> machine = new Platform::CEnvironment();
    // The block is an array of "name=value" strings that ends with a null pointer. FOO refers to
    // BAR, which just the user's environment defines, so the result depends on the order of the
    // two passes.
    const char* m[] = {"COMPUTERNAME=BOX", "FOO=%BAR%x", nullptr};
    machine->LoadFromBlock(m);
    SmartPtr<Platform::CEnvironment> user = new Platform::CEnvironment();
    const char* u[] = {"BAR=home", nullptr};
    user->LoadFromBlock(u);
    m_fs->SetEnvironments(machine, user);

    // The machine pass gives "%BAR%x-%BAR%-%NONE%", and the user pass turns that into
    // "homex-home-%NONE%". The other way round %BAR% from FOO would remain. An unknown name stays
    // as written.
    EXPECT_EQ(m_fs->ExpandEnvironmentVariables(u"%FOO%-%BAR%-%NONE%"), String(u"homex-home-%NONE%"));
    EXPECT_EQ(m_fs->GetComputerName(), String(u"BOX"));
    // Asking for an unknown variable directly gives an empty string, unlike the expansion, which
    // keeps the text.
    EXPECT_EQ(m_fs->GetEnvironmentVariable(u"NONE"), String(u""));
    ExpectThrows<Base::ArgumentNullException>([&] { m_fs->ExpandEnvironmentVariables(nullptr); },
                                              u"SourceStr is NULL");
}

TEST_F(LocalFs, LocalInformationAndDefaultMapFollowsTheOverride) {
    EXPECT_EQ(m_fs->GetPathSeparator(), String(u"\\"));
    EXPECT_EQ(m_fs->GetInvalidFileNameChars(), String(u"\\/:*?\"<>|"));
    EXPECT_EQ(m_fs->GetOperatingSystemType(), OperatingSystemType::Windows);

    hvtest::WriteFile(Native("seen.txt"), "s");
    // The override has to be in place before the file system below is built without a map, because
    // that one takes the default.
    Os::Fs::ScopedDriveMapOverride map(m_drives);
    SmartPtr<CLocalFileSystem> fs = new CLocalFileSystem();
    EXPECT_EQ(fs->FileExists(u"C:\\seen.txt"), 1);
    EXPECT_EQ(fs->get_DriveMap()->Find(u'c')->root, m_root);
    // The file system that was given its map keeps that same object.
    EXPECT_EQ(m_fs->get_DriveMap(), m_drives);
}

TEST_F(LocalFs, FilePointerAndAttributes) {
    void* h = Create(u"C:\\p.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Write(h, "0123456789");
    LARGE_INTEGER d{};
    d.QuadPart = 4;
    LARGE_INTEGER pos{};
    // Moves to offset 4, so the next three bytes read are "456" and the position is 7 afterwards.
    EXPECT_EQ(m_fs->SetFilePointerEx_(h, d, &pos, FILE_BEGIN), 1);
    EXPECT_EQ(pos.QuadPart, 4);
    char buf[3] = {};
    DWORD n = 0;
    EXPECT_EQ(m_fs->ReadFile_(h, buf, 3, &n), 1);
    EXPECT_EQ(std::string(buf, n), "456");
    d.QuadPart = -100;
    // From position 7 a move by -100 would end at -93. The call must fail with its own code and
    // not stop at the start of the file.
    EXPECT_EQ(m_fs->SetFilePointerEx_(h, d, &pos, FILE_CURRENT), 0);
    EXPECT_EQ(m_fs->GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(m_fs->CloseFile(h), 1);

    EXPECT_EQ(m_fs->SetFileAttributes_(u"C:\\p.bin", FILE_ATTRIBUTE_READONLY), 1);
    EXPECT_NE(m_fs->GetFileAttributes_(u"C:\\p.bin") & FILE_ATTRIBUTE_READONLY, 0u);
    // FILE_ATTRIBUTE_NORMAL stands for no special attributes, so setting it takes the read-only
    // mark away again.
    EXPECT_EQ(m_fs->SetFileAttributes_(u"C:\\p.bin", FILE_ATTRIBUTE_NORMAL), 1);
    EXPECT_EQ(m_fs->GetFileAttributes_(u"C:\\p.bin") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(m_fs->FolderExists(u"C:\\p.bin"), 0);
    EXPECT_EQ(m_fs->FolderExists(u"C:\\"), 1);
}

}  // namespace
