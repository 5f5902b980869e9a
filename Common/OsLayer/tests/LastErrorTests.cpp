/*
 * Checks how errno values are translated into Win32 error codes, and that the stored last error
 * belongs to a single thread. The table test passes the parent-missing flag in directly, while the
 * path test lets the translation work it out from the file system, so the ENOENT split is covered
 * both ways.
 */
#include "OsLayer/LastError.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "TempDir.h"

using namespace Win32;

TEST(LastError, ErrnoTable) {
    // One errno can map to two codes, and the extra fields pick between them: ENOENT gives 2, or 3
    // when parentMissing is true; EEXIST gives 80 with FileExists and 183 with AlreadyExists.
    struct Case { int err; bool parentMissing; Os::ExistsAs exists; DWORD expected; };
    const Case cases[] = {
        {0, false, Os::ExistsAs::FileExists, ERROR_SUCCESS},
        {ENOENT, false, Os::ExistsAs::FileExists, 2},
        {ENOENT, true, Os::ExistsAs::FileExists, 3},
        {ENOTDIR, false, Os::ExistsAs::FileExists, 3},
        {EACCES, false, Os::ExistsAs::FileExists, 5},
        {EPERM, false, Os::ExistsAs::FileExists, 5},
        {EISDIR, false, Os::ExistsAs::FileExists, 5},
        {EEXIST, false, Os::ExistsAs::FileExists, 80},
        {EEXIST, false, Os::ExistsAs::AlreadyExists, 183},
        {ENOTEMPTY, false, Os::ExistsAs::FileExists, 145},
        {EXDEV, false, Os::ExistsAs::FileExists, 17},
        {ENOSPC, false, Os::ExistsAs::FileExists, 112},
        {EDQUOT, false, Os::ExistsAs::FileExists, 112},
        {ENAMETOOLONG, false, Os::ExistsAs::FileExists, 206},
        {EROFS, false, Os::ExistsAs::FileExists, 19},
        {EBUSY, false, Os::ExistsAs::FileExists, 32},
        {EBADF, false, Os::ExistsAs::FileExists, 6},
        {EINVAL, false, Os::ExistsAs::FileExists, 87},
        {ENOMEM, false, Os::ExistsAs::FileExists, 8},
        {EMFILE, false, Os::ExistsAs::FileExists, 4},
        {EIO, false, Os::ExistsAs::FileExists, 1117},
        {ELOOP, false, Os::ExistsAs::FileExists, 1921},
        {EPIPE, false, Os::ExistsAs::FileExists, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Os::Win32FromErrno(c.err, c.parentMissing, c.exists), c.expected) << "errno " << c.err;
}

TEST(LastError, MissingParentDecidedFromPath) {
    hvtest::TempDir dir;
    std::string present = (dir / "absent.txt").string();
    // Neither file exists, but here the folder is absent too, which turns code 2 into 3.
    std::string deep = (dir / "nofolder" / "absent.txt").string();
    EXPECT_EQ(Os::Win32FromErrnoAtPath(ENOENT, present.c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Os::Win32FromErrnoAtPath(ENOENT, deep.c_str()), ERROR_PATH_NOT_FOUND);
}

TEST(LastError, IsPerThread) {
    Os::SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the 0 expected below can only come from the new thread's own read.
    DWORD seenByOther = 1;
    std::thread t([&] { seenByOther = Os::GetLastError(); Os::SetLastError(ERROR_DISK_FULL); });
    t.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(Os::GetLastError(), ERROR_ACCESS_DENIED);
}
