#pragma once
// Two computers for the migration tests, each a drive map rooted in a
// temporary folder with a fake home (never the real one):
//   A, the old computer: user alice, a fixed c: and a removable e:;
//   B, the new computer: user bob, a fixed c: only.
// Each side's machine and user environments are made by the platform start-up
// itself (passwd fixture, $HOME and $XDG_CONFIG_HOME pointing into the fake
// home, the computer's drive map in force) and handed to that computer's
// local file system. A's file system can also be served over loopback TCP,
// so that B sees it as the remote computer.
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/Platform.h"
#include "FreePort.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace migtest {

using Base::SmartPtr;
using Base::String;

// Sets (value given) or removes (no value) an environment variable for its
// lifetime and puts the old state back.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : m_name(name) {
        const char* old = std::getenv(name);
        if (old) m_old = std::string(old);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvOverride() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// An ISystem over a given file system (a wrapper that fails or lies).
class FsSystem : public OrvelleLib::ISystem {
public:
    explicit FsSystem(SmartPtr<OrvelleLib::IFileSystem> fs) : m_fs(fs) {}
    SmartPtr<OrvelleLib::IFileSystem> get_FileSystem() override { return m_fs; }
    SmartPtr<OrvelleLib::IFileSystem> get_ExceptionlessFileSystem() override { return m_fs; }

private:
    SmartPtr<OrvelleLib::IFileSystem> m_fs;
};

struct Computer {
    std::filesystem::path root;  // holds c/, e/, passwd
    std::string user;
    std::shared_ptr<const Os::Fs::DriveMap> drives;
    SmartPtr<OrvelleLib::CLocalFileSystem> fs;
    SmartPtr<Platform::CPlatformNT> platform;

    std::filesystem::path C(const std::string& rel = "") const { return rel.empty() ? root / "c" : root / "c" / rel; }
    std::filesystem::path E(const std::string& rel = "") const { return rel.empty() ? root / "e" : root / "e" / rel; }
    std::filesystem::path Home(const std::string& rel = "") const {
        return rel.empty() ? C("home/" + user) : C("home/" + user + "/" + rel);
    }
};

class MigrationComputersTest : public ::testing::Test {
protected:
    MigrationComputersTest() {
        A.root = m_temp.path() / "A";
        A.user = "alice";
        B.root = m_temp.path() / "B";
        B.user = "bob";
        for (Computer* c : {&A, &B}) std::filesystem::create_directories(c->Home());
        std::filesystem::create_directories(A.E());
        A.drives = std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{
            {u'C', A.C().string(), Win32::DRIVE_FIXED}, {u'E', A.E().string(), Win32::DRIVE_REMOVABLE}});
        B.drives = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', B.C().string(), Win32::DRIVE_FIXED}});
        A.fs = new OrvelleLib::CLocalFileSystem(A.drives);
        B.fs = new OrvelleLib::CLocalFileSystem(B.drives);
    }
    ~MigrationComputersTest() override { Disconnect(); }

    // The standard homes: alice with Documents, Pictures, Desktop, Downloads
    // and Music at $HOME (no Videos); bob with Pictures at $HOME/Bilder.
    void StandardUserDirs() {
        WriteUserDirs(A,
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                      "XDG_MUSIC_DIR=\"$HOME\"\n");
        for (const char* d : {"Documents", "Pictures", "Desktop", "Downloads"})
            std::filesystem::create_directories(A.Home(d));
        WriteUserDirs(B,
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                      "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    }
    static void WriteUserDirs(const Computer& c, const std::string& text) {
        std::filesystem::create_directories(c.Home(".config"));
        std::ofstream(c.Home(".config/user-dirs.dirs")) << text;
    }
    static void Touch(const std::filesystem::path& p, const std::string& text = "x") {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Builds the computer's environments through the platform start-up and
    // hands them to its file system. With withUserName false the user's
    // USERNAME is removed again (a computer that does not define it).
    void StartPlatform(Computer& c, bool withUserName = true) {
        std::ofstream(c.root / "passwd") << c.user << ":x:1000:1000::" << c.Home().string() << ":/bin/sh\n";
        Platform::CPlatformSources sources;
        sources.passwdFile = (c.root / "passwd").string();
        sources.loginDefsFile = (c.root / "login.defs").string();  // missing: the default range
        sources.currentUid = 1000;
        sources.hostName = c.user == "alice" ? "OLDPC" : "NEWPC";
        EnvOverride home("HOME", c.Home().string());
        EnvOverride config("XDG_CONFIG_HOME", c.Home(".config").string());
        EnvOverride cache("XDG_CACHE_HOME", c.Home(".cache").string());
        EnvOverride userName("USERNAME", std::nullopt);
        Os::Fs::ScopedDriveMapOverride drives(c.drives);
        c.platform = new Platform::CPlatformNT(sources);
        ASSERT_EQ(1, c.platform->Init());
        ASSERT_TRUE(c.platform->get_CurrentUserProfile());
        SmartPtr<Platform::CEnvironment> user = c.platform->get_CurrentUserProfile()->get_Environment();
        if (!withUserName) user->SetLiteralVariable(u"USERNAME", nullptr);
        c.fs->SetEnvironments(c.platform->get_Environment(), user);
    }

    // Serves the computer's file system over loopback TCP; m_remote is the
    // other computer's view of it.
    bool Serve(Computer& served) {
        const int port = FreePort();
        if (!port) return false;
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        m_state = new OrvelleLib::CRemoteFileSystemServer::CServingState(served.fs);
        m_server = new OrvelleLib::CRemoteFileSystemServer(m_serverChannel.Get(), m_state);
        if (m_server->RegisterCallbacks() != 1) return false;
        if (!m_serverChannel->Start() || !m_client->Start()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(m_client->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_remote = new OrvelleLib::CRemoteSystem(m_client);
        return true;
    }
    void Disconnect() {
        if (m_server) m_server->UnregisterCallbacks();
        if (m_client) m_client->Stop();
        if (m_serverChannel) m_serverChannel->Stop();
        m_server = nullptr;
    }
    static int FreePort() { return hvtest::FreePort(); }

    SmartPtr<OrvelleLib::ISystem> LocalA() { return new FsSystem(A.fs.Get()); }
    SmartPtr<OrvelleLib::ISystem> LocalB() { return new FsSystem(B.fs.Get()); }

    hvtest::TempDir m_temp;
    hvtest::TemporaryDataHome m_dataHome;  // deleted files go to its Trash
    Computer A, B;
    SmartPtr<Transports::CTcpChannel> m_serverChannel, m_client;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer::CServingState> m_state;
    SmartPtr<OrvelleLib::CRemoteFileSystemServer> m_server;
    SmartPtr<OrvelleLib::CRemoteSystem> m_remote;
};

}  // namespace migtest
