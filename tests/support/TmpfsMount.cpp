/*
 * Mounts the tmpfs in the constructor and detaches it in the destructor only if that mount
 * succeeded, so a failed object never unmounts what was there before.
 */
#include "TmpfsMount.h"

#include <sys/mount.h>

#include <string>

namespace hvtest {

TmpfsMount::TmpfsMount(const std::filesystem::path& folder, uint64_t bytes) : m_folder(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
}

}  // namespace hvtest
