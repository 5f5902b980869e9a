#pragma once
// Helpers of the file-system tests: exception checks, an in-memory file
// system for the operations IFileSystem builds on the others, and a c: drive
// rooted in a temporary folder with its own Trash.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "TempDir.h"

namespace orvtest {

// Runs fn and expects a Base exception of type E with the given message.
template <class E>
void ExpectThrows(const std::function<void()>& fn, const char16_t* message) {
    bool thrown = false;
    try {
        fn();
    } catch (Base::Exception* e) {
        thrown = true;
        EXPECT_NE(dynamic_cast<E*>(e), nullptr) << "another exception type";
        EXPECT_EQ(e->get_Message(), Base::String(message)) << e->get_Message().ToUtf8String();
        delete e;
    }
    EXPECT_TRUE(thrown) << "no exception";
}

inline std::string Utf8(const Base::String& s) { return s.ToUtf8String(); }

// Sets an environment variable for its lifetime and puts the old value back.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvVar() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// A file system whose pure operations answer from fields the test sets; the
// operations IFileSystem builds on them are the ones under test.
class FakeFileSystem : public OrvelleLib::IFileSystem {
public:
    Base::SmartPtr<OrvelleLib::CFileSystemInfo> info;  // what GetFileSystemInfo gives
    int infoCalls = 0;
    std::map<std::u16string, std::u16string> variables;  // for ExpandEnvironmentVariables
    std::map<std::u16string, Win32::DWORD> attributes;   // for GetFileAttributes_ / FolderExists
    Base::SmartPtr<Base::List<Base::SmartPtr<OrvelleLib::CFileInfo>>> subFolders;  // for GetSubFolders
    std::u16string lastListed;

    Base::SmartPtr<OrvelleLib::CFileSystemInfo> GetFileSystemInfo() override {
        ++infoCalls;
        return info;
    }
    Base::SmartPtr<Base::List<Base::String>> GetDriveRoots() override { return nullptr; }
    Base::SmartPtr<Base::List<Base::SmartPtr<OrvelleLib::CDriveInfo>>> GetDrives() override { return nullptr; }
    Base::SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t*) override { return nullptr; }
    // Replaces whole-text "%NAME%" references only (enough for the base).
    Base::String ExpandEnvironmentVariables(const char16_t* text) override {
        std::u16string t(text);
        if (t.size() > 2 && t.front() == u'%' && t.back() == u'%') {
            auto it = variables.find(t.substr(1, t.size() - 2));
            if (it != variables.end()) return Base::String(std::u16string_view(it->second));
        }
        return Base::String(std::u16string_view(t));
    }
    void* CreateFile_(const char16_t*, Win32::DWORD, Win32::DWORD, Win32::DWORD, Win32::DWORD) override {
        return Win32::INVALID_HANDLE_VALUE;
    }
    int ReadFile_(void*, void*, Win32::DWORD, Win32::DWORD*) override { return 0; }
    int WriteFile_(void*, const void*, Win32::DWORD, Win32::DWORD*) override { return 0; }
    int SetFilePointerEx_(void*, Win32::LARGE_INTEGER, Win32::LARGE_INTEGER*, Win32::DWORD) override { return 0; }
    int SetFileTime_(void*, const Win32::FILETIME*, const Win32::FILETIME*, const Win32::FILETIME*) override {
        return 0;
    }
    int CloseFile(void*) override { return 0; }
    Base::SmartPtr<OrvelleLib::CFileInfo> GetFileInfo(const char16_t*) override { return nullptr; }
    int DeleteFile_(const char16_t*) override { return 0; }
    int RenameFile(const char16_t*, const char16_t*) override { return 0; }
    Win32::DWORD GetFileAttributes_(const char16_t* path) override {
        auto it = attributes.find(path);
        return it == attributes.end() ? Win32::INVALID_FILE_ATTRIBUTES : it->second;
    }
    int SetFileAttributes_(const char16_t*, Win32::DWORD) override { return 0; }
    int FolderExists(const char16_t* path) override {
        Win32::DWORD a = GetFileAttributes_(path);
        return a != Win32::INVALID_FILE_ATTRIBUTES && (a & Win32::FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    }
    int CreateFolder(const char16_t*) override { return 0; }
    int DeleteFolder(const char16_t*) override { return 0; }
    Base::SmartPtr<Base::List<Base::SmartPtr<OrvelleLib::CFileInfo>>> GetFiles(const char16_t*) override {
        return nullptr;
    }
    Base::SmartPtr<Base::List<Base::SmartPtr<OrvelleLib::CFileInfo>>> GetSubFolders(const char16_t* path) override {
        lastListed = path;
        return subFolders;
    }
    Win32::DWORD GetLastError() override { return 0; }
};

// A c: drive rooted in a fresh temporary folder, XDG_DATA_HOME (and so the
// home Trash) in the same folder, and a local file system on that map.
class LocalDriveTest : public ::testing::Test {
protected:
    LocalDriveTest()
        : m_xdg("XDG_DATA_HOME", (m_temp.path() / "xdg").string()) {
        std::filesystem::create_directories(m_temp.path() / "c");
        std::filesystem::create_directories(m_temp.path() / "xdg");
        m_root = (m_temp.path() / "c").string();
        m_drives = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', m_root, Win32::DRIVE_FIXED}});
        m_fs = new OrvelleLib::CLocalFileSystem(m_drives);
    }

    // The native path of a name below the c: root.
    std::string Native(const std::string& rel) const { return rel.empty() ? m_root : m_root + "/" + rel; }
    std::filesystem::path TrashFiles() const { return m_temp.path() / "xdg" / "Trash" / "files"; }
    // Names in the Trash.
    std::vector<std::string> Trashed() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(TrashFiles())) return names;
        for (auto& e : std::filesystem::directory_iterator(TrashFiles())) names.push_back(e.path().filename().string());
        return names;
    }

    hvtest::TempDir m_temp;
    ScopedEnvVar m_xdg;
    std::string m_root;
    std::shared_ptr<const Os::Fs::DriveMap> m_drives;
    Base::SmartPtr<OrvelleLib::CLocalFileSystem> m_fs;
};

}  // namespace orvtest
