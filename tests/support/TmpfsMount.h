#pragma once
#include <cstdint>
#include <filesystem>

namespace hvtest {

// A small tmpfs mounted on an existing empty folder for the life of the
// object (detached on destruction), for tests that need a second file
// system with a known size inside a test folder. Needs CAP_SYS_ADMIN;
// Ok() is false (and nothing is mounted) without it.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& folder, uint64_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Ok() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

}  // namespace hvtest
