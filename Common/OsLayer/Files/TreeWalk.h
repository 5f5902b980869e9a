#pragma once
// The one walk over a folder tree that the deletion and sizing of trees use
// (here and in Platform): iterative, so a deep tree cannot exhaust the
// stack, and at most kMaxTreeDepth folders deep (a deeper tree is left and
// reported with ELOOP). It never follows a symlink and never enters a folder
// of another file system (a mount point).
//
//   class CountFiles : public Os::Fs::TreeVisitor { ... };
//   int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
//   bool complete = Os::Fs::WalkTree(fd, visitor);   // fd stays the caller's
//
// Each entry of a folder is looked at with fstatat (not following links):
// folders of the same file system are opened (OpenFolder) and walked, then
// passed to LeaveFolder after their contents; everything else (files,
// symlinks, special files, mount points) goes to Visit. The walk is complete
// when every listing succeeded and every callback returned true.
#include <string>

#include <sys/stat.h>

namespace Os::Fs {

constexpr int kMaxTreeDepth = 4096;

class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;
    // An entry that is not walked: a file, a symlink, a special file, or a
    // folder on another device (`mountPoint`). False counts as a failure.
    virtual bool Visit(int dirFd, const std::string& name, const struct stat& st, bool mountPoint) = 0;
    // Opens a folder of the same file system for walking: a descriptor, or
    // -1 with errno set. The default opens it read-only, never through a
    // symlink. ENOENT (gone meanwhile) skips the entry; ELOOP and ENOTDIR
    // (replaced by a link or a file) pass it to Visit; other errors go to
    // Failed and then to LeaveFolder with `entered` false.
    virtual int OpenFolder(int dirFd, const std::string& name, const struct stat& st);
    // After a folder's contents (`complete` when all of them succeeded), or
    // when it could not be entered. False counts as a failure.
    virtual bool LeaveFolder(int dirFd, const std::string& name, const struct stat& st, bool entered,
                             bool complete) = 0;
    // A failure the walk met itself (a listing or fstatat that failed, a
    // tree too deep); the errno. The default does nothing.
    virtual void Failed(int err);
};

// Walks the contents of the open folder `rootFd` (it stays open and the
// caller's). True when complete (see above).
bool WalkTree(int rootFd, TreeVisitor& visitor);

}  // namespace Os::Fs
