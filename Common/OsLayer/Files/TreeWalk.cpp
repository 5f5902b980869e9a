#include "OsLayer/Files/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Os::Fs {

namespace {

// The names of a folder's entries without "." and "..". False when the
// folder cannot be listed (errno set).
bool ReadNames(int dirFd, std::vector<std::string>& names) {
    int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        int err = errno;
        ::close(listFd);
        errno = err;
        return false;
    }
    // A duplicate shares the position: start from the beginning.
    ::rewinddir(dir);
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0;
}

// One folder being walked.
struct Frame {
    int fd = -1;                     // owned, except for the root
    std::vector<std::string> names;  // its entries
    size_t next = 0;                 // the next entry to look at
    bool complete = true;
    std::string name;                // its name in the folder above
    struct stat st {};
};

}  // namespace

int TreeVisitor::OpenFolder(int dirFd, const std::string& name, const struct stat&) {
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void TreeVisitor::Failed(int) {}

bool WalkTree(int rootFd, TreeVisitor& visitor) {
    struct stat rootSt {};
    if (::fstat(rootFd, &rootSt) != 0) {
        visitor.Failed(errno);
        return false;
    }
    const dev_t device = rootSt.st_dev;
    std::vector<Frame> stack;
    stack.emplace_back();
    stack.back().fd = rootFd;
    if (!ReadNames(rootFd, stack.back().names)) {
        visitor.Failed(errno ? errno : EIO);
        return false;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.names.size()) {
            // This folder is done: hand it to the one above.
            Frame done = std::move(top);
            stack.pop_back();
            if (stack.empty()) return done.complete;
            ::close(done.fd);
            Frame& parent = stack.back();
            if (!visitor.LeaveFolder(parent.fd, done.name, done.st, true, done.complete) || !done.complete)
                parent.complete = false;
            continue;
        }
        const std::string name = top.names[top.next++];
        struct stat st {};
        if (::fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            visitor.Failed(errno);
            top.complete = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode) || st.st_dev != device) {
            if (!visitor.Visit(top.fd, name, st, S_ISDIR(st.st_mode))) top.complete = false;
            continue;
        }
        if (stack.size() > static_cast<size_t>(kMaxTreeDepth)) {
            visitor.Failed(ELOOP);
            if (!visitor.LeaveFolder(top.fd, name, st, false, false)) top.complete = false;
            top.complete = false;
            continue;
        }
        int sub = visitor.OpenFolder(top.fd, name, st);
        if (sub < 0) {
            int err = errno;
            if (err == ENOENT) continue;
            if (err == ELOOP || err == ENOTDIR) {
                // Replaced by a symlink or a file since we looked.
                struct stat now {};
                if (::fstatat(top.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(now.st_mode)) {
                    if (!visitor.Visit(top.fd, name, now, false)) top.complete = false;
                    continue;
                }
            }
            visitor.Failed(err);
            if (!visitor.LeaveFolder(top.fd, name, st, false, false)) top.complete = false;
            continue;
        }
        Frame frame;
        frame.fd = sub;
        frame.name = name;
        frame.st = st;
        if (!ReadNames(sub, frame.names)) {
            int err = errno ? errno : EIO;
            ::close(sub);
            visitor.Failed(err);
            if (!visitor.LeaveFolder(top.fd, name, st, false, false)) top.complete = false;
            top.complete = false;
            continue;
        }
        stack.push_back(std::move(frame));  // `top` is not used after this
    }
    return true;
}

}  // namespace Os::Fs
