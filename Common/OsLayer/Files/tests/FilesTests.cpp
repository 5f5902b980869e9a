/*
 * Runs the Win32-style calls of Os::Fs against real files in a temporary folder that serves as
 * drive C. A typical test makes its entries with native calls, runs the layer's call on a Windows
 * path, reads the last error straight afterwards and then looks at the disk natively, so that the
 * layer is not checked by itself. HandleTable is also tested alone, with several threads. Tests
 * that need root or a second file system are skipped where there is none. Many tables run in order
 * against one folder, so an earlier row can set the scene for a later one.
 */
#include "OsLayer/Files/Files.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "OsLayer/Files/FileTime.h"
#include "OsLayer/Files/HandleTable.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"

using namespace Win32;
namespace Fs = Os::Fs;
namespace stdfs = std::filesystem;

namespace {

class Files : public hvtest::DriveRootTest {
protected:
    // The share mode is fixed at FILE_SHARE_READ. Attributes such as FILE_ATTRIBUTE_READONLY and
    // flags such as FILE_FLAG_DELETE_ON_CLOSE travel together in the last argument.
    HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
        return Fs::CreateFile(Drives(), path.c_str(), access, FILE_SHARE_READ, disposition, flags);
    }
    std::vector<Fs::FindData> List(const std::u16string& folder) {
        std::vector<Fs::FindData> out;
        // A function that returns a value cannot use ASSERT, so a failed listing is recorded, and
        // the caller goes on with whatever is in the list.
        EXPECT_EQ(Fs::ListFolder(Drives(), folder.c_str(), out), TRUE_) << "last error " << Os::GetLastError();
        return out;
    }
    // Compares names exactly, case included, and gives nullptr when none matches. The pointer
    // leads into the caller's list and is good only as long as that list lives unchanged.
    static const Fs::FindData* Named(const std::vector<Fs::FindData>& list, const std::u16string& name) {
        for (const auto& d : list)
            if (d.name == name) return &d;
        return nullptr;
    }
};

// Runs `body` in a child process as an unprivileged user; false when that is
// not possible here. The child's exit code is the result.
bool RunAsNobody(const std::function<int()>& body, int& exitCode) {
    // Only root may switch to another user, so for anyone else the check is not run at all.
    if (::geteuid() != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The group goes first: once the user is unprivileged, setgid would be refused. Exit code
        // 200 is kept for a failed switch, so the body must not return it. _exit leaves without
        // running the exit handlers or flushing the buffers the child inherited from the test
        // program.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
        ::_exit(body());
    }
    int status = 0;
    // A child ended by a signal has no exit code and counts as not run.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
    // Only the low 8 bits of the body's result come through, so it has to lie between 0 and 255.
    exitCode = WEXITSTATUS(status);
    return exitCode != 200;
}

}  // namespace

TEST_F(Files, CreateDispositionsAndLastError) {
    hvtest::WriteFile(Native("exists.txt"), "old data");
    struct Case {
        const char16_t* path;
        DWORD disposition;
        bool ok;
        DWORD lastError;
        const char* contentAfter;   // of the native file, when it exists afterwards
    };
    // The order matters. CREATE_NEW must meet exists.txt while it still holds "old data", before
    // CREATE_ALWAYS empties it, and new3.txt is made by the first OPEN_ALWAYS so that the second
    // one finds it. Dispositions 0 and 6 lie just outside the valid 1 to 5. A missing last name
    // gives ERROR_FILE_NOT_FOUND, a missing folder or an unknown drive ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {u"C:\\new1.txt", CREATE_NEW, true, 0, ""},
        {u"C:\\exists.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "old data"},
        {u"C:\\new2.txt", CREATE_ALWAYS, true, 0, ""},
        {u"C:\\exists.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {u"C:\\missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {u"C:\\nofolder\\x.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\nofolder\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\new3.txt", OPEN_ALWAYS, true, 0, ""},
        {u"C:\\new3.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {u"C:\\missing2.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {u"C:\\x.txt", 0, false, ERROR_INVALID_PARAMETER, nullptr},
        {u"C:\\x.txt", 6, false, ERROR_INVALID_PARAMETER, nullptr},
        {u"C:\\a:b", CREATE_ALWAYS, false, ERROR_INVALID_NAME, nullptr},
        {u"C:\\*", CREATE_ALWAYS, false, ERROR_INVALID_NAME, nullptr},
        {u"relative.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
        {u"Q:\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        // A value no case expects: a successful open has to set the last error to 0 itself, or the
        // rows that want 0 fail.
        Os::SetLastError(12345);
        HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition);
        // Read before anything else runs, since a later call into the layer may set it again.
        DWORD err = Os::GetLastError();
        std::string shown = testing::PrintToString(std::u16string(c.path)) + " disposition " + std::to_string(c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << shown;
        EXPECT_EQ(err, c.lastError) << shown;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(Fs::CloseHandle(h), TRUE_);
        }
        if (c.contentAfter) {
            Fs::ResolvedPath rp;
            // ResolveWindowsPath returns the error code itself, with 0 for success, and not a
            // BOOL.
            ASSERT_EQ(Fs::ResolveWindowsPath(Drives(), c.path, rp), 0u);
            EXPECT_EQ(hvtest::ReadFile(rp.native), c.contentAfter) << shown;
        }
    }
    // TRUNCATE_EXISTING needs write access.
    EXPECT_EQ(Open(u"C:\\exists.txt", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Files, ReadWriteSeekAndSize) {
    HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_EQ(Fs::WriteFile(h, "hello world", 11, &n), TRUE_);
    EXPECT_EQ(n, 11u);
    int64_t pos = -1;
    ASSERT_EQ(Fs::SetFilePointerEx(h, 6, &pos, FILE_BEGIN), TRUE_);
    EXPECT_EQ(pos, 6);
    char buf[32] = {};
    // Asks for 32 bytes at position 6 of 11: the 5 that are left come back, and a short read
    // counts as success.
    ASSERT_EQ(Fs::ReadFile(h, buf, sizeof buf, &n), TRUE_);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "world");
    // At the end: success with 0 bytes.
    ASSERT_EQ(Fs::ReadFile(h, buf, sizeof buf, &n), TRUE_);
    EXPECT_EQ(n, 0u);
    // Negative seeks fail; 64-bit positions past 4 GiB work.
    EXPECT_EQ(Fs::SetFilePointerEx(h, -100, &pos, FILE_CURRENT), FALSE_);
    // The position was 11, at the end of the data, so 100 back would land at -89.
    EXPECT_EQ(Os::GetLastError(), ERROR_NEGATIVE_SEEK);
    // The move method must be FILE_BEGIN, FILE_CURRENT or FILE_END, which are 0 to 2.
    EXPECT_EQ(Fs::SetFilePointerEx(h, 0, &pos, 7), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Fs::SetFilePointerEx(h, 5000000000LL, &pos, FILE_BEGIN), TRUE_);
    EXPECT_EQ(pos, 5000000000LL);
    // SetEndOfFile cuts at the current position, so the pointer is first brought back to 5, which
    // leaves "hello". From the position before, the same call would have set the size to
    // 5000000000.
    ASSERT_EQ(Fs::SetFilePointerEx(h, 5, &pos, FILE_BEGIN), TRUE_);
    ASSERT_EQ(Fs::SetEndOfFile(h), TRUE_);
    int64_t size = 0;
    ASSERT_EQ(Fs::GetFileSizeEx(h, &size), TRUE_);
    EXPECT_EQ(size, 5);
    ASSERT_EQ(Fs::SetFilePointerEx(h, 0, &pos, FILE_END), TRUE_);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(Fs::FlushFileBuffers(h), TRUE_);
    ASSERT_EQ(Fs::CloseHandle(h), TRUE_);
    EXPECT_EQ(hvtest::ReadFile(Native("data.bin")), "hello");

    // A handle opened for reading cannot write, and the other way round.
    h = Open(u"C:\\data.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fs::WriteFile(h, "x", 1, &n), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // Setting the end changes the file, so it needs write access just as WriteFile does.
    EXPECT_EQ(Fs::SetEndOfFile(h), FALSE_);
    Fs::CloseHandle(h);
    h = Open(u"C:\\data.bin", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fs::ReadFile(h, buf, 1, &n), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // Zero-byte writes succeed and change nothing.
    EXPECT_EQ(Fs::WriteFile(h, nullptr, 0, &n), TRUE_);
    EXPECT_EQ(n, 0u);
    Fs::CloseHandle(h);
    // Neither the refused calls nor the empty write has touched the data.
    EXPECT_EQ(hvtest::ReadFile(Native("data.bin")), "hello");
}

TEST_F(Files, HandlesAreNeverReused) {
    hvtest::WriteFile(Native("f.txt"), "abc");
    std::set<HANDLE> seen;
    for (int i = 0; i < 50; ++i) {
        HANDLE h = Open(u"C:\\f.txt", GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Each handle is closed before the next open, which is when a table that recycles its
        // values would give the same one again; insert reports a value already seen.
        EXPECT_TRUE(seen.insert(h).second);
        ASSERT_EQ(Fs::CloseHandle(h), TRUE_);
        // A closed handle stays dead, even though its descriptor number comes back.
        DWORD n = 0;
        char c;
        EXPECT_EQ(Fs::ReadFile(h, &c, 1, &n), FALSE_);
        EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
        // Closing twice must fail and not close whatever has been opened since.
        EXPECT_EQ(Fs::CloseHandle(h), FALSE_);
        EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
    }
    // 3 looks like an ordinary descriptor number and must not be taken for a handle.
    // NativeDescriptor answers -1 for all three.
    for (HANDLE bogus : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t{3})}) {
        EXPECT_EQ(Fs::CloseHandle(bogus), FALSE_);
        EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(Fs::NativeDescriptor(bogus), -1);
    }
}

TEST(HandleTable, IdsUniqueAcrossThreads) {
    Fs::HandleTable<int> table;
    constexpr int kThreads = 8, kEach = 500;
    // The outer vector gets its full size before the threads start, and each thread appends only
    // to its own list, so the test needs no lock. The table is shared without one and has to do
    // its own locking.
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                uint64_t id = table.Insert(std::make_shared<int>(i));
                ids[t].push_back(id);
                // Every odd turn takes its object out again, which leaves 250 of each thread's
                // 500.
                if (i % 2) table.Take(id);
            }
        });
    for (auto& th : threads) th.join();
    std::set<uint64_t> all;
    for (const auto& v : ids)
        for (uint64_t id : v) {
            // As a HANDLE, 0 would be null and all ones would be INVALID_HANDLE_VALUE, so neither
            // may be given out as an id.
            EXPECT_NE(id, 0u);
            EXPECT_NE(id, ~uint64_t{0});
            EXPECT_TRUE(all.insert(id).second);
        }
    // 8 threads with 500 inserts each, half of them taken out again, leave 2000.
    EXPECT_EQ(table.Size(), static_cast<size_t>(kThreads * kEach / 2));
    // An object taken while in use stays valid for its user.
    uint64_t id = table.Insert(std::make_shared<int>(42));
    // Find hands out shared ownership: Take removes the entry, but the object lives on until this
    // pointer goes too. That is what lets one thread close a handle while another is using it.
    auto held = table.Find(id);
    EXPECT_EQ(*table.Take(id), 42);
    EXPECT_EQ(*held, 42);
    EXPECT_EQ(table.Find(id), nullptr);
    EXPECT_EQ(table.Take(id), nullptr);
}

TEST_F(Files, AttributesTable) {
    stdfs::create_directories(Native("folder"));
    stdfs::create_directories(Native(".git"));
    stdfs::create_directories(Native("usr"));
    stdfs::create_directories(Native("lib64"));
    stdfs::create_directories(Native("lost+found"));
    stdfs::create_directories(Native("folder/usr"));
    hvtest::WriteFile(Native("file.txt"), "12345");
    hvtest::WriteFile(Native(".profile"), "");
    hvtest::WriteFile(Native("ro.txt"), "r");
    ::chmod(Native("ro.txt").c_str(), 0444);
    stdfs::create_directory_symlink(Native("folder"), Native("dirlink"));
    stdfs::create_symlink(Native("file.txt"), Native("filelink"));
    stdfs::create_symlink(Native("nowhere"), Native("dangling"));
    // "bin" is a link, as on systems where it leads into usr; it should carry the system bit and
    // the link bit together.
    stdfs::create_directory_symlink(Native("usr"), Native("bin"));

    struct Case {
        const char16_t* path;
        DWORD attributes;
    };
    // The bits are 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder, 0x20 archive and 0x400
    // reparse point, used here for symlinks. So "bin" is 0x400 + 0x10 + 0x04 = 0x414, and
    // ".profile" is 0x20 + 0x02 = 0x22. A dangling link has no target to ask for its kind and
    // counts as a file, 0x420.
    const Case cases[] = {
        {u"C:\\", 0x10},
        {u"C:\\folder", 0x10},
        {u"C:\\file.txt", 0x20},
        {u"C:\\.profile", 0x22},
        {u"C:\\.git", 0x12},
        {u"C:\\ro.txt", 0x21},
        {u"C:\\dirlink", 0x410},
        {u"C:\\filelink", 0x420},
        {u"C:\\dangling", 0x420},
        {u"C:\\usr", 0x14},
        {u"C:\\lib64", 0x14},
        {u"C:\\lost+found", 0x14},
        {u"C:\\bin", 0x414},
        {u"C:\\folder\\usr", 0x10},   // only in the drive root
        {u"C:\\FILE.TXT", 0x20},      // found without case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fs::GetFileAttributes(Drives(), c.path), c.attributes) << testing::PrintToString(std::u16string(c.path));
    }
    // The same bits in a listing, and sizes: files only, never through a symlink.
    auto list = List(u"C:\\");
    // Fatal, because the next line reads through the pointer Named gives.
    ASSERT_NE(Named(list, u"file.txt"), nullptr);
    EXPECT_EQ(Named(list, u"file.txt")->size, 5u);
    EXPECT_EQ(Named(list, u"filelink")->attributes, 0x420u);
    EXPECT_EQ(Named(list, u"filelink")->size, 0u);
    EXPECT_EQ(Named(list, u"dirlink")->attributes, 0x410u);
    EXPECT_EQ(Named(list, u"usr")->attributes, 0x14u);

    // A drive other than C: has no system folders but lost+found.
    Fs::DriveMap other({{u'E', Root(), DRIVE_REMOVABLE}});
    // This map has the same native folder as its root, so the drive letter alone makes the
    // difference: usr loses the system bit.
    EXPECT_EQ(Fs::GetFileAttributes(other, u"E:\\usr"), 0x10u);
    EXPECT_EQ(Fs::GetFileAttributes(other, u"E:\\lost+found"), 0x14u);

    // Failures.
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\missing\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
    // A null path is reported as an error and not read.
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, SetAttributesAndTimes) {
    hvtest::WriteFile(Native("f.txt"), "x");
    stdfs::create_directories(Native("d"));
    ASSERT_EQ(Fs::SetFileAttributes(Drives(), u"C:\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), TRUE_);
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\f.txt"), 0x21u);
    // Setting the attributes without the read-only bit makes the file writable again; without this
    // step the open for writing further down would be refused.
    ASSERT_EQ(Fs::SetFileAttributes(Drives(), u"C:\\f.txt", FILE_ATTRIBUTE_NORMAL), TRUE_);
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\f.txt"), 0x20u);
    // Folders keep their write access.
    ASSERT_EQ(Fs::SetFileAttributes(Drives(), u"C:\\d", FILE_ATTRIBUTE_READONLY), TRUE_);
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\d"), 0x10u);
    EXPECT_EQ(Fs::SetFileAttributes(Drives(), u"C:\\nope", 0), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);

    // Times through a handle and by path keep 100 ns steps.
    const FILETIME write = Fs::U64ToFileTime(133444736001234567ULL);
    // Both values end in odd 100 ns steps (...4567 and ...9999), so a path through microseconds or
    // whole seconds would be noticed.
    const FILETIME access = Fs::U64ToFileTime(133000000009999999ULL);
    HANDLE h = Fs::CreateFile(Drives(), u"C:\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME zero{0, 0};
    // The creation time is given as zero, which means leave it, and must not make the call fail.
    ASSERT_EQ(Fs::SetFileTime(h, &zero, &access, &write), TRUE_);
    FILETIME c{}, a{}, w{};
    ASSERT_EQ(Fs::GetFileTime(h, &c, &a, &w), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(w), Fs::FileTimeToU64(write));
    EXPECT_EQ(Fs::FileTimeToU64(a), Fs::FileTimeToU64(access));
    // Null and zero times leave the times alone.
    ASSERT_EQ(Fs::SetFileTime(h, nullptr, &zero, nullptr), TRUE_);
    // Times the caller does not want may be passed as null.
    ASSERT_EQ(Fs::GetFileTime(h, nullptr, &a, &w), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(w), Fs::FileTimeToU64(write));
    EXPECT_EQ(Fs::FileTimeToU64(a), Fs::FileTimeToU64(access));
    Fs::CloseHandle(h);
    Fs::FindData d;
    ASSERT_EQ(Fs::GetFindData(Drives(), u"C:\\f.txt", d), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(d.lastWriteTime), Fs::FileTimeToU64(write));
    // The test has no value to compare the creation time with, so it asks only that there is one.
    EXPECT_NE(Fs::FileTimeToU64(d.creationTime), 0u);

    const FILETIME folderTime = Fs::U64ToFileTime(132000000000000100ULL);
    // Setting times by path works on a folder without opening a handle first.
    ASSERT_EQ(Fs::SetFileTimes(Drives(), u"C:\\d", nullptr, nullptr, &folderTime), TRUE_);
    ASSERT_EQ(Fs::GetFindData(Drives(), u"C:\\d", d), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(d.lastWriteTime), 132000000000000100ULL);

    // A folder opens only with backup semantics, and then its times can be set.
    EXPECT_EQ(Fs::CreateFile(Drives(), u"C:\\d", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // FILE_WRITE_ATTRIBUTES is enough to set times; GENERIC_WRITE is not needed.
    h = Fs::CreateFile(Drives(), u"C:\\d", FILE_WRITE_ATTRIBUTES, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Fs::SetFileTime(h, nullptr, nullptr, &write), TRUE_);
    Fs::CloseHandle(h);
    ASSERT_EQ(Fs::GetFindData(Drives(), u"C:\\d", d), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(d.lastWriteTime), Fs::FileTimeToU64(write));
}

TEST_F(Files, ReadOnlyFilesBehaveAsOnWindows) {
    // This holds for root too, so the code 5 path is tested wherever the tests run.
    hvtest::WriteFile(Native("ro.txt"), "keep");
    ::chmod(Native("ro.txt").c_str(), 0444);
    // The kernel lets root write to a file with mode 0444, so the refusal has to come from the
    // layer's own look at the mode. CREATE_NEW is not in the list because it fails with
    // ERROR_FILE_EXISTS on any file that is there.
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED) << disposition;
    }
    HANDLE h = Open(u"C:\\ro.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Fs::CloseHandle(h);
    // Natively, deleting asks for write access to the folder and not to the file, so this refusal
    // too is the layer's own.
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\ro.txt"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(hvtest::ReadFile(Native("ro.txt")), "keep");
    // A new file created read-only is still writable through its own handle.
    h = Open(u"C:\\new-ro.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Access is settled when the file is opened, so mode 0444 does not stop writes through a
    // descriptor that already has write access.
    EXPECT_EQ(Fs::WriteFile(h, "abc", 3, &n), TRUE_);
    Fs::CloseHandle(h);
    // 0x21 is the archive bit plus the read-only bit: the mark is on disk although the data was
    // written after it was asked for.
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\new-ro.txt"), 0x21u);
    EXPECT_EQ(hvtest::ReadFile(Native("new-ro.txt")), "abc");
}

TEST_F(Files, PermissionDeniedForAnotherUser) {
    // A folder only root may enter; the check runs as "nobody" in a child process.
    stdfs::create_directories(Native("private"));
    hvtest::WriteFile(Native("private/secret.txt"), "s");
    ::chmod(Native("private").c_str(), 0700);
    ::chmod(Temp().path().c_str(), 0755);
    ::chmod(Root().c_str(), 0755);
    // The lambda captures this local copy by value, since a member cannot be captured by its own
    // name.
    auto drives = m_drives;
    int code = -1;
    // Results 1 to 3 tell which check failed. They travel as the exit code because a gtest failure
    // recorded in the child would not reach this process.
    bool ran = RunAsNobody(
        [drives] {
            HANDLE h = Fs::CreateFile(*drives, u"C:\\private\\secret.txt", GENERIC_READ, 0, OPEN_EXISTING, 0);
            if (h != INVALID_HANDLE_VALUE) return 1;
            if (Os::GetLastError() != ERROR_ACCESS_DENIED) return 2;
            // The drive's root has mode 0755, so another user may enter it but not create anything
            // there. The open above is refused one level further down, at the 0700 folder.
            if (Fs::CreateDirectory(*drives, u"C:\\newdir") || Os::GetLastError() != ERROR_ACCESS_DENIED) return 3;
            return 0;
        },
        code);
    // Where the switch of user is not possible the test is skipped and not failed.
    if (!ran) GTEST_SKIP() << "cannot run a check as another user here (needs root to switch to uid 65534)";
    EXPECT_EQ(code, 0);
}

TEST_F(Files, SpecialFilesAreNotListedAndRefused) {
    ASSERT_EQ(::mkfifo(Native("pipe").c_str(), 0644), 0);
    hvtest::WriteFile(Native("plain.txt"), "p");
    auto list = List(u"C:\\");
    EXPECT_EQ(Named(list, u"pipe"), nullptr);
    EXPECT_NE(Named(list, u"plain.txt"), nullptr);
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        // Would block for ever if the layer opened it like a file.
        EXPECT_EQ(Open(u"C:\\pipe", GENERIC_READ | GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED) << disposition;
    }
    EXPECT_EQ(Open(u"C:\\pipe", GENERIC_READ, CREATE_NEW), INVALID_HANDLE_VALUE);
    // CREATE_NEW asks only whether the name is taken, and a FIFO takes it, so the error differs
    // from that of the other dispositions.
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\pipe"), INVALID_FILE_ATTRIBUTES);
    // Queries act as if the FIFO were not there, in line with the listing, while an open or a copy
    // of it answers ERROR_ACCESS_DENIED.
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    Fs::FindData d;
    EXPECT_EQ(Fs::GetFindData(Drives(), u"C:\\pipe", d), FALSE_);
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\pipe", u"C:\\copy", FALSE_), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // A symlink to the FIFO is refused as well.
    stdfs::create_symlink(Native("pipe"), Native("pipelink"));
    EXPECT_EQ(Open(u"C:\\pipelink", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
}

// A listing of files or of folders alone holds exactly the entries of the
// whole listing with FILE_ATTRIBUTE_DIRECTORY clear or set, with the same
// data, whatever kind each entry is on disk.
TEST_F(Files, FilesOrFoldersOnlyListingsSplitTheWholeOne) {
    hvtest::WriteFile(Native("plain.txt"), "p");
    hvtest::WriteFile(Native(".hidden"), "h");
    stdfs::create_directories(Native("sub/inner"));
    stdfs::create_directories(Native(".dotdir"));
    stdfs::create_directory_symlink(Native("sub"), Native("to-sub"));
    stdfs::create_symlink(Native("plain.txt"), Native("to-plain"));
    stdfs::create_symlink(Native("nowhere"), Native("dangling"));
    ASSERT_EQ(::mkfifo(Native("pipe").c_str(), 0644), 0);

    std::vector<Fs::FindData> all = List(u"C:\\");
    // Eight entries were made in the root and the FIFO is left out, which makes 7; sub/inner does
    // not count, as a listing goes one level deep.
    ASSERT_EQ(all.size(), 7u);
    struct Case {
        Fs::ListOnly only;
        bool folders;
        std::set<std::u16string> names;
    } cases[] = {
        {Fs::ListOnly::Files, false, {u"plain.txt", u".hidden", u"to-plain", u"dangling"}},
        {Fs::ListOnly::Folders, true, {u"sub", u".dotdir", u"to-sub"}},
    };
    for (const Case& c : cases) {
        std::vector<Fs::FindData> part;
        ASSERT_EQ(Fs::ListFolder(Drives(), u"C:\\", part, c.only), TRUE_) << c.folders;
        std::set<std::u16string> names;
        // Entries are matched by name, so neither listing has to come in a particular order.
        for (const Fs::FindData& d : part) {
            names.insert(d.name);
            const Fs::FindData* whole = Named(all, d.name);
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(d.attributes, whole->attributes);
            EXPECT_EQ(d.size, whole->size);
            EXPECT_EQ(d.lastWriteTime.dwLowDateTime, whole->lastWriteTime.dwLowDateTime);
            EXPECT_EQ(d.lastWriteTime.dwHighDateTime, whole->lastWriteTime.dwHighDateTime);
            EXPECT_EQ((d.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.folders);
        }
        // The loop shows that each entry belongs in its half; comparing the sets shows that none
        // is missing. The halves hold 4 and 3 names, together the 7 above.
        EXPECT_EQ(names, c.names) << c.folders;
    }
    std::vector<Fs::FindData> none;
    EXPECT_EQ(Fs::ListFolder(Drives(), u"C:\\missing", none, Fs::ListOnly::Folders), FALSE_);
    // Here the missing name is the folder to be listed, so the error is ERROR_PATH_NOT_FOUND,
    // while GetFileAttributes on such a path gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, OddNamesListOpenAndMapBack) {
    const std::string colon = "a:b.txt";
    const std::string notUtf8 = "bad\xFF\xFEname";
    hvtest::WriteFile(Native(colon), "colon");
    hvtest::WriteFile(Native(notUtf8), "bytes");
    auto list = List(u"C:\\");
    ASSERT_EQ(list.size(), 2u);
    for (const auto& entry : list) {
        std::string native = entry.nativeName;
        EXPECT_EQ(entry.name, Fs::NativeNameToWindows(native));
        EXPECT_EQ(entry.name.find(u':'), std::u16string::npos);
        // Opening by the listed name shows that the mapping leads back to the same native bytes;
        // the contents tell the two files apart.
        HANDLE h = Open(u"C:\\" + entry.name, GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << native;
        char buf[16] = {};
        DWORD n = 0;
        ASSERT_EQ(Fs::ReadFile(h, buf, sizeof buf, &n), TRUE_);
        EXPECT_EQ(std::string(buf, n), native == colon ? "colon" : "bytes");
        Fs::CloseHandle(h);
        std::u16string windowsPath;
        ASSERT_EQ(Fs::NativeToWindowsPath(Drives(), Native(native), windowsPath), 0u);
        EXPECT_EQ(windowsPath, u"C:\\" + entry.name);
    }
    // Rename through the mapped names and back.
    ASSERT_EQ(Fs::MoveFile(Drives(), (u"C:\\" + Fs::NativeNameToWindows(notUtf8)).c_str(), u"C:\\x\uF03Fy"), TRUE_);
    // U+F03F is the character for '?' (0x3F) moved up by 0xF000, so the file is stored natively as
    // "x?y".
    EXPECT_EQ(hvtest::ReadFile(Native("x?y")), "bytes");
}

TEST_F(Files, CaseInsensitiveFallback) {
    hvtest::WriteFile(Native("Unique.TXT"), "u");
    // Two names that differ only in case can lie side by side here, so neither is a unique match
    // for a third spelling such as "Dup".
    hvtest::WriteFile(Native("dup"), "lower");
    hvtest::WriteFile(Native("DUP"), "upper");
    // A unique match is found without case and is the file overwritten.
    HANDLE h = Open(u"C:\\unique.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Fs::CloseHandle(h);
    // CREATE_NEW looks without case as well: it must refuse and not put a second file beside
    // Unique.TXT.
    EXPECT_EQ(Open(u"C:\\UNIQUE.txt", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_EXISTS);
    // Ambiguous: only exact names are found.
    EXPECT_EQ(Open(u"C:\\Dup", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    // An exact name wins even though it has a case twin.
    h = Open(u"C:\\DUP", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    DWORD n = 0;
    Fs::ReadFile(h, buf, sizeof buf, &n);
    EXPECT_EQ(std::string(buf, n), "upper");
    Fs::CloseHandle(h);
    // A rename that changes only the case.
    ASSERT_EQ(Fs::MoveFile(Drives(), u"C:\\unique.txt", u"C:\\unique.txt"), TRUE_);
    // The source was found without regard to case, but the new name is taken exactly as given.
    // Both checks are native and exact, so they show that the entry was really renamed.
    EXPECT_TRUE(stdfs::exists(Native("unique.txt")));
    EXPECT_FALSE(stdfs::exists(Native("Unique.TXT")));
}

TEST_F(Files, SearchesLikeFindFirstFile) {
    // An empty drive root lists as an empty list, and its search starts with the dots.
    std::vector<Fs::FindData> empty;
    EXPECT_EQ(Fs::ListFolder(Drives(), u"C:\\", empty), TRUE_);
    EXPECT_TRUE(empty.empty());
    Fs::FindData d;
    // The pattern "*.*" stands for every entry, also for names without a dot.
    HANDLE s = Fs::FindFirstFile(Drives(), u"C:\\*.*", &d);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.name, u".");
    EXPECT_EQ(d.attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(Fs::FindNextFile(s, &d), TRUE_);
    EXPECT_EQ(d.name, u"..");
    // The end of a search is a failure with an error code of its own, which is how a caller tells
    // it from a real error.
    EXPECT_EQ(Fs::FindNextFile(s, &d), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(Fs::FindClose(s), TRUE_);
    EXPECT_EQ(Fs::FindClose(s), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);

    stdfs::create_directories(Native("sub/.git"));
    hvtest::WriteFile(Native("sub/.profile"), "p");
    hvtest::WriteFile(Native("sub/b.txt"), "bb");
    std::set<std::u16string> names;
    // The folder is named in another case. The names go into a set, as no order is promised for
    // the entries.
    s = Fs::FindFirstFile(Drives(), u"C:\\SUB\\*", &d);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    // FindFirstFile has already filled in the first entry, so the body must run before
    // FindNextFile is asked for more.
    do names.insert(d.name);
    while (Fs::FindNextFile(s, &d));
    Fs::FindClose(s);
    EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u".git", u".profile", u"b.txt"}));

    // One path: that entry, named as stored.
    s = Fs::FindFirstFile(Drives(), u"C:\\sub\\B.TXT", &d);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.name, u"b.txt");
    EXPECT_EQ(d.size, 2u);
    // A search for a single path has no dot entries and ends after its one result.
    EXPECT_EQ(Fs::FindNextFile(s, &d), FALSE_);
    Fs::FindClose(s);

    struct Failure {
        const char16_t* pattern;
        DWORD error;
    };
    // Only "*" and "*.*" are used as wildcards with success above; a pattern such as "*.txt" is
    // refused as a bad name and does not return an unfiltered list. A file in the place of the
    // folder gives ERROR_DIRECTORY, a missing folder ERROR_PATH_NOT_FOUND.
    const Failure failures[] = {
        {u"C:\\sub\\b.txt\\", ERROR_FILE_NOT_FOUND},   // trailing separator
        {u"C:\\", ERROR_FILE_NOT_FOUND},               // drive root as one entry
        {u"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\sub\\b.txt\\*", ERROR_DIRECTORY},
        {u"C:\\sub\\*.txt", ERROR_INVALID_NAME},
        {u"C:\\sub\\nothing", ERROR_FILE_NOT_FOUND},
        {nullptr, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(Fs::FindFirstFile(Drives(), f.pattern, &d), INVALID_HANDLE_VALUE);
        // The null pattern needs its own text here, as a string cannot be built from a null
        // pointer.
        EXPECT_EQ(Os::GetLastError(), f.error) << (f.pattern ? testing::PrintToString(std::u16string(f.pattern)) : "null");
    }
    std::vector<Fs::FindData> list;
    EXPECT_EQ(Fs::ListFolder(Drives(), u"C:\\sub\\b.txt", list), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_DIRECTORY);
}

TEST_F(Files, DeleteCreateAndRemove) {
    hvtest::WriteFile(Native("f.txt"), "f");
    stdfs::create_directories(Native("full/x"));
    stdfs::create_directory_symlink(Native("full"), Native("link"));

    // DeleteFile is for files: a folder, and the drive's root below, give ERROR_ACCESS_DENIED.
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\full"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\missing"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // Deleting finds a unique match without case, as opening does.
    EXPECT_EQ(Fs::DeleteFile(Drives(), u"C:\\F.TXT"), TRUE_);
    EXPECT_FALSE(stdfs::exists(Native("f.txt")));

    EXPECT_EQ(Fs::CreateDirectory(Drives(), u"C:\\full"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Fs::CreateDirectory(Drives(), u"C:\\no\\parent"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Fs::CreateDirectory(Drives(), u"C:\\new"), TRUE_);

    // CreateDirectories returns the error code itself, 0 for success, so these checks do not read
    // the last error.
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\a\\b\\c"), 0u);
    EXPECT_TRUE(stdfs::is_directory(Native("a/b/c")));
    // The folders on the way are found whatever their case; the last name
    // is created as given, beside its case twin.
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\A\\B\\C"), 0u);
    EXPECT_TRUE(stdfs::is_directory(Native("a/b/C")));
    // Both c and C are now in a/b, so each of these two calls meets an exact match.
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\A\\B\\C"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\a\\b\\c"), ERROR_ALREADY_EXISTS);
    hvtest::WriteFile(Native("file"), "");
    // A file with the wanted name blocks it just as a folder does; as a component on the way, in
    // the next line, it makes the path invalid.
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\file"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\file\\sub"), ERROR_PATH_NOT_FOUND);
    // A path without a drive gives ERROR_BAD_PATHNAME here, where CreateFile reports
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"relative\\x"), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Fs::CreateDirectories(Drives(), nullptr), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Fs::CreateDirectories(Drives(), u"C:\\bad*"), ERROR_INVALID_NAME);

    EXPECT_EQ(Fs::RemoveDirectory(Drives(), u"C:\\full"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(Fs::RemoveDirectory(Drives(), u"C:\\file"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_DIRECTORY);
    // A symlink to a folder goes as a link; the folder stays.
    EXPECT_EQ(Fs::RemoveDirectory(Drives(), u"C:\\link"), TRUE_);
    // symlink_status looks at the link itself; a plain exists would follow it and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Native("link"))));
    EXPECT_TRUE(stdfs::is_directory(Native("full/x")));
    EXPECT_EQ(Fs::RemoveDirectory(Drives(), u"C:\\full\\x"), TRUE_);
}

TEST_F(Files, MoveAndCopy) {
    hvtest::WriteFile(Native("a.txt"), "A");
    hvtest::WriteFile(Native("b.txt"), "B");
    stdfs::create_directories(Native("dir"));
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\a.txt", u"C:\\b.txt"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\missing", u"C:\\c.txt"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\a.txt", u"C:\\nodir\\c.txt"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
    // The replace flag covers files only: a folder at the target is never replaced by a file.
    EXPECT_EQ(Fs::MoveFileEx(Drives(), u"C:\\a.txt", u"C:\\dir", MOVEFILE_REPLACE_EXISTING), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fs::MoveFileEx(Drives(), u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING), TRUE_);
    EXPECT_EQ(hvtest::ReadFile(Native("b.txt")), "A");
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\dir", u"C:\\dir2"), TRUE_);
    EXPECT_TRUE(stdfs::is_directory(Native("dir2")));

    // What is at either end decides, as the look-up saw it: a source named in
    // another case, a link (moved as itself), a read-only file in the way, a
    // name that is only another file's case twin (a new name).
    hvtest::WriteFile(Native("Up.txt"), "U");
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\UP.TXT", u"C:\\up2.txt"), TRUE_);
    EXPECT_EQ(hvtest::ReadFile(Native("up2.txt")), "U");
    stdfs::create_symlink("up2.txt", Native("ln"));
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\ln", u"C:\\ln2"), TRUE_);
    // Had the move followed the link, ln2 would be a regular file and up2.txt would be gone, and
    // the moves below still need up2.txt.
    EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(Native("ln2"))));
    hvtest::WriteFile(Native("ro.txt"), "R");
    ::chmod(Native("ro.txt").c_str(), 0444);
    // A native rename would replace the target whatever its mode, so the layer has to look at the
    // read-only mark before it renames.
    EXPECT_EQ(Fs::MoveFileEx(Drives(), u"C:\\up2.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(hvtest::ReadFile(Native("ro.txt")), "R");
    // ro.txt matches RO.txt only without case, so it is not in the way even though it is
    // read-only: the file arrives beside it, and both are read back below.
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\up2.txt", u"C:\\RO.txt"), TRUE_);
    EXPECT_EQ(hvtest::ReadFile(Native("RO.txt")), "U");
    EXPECT_EQ(hvtest::ReadFile(Native("ro.txt")), "R");
    EXPECT_EQ(Fs::MoveFile(Drives(), u"C:\\up2.txt", u"C:\\x.txt"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    ::chmod(Native("ro.txt").c_str(), 0644);

    // Copies keep the data, the last write time and the read-only mark.
    const FILETIME t = Fs::U64ToFileTime(133444736001234567ULL);
    // The time is set while the file is still writable; the read-only mark comes after it.
    ASSERT_EQ(Fs::SetFileTimes(Drives(), u"C:\\b.txt", nullptr, nullptr, &t), TRUE_);
    ::chmod(Native("b.txt").c_str(), 0444);
    // The last argument asks the copy to fail if the target exists. It does not exist yet, so the
    // first copy works and the repeated one below gives ERROR_FILE_EXISTS.
    ASSERT_EQ(Fs::CopyFile(Drives(), u"C:\\b.txt", u"C:\\copy.txt", TRUE_), TRUE_);
    EXPECT_EQ(hvtest::ReadFile(Native("copy.txt")), "A");
    EXPECT_EQ(Fs::GetFileAttributes(Drives(), u"C:\\copy.txt"), 0x21u);
    Fs::FindData d;
    ASSERT_EQ(Fs::GetFindData(Drives(), u"C:\\copy.txt", d), TRUE_);
    EXPECT_EQ(Fs::FileTimeToU64(d.lastWriteTime), 133444736001234567ULL);
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\b.txt", u"C:\\copy.txt", TRUE_), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\b.txt", u"C:\\copy.txt", FALSE_), FALSE_);   // read-only target
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
    // Onto itself (also through another spelling): refused, and the data stays.
    ::chmod(Native("b.txt").c_str(), 0644);
    // B.TXT resolves to b.txt, the source itself. If the target were emptied before this was
    // noticed, the data would be lost. The file was made writable first, so the read-only mark
    // cannot be what refuses the copy.
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\b.txt", u"C:\\B.TXT", FALSE_), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(hvtest::ReadFile(Native("b.txt")), "A");
    EXPECT_EQ(Fs::CopyFile(Drives(), u"C:\\dir2", u"C:\\x", FALSE_), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, MoveAcrossDevices) {
    struct stat tmpSt {}, shmSt {};
    // The two folders must be on different devices, or a plain rename would succeed and the paths
    // tested here would not be reached.
    if (::stat("/dev/shm", &shmSt) != 0 || ::stat(Root().c_str(), &tmpSt) != 0 || shmSt.st_dev == tmpSt.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system (/dev/shm) here";
    std::string pattern = "/dev/shm/hvtest-d-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so it needs a string that can
    // be changed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string other = pattern;
    Fs::DriveMap drives({{u'C', Root(), DRIVE_FIXED}, {u'D', other, DRIVE_REMOVABLE}});

    hvtest::WriteFile(Native("move.txt"), "payload");
    const FILETIME t = Fs::U64ToFileTime(133444736001234567ULL);
    ASSERT_EQ(Fs::SetFileTimes(drives, u"C:\\move.txt", nullptr, nullptr, &t), TRUE_);
    stdfs::create_symlink("move.txt", Native("rel-link"));
    stdfs::create_directories(Native("folder"));

    EXPECT_EQ(Fs::MoveFileEx(drives, u"C:\\move.txt", u"D:\\move.txt", 0), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SAME_DEVICE);
    // MoveFile does carry a symlink across further down, but not a folder: that fails and leaves
    // the source where it was.
    EXPECT_EQ(Fs::MoveFile(drives, u"C:\\folder", u"D:\\folder"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_TRUE(stdfs::is_directory(Native("folder")));

    // A copy: the move says the target is another file.
    Fs::MoveOutcome outcome;
    ASSERT_EQ(Fs::MoveFileEx(drives, u"C:\\move.txt", u"D:\\moved.txt", MOVEFILE_COPY_ALLOWED, &outcome), TRUE_);
    EXPECT_TRUE(outcome.sourceKnown);
    EXPECT_FALSE(outcome.renamed);
    EXPECT_FALSE(stdfs::exists(Native("move.txt")));
    EXPECT_EQ(hvtest::ReadFile(other + "/moved.txt"), "payload");
    Fs::FindData d;
    ASSERT_EQ(Fs::GetFindData(drives, u"D:\\moved.txt", d), TRUE_);
    // The target is a new file, so the time has to be set on it; by itself it would show the
    // moment of the copy.
    EXPECT_EQ(Fs::FileTimeToU64(d.lastWriteTime), 133444736001234567ULL);
    // A symlink moves as a link.
    ASSERT_EQ(Fs::MoveFile(drives, u"C:\\rel-link", u"D:\\rel-link"), TRUE_);
    EXPECT_TRUE(stdfs::is_symlink(other + "/rel-link"));
    // The text of the link is kept as it was, not turned into an absolute path or resolved.
    EXPECT_EQ(stdfs::read_symlink(other + "/rel-link"), "move.txt");
    // No temporary names are left behind.
    size_t count = 0;
    for (auto& e : stdfs::directory_iterator(other)) {
        (void)e;
        ++count;
    }
    // The two are moved.txt and rel-link; a leftover from the copying would make it 3.
    EXPECT_EQ(count, 2u);
    // The other drive reports its own free space.
    uint64_t freeBytes = 0, total = 0;
    // The third result is not wanted, and null is accepted for it.
    EXPECT_EQ(Fs::GetDiskFreeSpaceEx(drives, u"D:\\", &freeBytes, &total, nullptr), TRUE_);
    EXPECT_GT(total, 0u);
    // This folder lies outside the fixture's temporary folder, so the test removes it itself.
    stdfs::remove_all(other);
}

TEST_F(Files, FolderDeletionNeverFollowsSymlinks) {
    // A folder of its own outside the drive: if the deletion went through a link, these files
    // would be missing afterwards.
    hvtest::TempDir outside;
    hvtest::WriteFile(outside / "precious.txt", "keep me");
    stdfs::create_directories(outside / "sub");
    hvtest::WriteFile(outside / "sub/also.txt", "keep");

    stdfs::create_directories(Native("tree/a/b"));
    hvtest::WriteFile(Native("tree/a/b/file.txt"), "x");
    hvtest::WriteFile(Native("tree/ro.txt"), "r");
    ::chmod(Native("tree/ro.txt").c_str(), 0444);
    stdfs::create_directory_symlink(outside.path(), Native("tree/a/out"));
    stdfs::create_symlink(outside / "precious.txt", Native("tree/file-out"));
    // ListFolder leaves a FIFO out, so a deletion that relied on such a listing would leave it
    // behind and then fail on a folder that is not empty.
    ASSERT_EQ(::mkfifo(Native("tree/a/fifo").c_str(), 0600), 0);
    // The two folders get mode 0500 below. A user other than root cannot remove entries from such
    // a folder, so the deletion has to give itself write access first.
    stdfs::create_directories(Native("tree/locked/inner"));
    hvtest::WriteFile(Native("tree/locked/inner/x"), "x");
    ::chmod(Native("tree/locked/inner").c_str(), 0500);
    ::chmod(Native("tree/locked").c_str(), 0500);

    // The tree also holds the read-only ro.txt, which DeleteFile would refuse; deleting a tree
    // takes such files along.
    ASSERT_EQ(Fs::DeleteFolderTree(Drives(), u"C:\\tree"), TRUE_) << Os::GetLastError();
    EXPECT_FALSE(stdfs::exists(Native("tree")));
    EXPECT_EQ(hvtest::ReadFile(outside / "precious.txt"), "keep me");
    EXPECT_EQ(hvtest::ReadFile(outside / "sub/also.txt"), "keep");

    // A symlink given as the folder itself: only the link goes.
    stdfs::create_directory_symlink(outside.path(), Native("linked"));
    // A link has no contents of its own, so clearing it is refused; going on would empty the
    // folder it leads to.
    EXPECT_EQ(Fs::DeleteFolderContents(Drives(), u"C:\\linked"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_DIRECTORY);
    EXPECT_EQ(Fs::DeleteFolderTree(Drives(), u"C:\\linked"), TRUE_);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Native("linked"))));
    EXPECT_EQ(hvtest::ReadFile(outside / "precious.txt"), "keep me");

    // Contents only: the folder stays, empty.
    stdfs::create_directories(Native("keep/x/y"));
    hvtest::WriteFile(Native("keep/x/y/z"), "z");
    ASSERT_EQ(Fs::DeleteFolderContents(Drives(), u"C:\\keep"), TRUE_);
    EXPECT_TRUE(stdfs::is_directory(Native("keep")));
    EXPECT_TRUE(stdfs::is_empty(Native("keep")));

    // The missing folder is the last name of the path, hence ERROR_FILE_NOT_FOUND. The drive's
    // root is refused outright.
    EXPECT_EQ(Fs::DeleteFolderTree(Drives(), u"C:\\missing"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Fs::DeleteFolderTree(Drives(), u"C:\\"), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, DrivesAndVolumes) {
    // All three letters share one native folder, so the types below can only come from the map and
    // not from the disk.
    Fs::DriveMap drives({{u'C', Root(), DRIVE_FIXED}, {u'D', Root(), DRIVE_CDROM}, {u'E', Root(), DRIVE_REMOVABLE}});
    struct Case {
        const char16_t* root;
        UINT type;
    };
    const Case cases[] = {
        {u"C:\\", DRIVE_FIXED}, {u"c:", DRIVE_FIXED},          {u"D:\\", DRIVE_CDROM}, {u"e:/", DRIVE_REMOVABLE},
        {u"\\\\?\\E:\\", DRIVE_REMOVABLE}, {u"F:\\", DRIVE_NO_ROOT_DIR}, {u"C:\\dir", DRIVE_NO_ROOT_DIR},
        {u"", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases) EXPECT_EQ(Fs::GetDriveType(drives, c.root), c.type);

    Fs::VolumeInfo a, b;
    ASSERT_EQ(Fs::GetVolumeInformation(drives, u"c:", a), TRUE_);
    ASSERT_EQ(Fs::GetVolumeInformation(drives, u"C:\\", b), TRUE_);
    EXPECT_EQ(a.fileSystemName, b.fileSystemName);
    EXPECT_FALSE(a.fileSystemName.empty());
    // The serial number must not change from one call to the next or with the spelling of the
    // root.
    EXPECT_EQ(a.serialNumber, b.serialNumber);
    EXPECT_GT(a.maxComponentLength, 0u);
    EXPECT_EQ(a.flags & FILE_CASE_PRESERVED_NAMES, FILE_CASE_PRESERVED_NAMES);
    // Here the drive exists but the path goes below its root; the next call names a drive that is
    // not in the map, which is a different error.
    EXPECT_EQ(Fs::GetVolumeInformation(drives, u"C:\\dir\\", a), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_DIR_NOT_ROOT);
    EXPECT_EQ(Fs::GetVolumeInformation(drives, u"Q:\\", a), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
    // The drive is in the map but its native folder is missing, as with a removable drive that is
    // not mounted: the answer is ERROR_NOT_READY and not a missing path.
    Fs::DriveMap gone({{u'C', Root() + "/not-mounted", DRIVE_REMOVABLE}});
    EXPECT_EQ(Fs::GetVolumeInformation(gone, u"C:\\", a), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);

    uint64_t avail = 0, total = 0, totalFree = 0;
    ASSERT_EQ(Fs::GetDiskFreeSpaceEx(drives, u"C:\\", &avail, &total, &totalFree), TRUE_);
    EXPECT_GT(total, 0u);
    // A file system may keep some free blocks for root, so what the caller can use is at most the
    // whole free space.
    EXPECT_LE(avail, totalFree);
    EXPECT_LE(totalFree, total);
    EXPECT_EQ(Fs::GetDiskFreeSpaceEx(drives, u"C:\\missing\\", &avail, nullptr, nullptr), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, DeleteOnCloseAndConcurrentClose) {
    HANDLE h = Open(u"C:\\temp.bin", GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file has its name while the handle is open; closing the handle is what removes it.
    EXPECT_TRUE(stdfs::exists(Native("temp.bin")));
    Fs::CloseHandle(h);
    EXPECT_FALSE(stdfs::exists(Native("temp.bin")));

    // Many threads reading one handle while another closes it: each read either
    // works or reports an invalid handle; none touches another file.
    hvtest::WriteFile(Native("shared.bin"), std::string(1 << 16, 'z'));
    // The close falls at a different point of the reading each time, so the race is run 20 times.
    for (int round = 0; round < 20; ++round) {
        HANDLE s = Open(u"C:\\shared.bin", GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(s, INVALID_HANDLE_VALUE);
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                char buf[512];
                for (int i = 0; i < 50; ++i) {
                    DWORD n = 0;
                    if (Fs::ReadFile(s, buf, sizeof buf, &n)) {
                        // A byte other than 'z' would mean the read had reached another file whose
                        // descriptor took the number of the closed one. Four readers with 50 reads
                        // of 512 bytes ask for 102400 bytes, more than the 65536 in the file, so
                        // late reads may succeed with n = 0, and an empty range has no bad byte.
                        if (std::any_of(buf, buf + n, [](char c) { return c != 'z'; })) ++bad;
                    } else if (Os::GetLastError() != ERROR_INVALID_HANDLE) {
                        ++bad;
                    }
                }
            });
        // The close must succeed even while reads are under way on the same handle.
        EXPECT_EQ(Fs::CloseHandle(s), TRUE_);
        // The readers use s and bad by reference, so they must have ended before the round does.
        for (auto& r : readers) r.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

namespace {

// The identity statx gives for a native path (not following a final link).
bool StatxIdentity(const std::string& native, Fs::FileIdentity& id) {
    struct statx sx {};
    if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    // Starts from a clean identity, so that a reused object keeps no birth time from an earlier
    // call.
    id = Fs::FileIdentity{};
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    id.isFolder = S_ISDIR(sx.stx_mode);
    // Not every file system records a birth time; the mask says whether this one filled it in.
    // Without it the birth fields keep their defaults.
    if (sx.stx_mask & STATX_BTIME) {
        id.hasBirth = true;
        id.birthSeconds = sx.stx_btime.tv_sec;
        id.birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    return true;
}

// The birth time is compared as well because an inode number can be given to a new file once the
// old one is gone.
void ExpectSameIdentity(const Fs::FileIdentity& got, const Fs::FileIdentity& want) {
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.inode, want.inode);
    EXPECT_EQ(got.isFolder, want.isFolder);
    EXPECT_EQ(got.hasBirth, want.hasBirth);
    EXPECT_EQ(got.birthSeconds, want.birthSeconds);
    EXPECT_EQ(got.birthNanoseconds, want.birthNanoseconds);
}

}  // namespace

// A path's identity is that of the entry the path names, however it is
// spelt, and the error of what it cannot name is the one Windows gives.
TEST_F(Files, IdentityOfAPathIsThatOfTheEntryItNames) {
    stdfs::create_directories(Native("Docs/Inner"));
    hvtest::WriteFile(Native("Docs/Report.txt"), "r");
    hvtest::WriteFile(Native("plain.txt"), "p");
    stdfs::create_symlink("Report.txt", Native("Docs/link"));
    const struct {
        const char16_t* path;
        const char* native;  // what it names; null when it fails
        DWORD error;
    } cases[] = {
        {u"C:\\Docs\\Report.txt", "Docs/Report.txt", 0},
        {u"C:\\docs\\REPORT.TXT", "Docs/Report.txt", 0},  // every component in another case
        {u"C:\\Docs\\report.txt", "Docs/Report.txt", 0},  // only the last one
        {u"C:\\DOCS\\Report.txt", "Docs/Report.txt", 0},  // only the folder
        {u"C:\\Docs\\inner\\", "Docs/Inner", 0},           // a trailing separator
        {u"C:\\Docs", "Docs", 0},
        {u"C:\\Docs\\link", "Docs/link", 0},               // the link itself
        {u"C:\\", "", 0},                                  // the drive root
        {u"C:\\Docs\\missing.txt", nullptr, ERROR_FILE_NOT_FOUND},
        {u"C:\\Missing\\Report.txt", nullptr, ERROR_PATH_NOT_FOUND},  // a missing component
        {u"C:\\plain.txt\\x", nullptr, ERROR_PATH_NOT_FOUND},         // a file where a folder is expected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.path)));
        Fs::FileIdentity got, want;
        // Cleared so that an error left by an earlier row cannot pass for this one's.
        Os::SetLastError(0);
        const BOOL ok = Fs::GetFileIdentity(Drives(), c.path, got);
        if (!c.native) {
            EXPECT_EQ(ok, FALSE_);
            EXPECT_EQ(Os::GetLastError(), c.error);
            continue;
        }
        ASSERT_EQ(ok, TRUE_) << "last error " << Os::GetLastError();
        // The wanted identity comes straight from the kernel by the exact native name, without the
        // layer's look-up. An empty name stands for the drive's root, as Native gives the root
        // itself for it.
        ASSERT_TRUE(StatxIdentity(Native(c.native), want));
        ExpectSameIdentity(got, want);
    }
}

// A handle's identity is that of the file it has open, also once the file
// has been renamed or another file has taken its name.
TEST_F(Files, IdentityOfAHandleIsThatOfItsFile) {
    HANDLE h = Open(u"C:\\made.bin", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Fs::FileIdentity want, got;
    ASSERT_TRUE(StatxIdentity(Native("made.bin"), want));
    ASSERT_EQ(Fs::GetHandleIdentity(h, got), TRUE_);
    ExpectSameIdentity(got, want);
    // The rename goes past the layer, so the identity can stay right only if it is read from the
    // open file and not from a remembered path.
    ASSERT_EQ(::rename(Native("made.bin").c_str(), Native("moved.bin").c_str()), 0);
    hvtest::WriteFile(Native("made.bin"), "another file");
    ASSERT_EQ(Fs::GetHandleIdentity(h, got), TRUE_);
    ExpectSameIdentity(got, want);
    Fs::FileIdentity other;
    ASSERT_TRUE(StatxIdentity(Native("made.bin"), other));
    // Both files exist at this moment on one file system, so their inode numbers must differ.
    EXPECT_FALSE(got.SameFile(other));
    EXPECT_EQ(Fs::CloseHandle(h), TRUE_);
    EXPECT_EQ(Fs::GetHandleIdentity(h, got), FALSE_);
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
}

// What a move reports: the source as it found it, and that the target is
// that very file; the results and error codes are MoveFileEx's.
TEST_F(Files, MoveReportsWhatItMoved) {
    const struct {
        const char* setUp;  // files made first (a trailing "/" makes a folder), ';' between
        const char16_t* from;
        const char16_t* to;
        DWORD flags;
        DWORD error;        // 0: the move succeeds
        const char* source; // the native source (its identity before the move)
        const char* target; // the native target after the move
    } cases[] = {
        {"a.txt", u"C:\\a.txt", u"C:\\b.txt", 0, 0, "a.txt", "b.txt"},
        {"a.txt", u"C:\\A.TXT", u"C:\\b.txt", 0, 0, "a.txt", "b.txt"},               // the source in another case
        {"a.txt;Dest/", u"C:\\a.txt", u"C:\\dest\\a.txt", 0, 0, "a.txt", "Dest/a.txt"},  // into a folder named in another case
        {"a.txt", u"C:\\a.txt", u"C:\\A.txt", 0, 0, "a.txt", "A.txt"},               // only the case changes
        {"a.txt", u"C:\\a.txt", u"C:\\a.txt", 0, 0, "a.txt", "a.txt"},               // onto itself
        {"a.txt;b.txt", u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING, 0, "a.txt", "b.txt"},
        {"a.txt;B.txt", u"C:\\a.txt", u"C:\\b.txt", 0, 0, "a.txt", "b.txt"},         // a case twin is a new name
        {"a.txt;b.txt", u"C:\\a.txt", u"C:\\b.txt", 0, ERROR_ALREADY_EXISTS, nullptr, nullptr},
        {"a.txt", u"C:\\a.txt", u"C:\\nodir\\b.txt", 0, ERROR_PATH_NOT_FOUND, nullptr, nullptr},  // a missing parent
        {"a.txt;f.txt", u"C:\\a.txt", u"C:\\f.txt\\b.txt", 0, ERROR_PATH_NOT_FOUND, nullptr, nullptr},
        {"", u"C:\\missing.txt", u"C:\\b.txt", 0, ERROR_FILE_NOT_FOUND, nullptr, nullptr},
        {"d/", u"C:\\D", u"C:\\e", 0, 0, "d", "e"},                                   // a folder
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.from)) + " to " + testing::PrintToString(std::u16string(c.to)));
        // Each case in a fresh folder of its own, as the drive's root.
        const std::string root = Native("case" + std::to_string(round++));
        stdfs::create_directories(root);
        // The case's folder becomes the root of a map of its own, so that files from earlier rows
        // cannot act as targets or case twins.
        Fs::DriveMap drives({{u'C', root, DRIVE_FIXED}});
        std::string list = c.setUp;
        // Splits the list at the semicolons. For "a.txt;Dest/" the first name runs from 0 to 5,
        // the second from 6 to 11, and start = 12 then ends the loop. An empty list makes nothing.
        for (size_t start = 0; start < list.size();) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string name = list.substr(start, end - start);
            if (!name.empty() && name.back() == '/')
                stdfs::create_directories(root + "/" + name);
            else if (!name.empty())
                hvtest::WriteFile(root + "/" + name, name);
            start = end + 1;
        }
        Fs::FileIdentity before;
        // Taken before the move, as the source name may lead nowhere afterwards.
        if (c.source) ASSERT_TRUE(StatxIdentity(root + "/" + c.source, before));
        Fs::MoveOutcome outcome;
        Os::SetLastError(0);
        const BOOL ok = Fs::MoveFileEx(drives, c.from, c.to, c.flags, &outcome);
        if (c.error) {
            EXPECT_EQ(ok, FALSE_);
            EXPECT_EQ(Os::GetLastError(), c.error);
            continue;
        }
        ASSERT_EQ(ok, TRUE_) << "last error " << Os::GetLastError();
        // Fatal, because the reported source is compared below and means something only if it is
        // known.
        ASSERT_TRUE(outcome.sourceKnown);
        EXPECT_TRUE(outcome.renamed);
        ExpectSameIdentity(outcome.source, before);
        Fs::FileIdentity after;
        ASSERT_TRUE(StatxIdentity(root + "/" + c.target, after));
        // The inode at the target is still that of the source, which a copy could not have: the
        // file itself was moved, also where it replaced another.
        ExpectSameIdentity(after, before);
    }
}

// Whether the open made the file or found it, the handle's descriptor
// blocks as a file's does (none is left non-blocking).
TEST_F(Files, DescriptorsBlockWhetherTheOpenMadeTheFileOrNot) {
    hvtest::WriteFile(Native("there.txt"), "t");
    const struct {
        const char16_t* path;
        DWORD disposition;
    } cases[] = {
        {u"C:\\new1.txt", CREATE_NEW},     {u"C:\\new2.txt", CREATE_ALWAYS}, {u"C:\\there.txt", CREATE_ALWAYS},
        {u"C:\\new3.txt", OPEN_ALWAYS},    {u"C:\\THERE.TXT", OPEN_ALWAYS},  {u"C:\\there.txt", OPEN_EXISTING},
        {u"C:\\there.txt", TRUNCATE_EXISTING},
    };
    // there.txt exists from the start and each new name is used once, so both ways of getting a
    // descriptor are covered, one of them through a name in another case.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.path)) + " " + std::to_string(c.disposition));
        HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "last error " << Os::GetLastError();
        const int flags = ::fcntl(Fs::NativeDescriptor(h), F_GETFL);
        ASSERT_GE(flags, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        // The access mode is a small number within the flags and not a single bit (O_RDONLY is 0),
        // so it has to be masked out and compared as a whole.
        EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
        EXPECT_EQ(Fs::CloseHandle(h), TRUE_);
    }
}
