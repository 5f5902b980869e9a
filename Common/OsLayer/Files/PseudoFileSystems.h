#pragma once
// Pseudo file systems (procfs, sysfs, devtmpfs, devpts, cgroup, debugfs,
// securityfs, tracefs, bpf and their kin) hold kernel state, not files. They
// are never listed or entered through Windows-form paths: path resolution
// refuses paths on them with ERROR_ACCESS_DENIED, CreateFile and folder
// listings check the descriptor they opened (a symlink may lead there), and
// listings leave out the mount points of such file systems.
//
// A file system is recognised by the statfs magic of the mount that holds
// the path. devtmpfs reports the tmpfs magic, so a tmpfs mount is looked up
// by its device number in the mount table (once per device). A pseudo file
// system has no device (its device number has major 0), so a path or
// descriptor on a block device is told apart by its stat alone, without a
// statfs.
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace Os::Fs {

// True for a statfs f_type (and the device of the file system) that is a
// pseudo file system.
bool IsPseudoFileSystemType(long long fsType, dev_t device);
// The file system of an open descriptor; false when it cannot be told.
bool IsOnPseudoFileSystem(int fd);
// The same with the descriptor's fstat already at hand.
bool IsOnPseudoFileSystem(int fd, const struct stat& st);
// The file system of a native path (symlinks followed); a path that does
// not exist is judged by its nearest existing ancestor.
bool IsPathOnPseudoFileSystem(const std::string& nativePath);
// The same for a path whose stat (symlinks followed) is at hand.
bool IsPathOnPseudoFileSystem(const std::string& nativePath, const struct stat& st);

}  // namespace Os::Fs
