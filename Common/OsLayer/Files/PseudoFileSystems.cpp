#include "OsLayer/Files/PseudoFileSystems.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "OsLayer/Files/DriveMap.h"

namespace Os::Fs {

namespace {

constexpr long long kTmpfsMagic = 0x01021994;

// statfs f_type values of the file systems that only present kernel state.
constexpr long long kPseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x74726163,  // tracefs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x42494e4d,  // binfmt_misc
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x6e736673,  // nsfs
    0x67596969,  // rpc_pipefs
    0x50495045,  // pipefs
    0x534f434b,  // sockfs
    0x09041934,  // anon_inode_fs
};

// Whether a tmpfs-magic device is devtmpfs, from the mount table; cached
// per device number.
bool IsDevtmpfs(dev_t device) {
    static std::mutex lock;
    static std::map<dev_t, bool> known;
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(device);
    if (it != known.end()) return it->second;
    const std::string majorMinor = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    bool devtmpfs = false;
    for (const MountEntry& m : ParseMountInfo(ReadMountInfo()))
        if (m.majorMinor == majorMinor && m.fsType == "devtmpfs") devtmpfs = true;
    known.emplace(device, devtmpfs);
    return devtmpfs;
}

}  // namespace

bool IsPseudoFileSystemType(long long fsType, dev_t device) {
    const long long type = static_cast<long long>(static_cast<unsigned int>(fsType));
    for (long long magic : kPseudoMagics)
        if (type == magic) return true;
    return type == kTmpfsMagic && IsDevtmpfs(device);
}

// Every pseudo file system is mounted without a device and so has a device
// number of major 0; a file system on a block device (major above 0) is
// never one, and needs no statfs to tell.
bool OnBlockDevice(dev_t device) { return major(device) != 0; }

bool IsOnPseudoFileSystem(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return IsOnPseudoFileSystem(fd, st);
}

bool IsOnPseudoFileSystem(int fd, const struct stat& st) {
    if (OnBlockDevice(st.st_dev)) return false;
    struct statfs sfs {};
    if (::fstatfs(fd, &sfs) != 0) return false;
    return IsPseudoFileSystemType(static_cast<long long>(sfs.f_type), st.st_dev);
}

bool IsPathOnPseudoFileSystem(const std::string& nativePath, const struct stat& st) {
    if (OnBlockDevice(st.st_dev)) return false;
    struct statfs sfs {};
    if (::statfs(nativePath.c_str(), &sfs) == 0)
        return IsPseudoFileSystemType(static_cast<long long>(sfs.f_type), st.st_dev);
    return IsPathOnPseudoFileSystem(nativePath);
}

bool IsPathOnPseudoFileSystem(const std::string& nativePath) {
    std::string path = nativePath.empty() ? std::string("/") : nativePath;
    for (;;) {
        struct statfs sfs {};
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (OnBlockDevice(st.st_dev)) return false;
            if (::statfs(path.c_str(), &sfs) == 0)
                return IsPseudoFileSystemType(static_cast<long long>(sfs.f_type), st.st_dev);
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Judge a path that does not exist (yet) by the folder above it.
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return false;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

}  // namespace Os::Fs
