#pragma once
// The set-up the selection and run page tests share: this computer's real
// core (a private computer, an ordinary user "hvuser" of host HOSTA at home
// on its C: drive) linked over loopback TCP to a serving sync engine of the
// other computer whose served file system the test chooses; message boxes
// recorded and answered from a queue (OK when it is empty).
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "FileOperationTestSupport.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/Platform.h"
#include "ScopedEnv.h"
#include "UILib/Kit/MessageBox.h"
#include "Watchdog.h"

namespace syncpeertest {

inline std::u16string S(const Base::String& s) {
    return s.IsNull() ? std::u16string(u"(null)") : std::u16string(s.View());
}
inline std::u16string Q(const QString& s) { return s.toStdU16String(); }

// Runs the user-interface thread's events until `done` holds.
inline void Pump(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SyncPeerTest : public fotest::TwoComputersTest {
protected:
    // The ordinary user at home in C:\home\hvuser (HOME and the platform's sources).
    void UseOrdinaryUser() {
        std::filesystem::create_directories(Left("home/hvuser"));
        home = std::make_unique<hvtest::ScopedEnv>("HOME", Left("home/hvuser").string());
        std::ofstream(m_temp.path() / "passwd") << "hvuser:x:1000:1000::" << Left("home/hvuser").string()
                                                << ":/bin/sh\n";
        Platform::CPlatformSources sources;
        sources.passwdFile = (m_temp.path() / "passwd").string();
        sources.loginDefsFile = (m_temp.path() / "login.defs").string();
        sources.currentUid = 1000;
        sources.hostName = "HOSTA";
        Platform::CPlatform::SetSources(sources);
    }

    // This computer's drives and initialised core; then the other computer's
    // engine on its own drives, `registerCalls` given its channel before it
    // serves `servedFs`, both linked; `engine` is this computer's sync engine.
    void LinkServingPeer(const Base::SmartPtr<OrvelleLib::CLocalFileSystem>& servedFs,
                         const std::function<void(Transports::CTcpChannel&)>& registerCalls) {
        drives = std::make_unique<Os::Fs::ScopedDriveMapOverride>(m_leftMap);
        ui = HVShare::CUiState::get_Instance();
        installed = std::make_unique<coretest::InstalledCore>(ui.Get());
        ASSERT_EQ(1, ui->Initialize(0));

        peer = new OrvelleLib::CSyncEngine(m_rightMap);
        ASSERT_EQ(peer->InitTask->Start(nullptr), 1);
        int r = 0;
        peer->InitTask->Wait(&r);
        ASSERT_EQ(r, 1);
        const int port = FreePort();
        ASSERT_GT(port, 0);
        m_serverChannel = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        m_client = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        registerCalls(*m_serverChannel.Get());
        ASSERT_EQ(1, peer->UseTransport(m_serverChannel.Get(), 1));
        {
            Base::ScopeLock lock(peer->get_Lock());
            peer->RemoteSystemServer->UnregisterCallbacks();
            peer->RemoteSystemServer = new OrvelleLib::CRemoteSystemServer(
                m_serverChannel.Get(), new OrvelleLib::CRemoteFileSystemServer::CServingState(servedFs));
            ASSERT_EQ(peer->RemoteSystemServer->RegisterCallbacks(), 1);
        }
        ASSERT_EQ(1, ui->RegisterServices(m_client.Get()));
        ASSERT_TRUE(m_serverChannel->Start() && m_client->Start());
        ASSERT_TRUE(hvtest::WaitUntil([&] { return m_client->IsConnected() && m_serverChannel->IsConnected(); },
                                      120000));
        engine = ui->GetSyncEngine();
        ASSERT_TRUE(engine);
    }

    // Each box's text into `boxes`, answered by the next of `answers`.
    void AnswerBoxes() {
        previousHook = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            boxes.push_back(S(box.Text));
            if (answers.empty()) return Win32::IDOK;
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    void RestoreBoxes() { UILib::CMessageBox::SetTestHook(previousHook); }

    // The peer shut down and this computer's core, drives, user and private computer left.
    void Unlink() {
        if (peer) peer->Shutdown();
        engine = nullptr;
        installed.reset();
        drives.reset();
        Platform::CPlatform::SetSources(Platform::CPlatformSources());
        home.reset();
        computer.reset();
    }

    hvtest::Watchdog watchdog;
    std::unique_ptr<coretest::PrivateComputer> computer;
    std::unique_ptr<hvtest::ScopedEnv> home;
    std::unique_ptr<Os::Fs::ScopedDriveMapOverride> drives;
    Base::SmartPtr<HVShare::CUiState> ui;
    std::unique_ptr<coretest::InstalledCore> installed;
    Base::SmartPtr<OrvelleLib::CSyncEngine> peer, engine;
    UILib::CMessageBox::TestHook previousHook;
    std::deque<int> answers;
    std::vector<std::u16string> boxes;
};

}  // namespace syncpeertest
