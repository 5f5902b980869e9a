// What CreateFile does with each disposition against each kind of entry
// already at the path: the result, the last error, the kind of handle and
// what is on disk afterwards.
#include "OsLayer/Files/Files.h"

#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "OsLayer/Text/Utf.h"

using namespace Win32;
namespace Fs = Os::Fs;
namespace stdfs = std::filesystem;

namespace {

// What lies at a native path, as lstat sees it.
enum class Kind { Nothing, File, Folder, Symlink, Fifo };

Kind KindAt(const std::string& native) {
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return Kind::Nothing;
    if (S_ISLNK(st.st_mode)) return Kind::Symlink;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISFIFO(st.st_mode)) return Kind::Fifo;
    return Kind::File;
}

const char* DispositionName(DWORD d) {
    switch (d) {
        case CREATE_NEW: return "CREATE_NEW";
        case CREATE_ALWAYS: return "CREATE_ALWAYS";
        case OPEN_EXISTING: return "OPEN_EXISTING";
        case OPEN_ALWAYS: return "OPEN_ALWAYS";
        case TRUNCATE_EXISTING: return "TRUNCATE_EXISTING";
        default: return "?";
    }
}

constexpr DWORD kDispositions[] = {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING};

// The outcome of one disposition: the handle a successful open gives (None
// when it fails) and the last error it leaves either way.
enum class Handle { None, File, Folder };
struct Outcome {
    Handle handle;
    DWORD lastError;
    // The data of the file the path leads to afterwards (through a symlink
    // too); nullptr when the test checks none (a folder, a FIFO, nothing).
    const char* dataAfter;
};

// One kind of entry at "x" (in a folder of its own), made by `make`; a
// symlink leads to "target" beside it, which no disposition may change in
// kind (a dangling link's target is never made).
struct Row {
    const char* what;
    std::function<void(const std::string& folder)> make;
    DWORD flags;
    Kind kindAfter;  // of "x" itself afterwards (a file where an open made one)
    Outcome outcomes[5];  // in the order of kDispositions
};

class CreateFileKinds : public hvtest::DriveRootTest {};

TEST_F(CreateFileKinds, EachDispositionAgainstWhatIsThere) {
    const auto file = [](const std::string& f) { hvtest::WriteFile(f + "/x", "old data"); };
    const auto readOnlyFile = [](const std::string& f) {
        hvtest::WriteFile(f + "/x", "old data");
        ASSERT_EQ(::chmod((f + "/x").c_str(), 0444), 0);
    };
    const auto folder = [](const std::string& f) { stdfs::create_directory(f + "/x"); };
    const auto fileLink = [](const std::string& f) {
        hvtest::WriteFile(f + "/target", "old data");
        stdfs::create_symlink("target", f + "/x");
    };
    const auto folderLink = [](const std::string& f) {
        stdfs::create_directory(f + "/target");
        stdfs::create_directory_symlink("target", f + "/x");
    };
    const auto danglingLink = [](const std::string& f) { stdfs::create_symlink("target", f + "/x"); };
    const auto fifo = [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/x").c_str(), 0644), 0); };
    const auto nothing = [](const std::string&) {};

    const Outcome made{Handle::File, ERROR_SUCCESS, ""};
    const Outcome notFound{Handle::None, ERROR_FILE_NOT_FOUND, nullptr};
    const Outcome exists{Handle::None, ERROR_FILE_EXISTS, "old data"};
    const Outcome denied{Handle::None, ERROR_ACCESS_DENIED, nullptr};
    const Outcome deniedKept{Handle::None, ERROR_ACCESS_DENIED, "old data"};
    const Outcome truncatedExisting{Handle::File, ERROR_ALREADY_EXISTS, ""};
    const Outcome opened{Handle::File, ERROR_SUCCESS, "old data"};
    const Outcome openedExisting{Handle::File, ERROR_ALREADY_EXISTS, "old data"};
    const Outcome truncated{Handle::File, ERROR_SUCCESS, ""};
    const Outcome existsThere{Handle::None, ERROR_FILE_EXISTS, nullptr};
    const Outcome folderOpened{Handle::Folder, ERROR_SUCCESS, nullptr};
    const Outcome folderOpenedExisting{Handle::Folder, ERROR_ALREADY_EXISTS, nullptr};

    const DWORD backup = FILE_FLAG_BACKUP_SEMANTICS;
    //  CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING
    const Row rows[] = {
        {"nothing", nothing, 0, Kind::Nothing, {made, made, notFound, made, notFound}},
        {"nothing, backup semantics", nothing, backup, Kind::Nothing, {made, made, notFound, made, notFound}},
        {"a file", file, 0, Kind::File, {exists, truncatedExisting, opened, openedExisting, truncated}},
        {"a file, backup semantics", file, backup, Kind::File,
         {exists, truncatedExisting, opened, openedExisting, truncated}},
        {"a read-only file", readOnlyFile, 0, Kind::File, {exists, deniedKept, deniedKept, deniedKept, deniedKept}},
        // Without backup semantics a folder is refused before CREATE_NEW
        // would find it there.
        {"a folder", folder, 0, Kind::Folder, {denied, denied, denied, denied, denied}},
        {"a folder, backup semantics", folder, backup, Kind::Folder,
         {existsThere, denied, folderOpened, folderOpenedExisting, denied}},
        {"a symlink to a file", fileLink, 0, Kind::Symlink,
         {exists, truncatedExisting, opened, openedExisting, truncated}},
        {"a symlink to a folder", folderLink, 0, Kind::Symlink, {denied, denied, denied, denied, denied}},
        {"a symlink to a folder, backup semantics", folderLink, backup, Kind::Symlink,
         {existsThere, denied, folderOpened, folderOpenedExisting, denied}},
        // The link itself is there: nothing is made where it leads.
        {"a dangling symlink", danglingLink, 0, Kind::Symlink,
         {existsThere, notFound, notFound, notFound, notFound}},
        {"a FIFO", fifo, 0, Kind::Fifo, {existsThere, denied, denied, denied, denied}},
        {"a FIFO, backup semantics", fifo, backup, Kind::Fifo, {existsThere, denied, denied, denied, denied}},
    };

    int n = 0;
    for (const Row& row : rows) {
        for (size_t d = 0; d < std::size(kDispositions); ++d) {
            const DWORD disposition = kDispositions[d];
            const Outcome& want = row.outcomes[d];
            const std::string name = "case" + std::to_string(n++);
            const std::string folderPath = Native(name);
            stdfs::create_directory(folderPath);
            row.make(folderPath);
            if (HasFatalFailure()) return;
            const Kind targetBefore = KindAt(folderPath + "/target");
            const std::string shown = std::string(row.what) + ", " + DispositionName(disposition);

            const std::u16string path = u"C:\\" + Os::Utf8ToUtf16(name) + u"\\x";
            Os::SetLastError(12345);
            HANDLE h = Fs::CreateFile(Drives(), path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      disposition, row.flags);
            const DWORD lastError = Os::GetLastError();
            EXPECT_EQ(lastError, want.lastError) << shown;
            EXPECT_EQ(h != INVALID_HANDLE_VALUE, want.handle != Handle::None) << shown;
            if (h != INVALID_HANDLE_VALUE) {
                Fs::FileIdentity identity;
                ASSERT_EQ(Fs::GetHandleIdentity(h, identity), TRUE_) << shown;
                EXPECT_EQ(identity.isFolder, want.handle == Handle::Folder) << shown;
                // A folder is open for reading alone; a file as asked, and
                // blocking. Neither descriptor outlives an exec.
                const int fd = Fs::NativeDescriptor(h);
                const int status = ::fcntl(fd, F_GETFL);
                ASSERT_GE(status, 0) << shown;
                EXPECT_EQ(status & O_ACCMODE, want.handle == Handle::Folder ? O_RDONLY : O_RDWR) << shown;
                EXPECT_EQ(status & O_NONBLOCK, 0) << shown;
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << shown;
                EXPECT_EQ(Fs::CloseHandle(h), TRUE_) << shown;
            }
            // A made file appears at "x" itself, or where the link leads.
            const Kind wantKind = row.kindAfter == Kind::Nothing && want.handle == Handle::File ? Kind::File
                                                                                               : row.kindAfter;
            EXPECT_EQ(KindAt(folderPath + "/x"), wantKind) << shown;
            EXPECT_EQ(KindAt(folderPath + "/target"), targetBefore) << shown;
            if (want.dataAfter) {
                EXPECT_EQ(hvtest::ReadFile(folderPath + "/x"), want.dataAfter) << shown;
            }
            ::chmod((folderPath + "/x").c_str(), 0644);
        }
    }
}

}  // namespace
