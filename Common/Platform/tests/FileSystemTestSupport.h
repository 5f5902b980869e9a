#pragma once
// Helpers of the file-system helper and temporary-folder tests: a private C:
// drive, and entries that cannot be deleted (the immutable flag, which needs
// CAP_LINUX_IMMUTABLE).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "OsLayer/Files/DriveMap.h"
#include "TempDir.h"

namespace hvtest {

// C: is dir/c for the lifetime of the object.
class PrivateDriveC {
public:
    PrivateDriveC() {
        m_c = m_dir.path() / "c";
        std::filesystem::create_directories(m_c);
        m_override = std::make_unique<Os::Fs::ScopedDriveMapOverride>(std::make_shared<Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', m_c.string(), Win32::DRIVE_FIXED}}));
    }
    const std::filesystem::path& c() const { return m_c; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::filesystem::path m_c;
    std::unique_ptr<Os::Fs::ScopedDriveMapOverride> m_override;
};

// Sets or clears the immutable flag of a file; false when the system refuses.
inline bool SetImmutable(const std::filesystem::path& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// An immutable file for the lifetime of the object (cleared again after).
class ImmutableFile {
public:
    explicit ImmutableFile(std::filesystem::path path) : m_path(std::move(path)) {
        WriteFile(m_path, "locked");
        m_ok = SetImmutable(m_path, true);
    }
    ~ImmutableFile() {
        if (m_ok) SetImmutable(m_path, false);
    }
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_path;
    bool m_ok = false;
};

}  // namespace hvtest
