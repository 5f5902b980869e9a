#pragma once
// The two computers of a clipboard file transfer in one process: two sync
// engines joined over loopback TCP. `sender` serves its drive C: from a
// temporary folder (the other computer, whose files a files state names);
// `receiver` uses the drive map in force (this computer) and copies. The
// temporary-folder pool's base (XDG_CACHE_HOME) and the Trash (XDG_DATA_HOME)
// are temporary folders too. Header only: its users link the sync engine and
// the TCP channel.
//
//   hvtest::ClipboardEngines engines;
//   ASSERT_TRUE(engines.Start()) << engines.error;
//   engines.WritePeerFile("docs/a.txt", "a");   // C:\docs\a.txt over there
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "FreePort.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace hvtest {

class ClipboardEngines {
public:
    ClipboardEngines() = default;
    ~ClipboardEngines() { Stop(); }
    ClipboardEngines(const ClipboardEngines&) = delete;
    ClipboardEngines& operator=(const ClipboardEngines&) = delete;

    // Initialises both engines and connects them; false with `error` set.
    bool Start() {
        std::filesystem::create_directories(m_temp.path() / "peer/c");
        m_peerMap = std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', (m_temp.path() / "peer/c").string(), Win32::DRIVE_FIXED}});
        receiver = new OrvelleLib::CSyncEngine();
        sender = new OrvelleLib::CSyncEngine(m_peerMap);
        for (OrvelleLib::CSyncEngine* e : {receiver.Get(), sender.Get()}) {
            int r = 0;
            if (e->InitTask->Start(nullptr) != 1 || !e->InitTask->Wait(&r) || r != 1)
                return Fail("a sync engine does not initialise");
        }
        const int port = FreePort();
        if (port == 0) return Fail("no free loopback port");
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_clientChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        if (receiver->UseTransport(m_clientChannel.Get(), 1) != 1 || sender->UseTransport(m_serverChannel.Get(), 1) != 1)
            return Fail("the engines do not take the channels");
        if (!m_serverChannel->Start() || !m_clientChannel->Start()) return Fail("the channels do not start");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(m_clientChannel->GetStatus() == 1 && m_serverChannel->GetStatus() == 1)) {
            if (std::chrono::steady_clock::now() > deadline) return Fail("the channels do not connect");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_started = true;
        return true;
    }
    void Stop() {
        if (!m_started) return;
        m_started = false;
        receiver->Shutdown();
        sender->Shutdown();
    }

    // A path under the other computer's drive C:.
    std::filesystem::path PeerPath(const std::string& relative) const { return m_temp.path() / "peer/c" / relative; }
    void WritePeerFile(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = PeerPath(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The base of the temporary-folder pool of this computer.
    std::filesystem::path PoolBase() const { return m_temp.path() / "cache/halvern-share/Temp"; }

    Base::SmartPtr<OrvelleLib::CSyncEngine> receiver, sender;
    std::string error;

private:
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }

    TempDir m_temp;
    ScopedEnv m_cache{"XDG_CACHE_HOME", (m_temp.path() / "cache").string()};
    TemporaryDataHome m_dataHome;  // deleted files go to its Trash
    std::shared_ptr<const Os::Fs::DriveMap> m_peerMap;
    Base::SmartPtr<Transports::CTcpChannel> m_serverChannel, m_clientChannel;
    bool m_started = false;
};

}  // namespace hvtest
