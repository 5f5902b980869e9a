#pragma once
// A drive map whose c: is rooted in a fresh temporary folder.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/LastError.h"
#include "TempDir.h"

namespace hvtest {

class DriveRootTest : public ::testing::Test {
protected:
    DriveRootTest() {
        std::filesystem::create_directories(m_temp.path() / "c");
        m_root = (m_temp.path() / "c").string();
        m_drives = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', m_root, Win32::DRIVE_FIXED}});
    }

    const Os::Fs::DriveMap& Drives() const { return *m_drives; }
    // The native path of a name below the c: root.
    std::string Native(const std::string& rel) const { return rel.empty() ? m_root : m_root + "/" + rel; }
    const std::string& Root() const { return m_root; }
    const TempDir& Temp() const { return m_temp; }

    TempDir m_temp;
    std::string m_root;
    std::shared_ptr<const Os::Fs::DriveMap> m_drives;
};

}  // namespace hvtest
