// The application core's life cycle: what Initialize makes and in which
// order, what Shutdown keeps, the process-wide core, the command line of a
// start by the cable-detection service, and the cable channel sending its
// discovery datagrams only when started (inside a network namespace).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "Base/List.h"
#include "CoreTestSupport.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/StressTester.h"
#include "NetNamespace.h"
#include "PairChannel.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;

TEST(CoreUiState, ConstructionMakesNothing) {
    PrivateComputer computer;
    SmartPtr<CCoreUiState> core = new CCoreUiState();
    EXPECT_EQ(0, core->IsInitialized());
    EXPECT_FALSE(core->GetSyncEngine());
    EXPECT_FALSE(core->get_MetricsReporter());
    EXPECT_FALSE(core->get_CableChannel());
    EXPECT_FALSE(core->get_ApplicationSettings());
    EXPECT_EQ(0, core->ConnectionChecked);
    EXPECT_EQ(0, core->get_RemoteBusy());
    EXPECT_EQ(0u, core->get_RemoteFlags());
    Win32::GUID zero{};
    Win32::GUID id = core->get_ConnectionID();
    EXPECT_EQ(0, std::memcmp(&zero, &id, sizeof id));
    // Shutdown before Initialize: 1 and nothing changes.
    EXPECT_EQ(1, core->Shutdown());
    EXPECT_FALSE(core->get_GeneralSettings());
}

TEST(CoreUiState, TheProcessWideCoreIsAPlainCoreUntilReplaced) {
    SmartPtr<CCoreUiState> plain = CCoreUiState::GetInstance();
    ASSERT_TRUE(plain);
    EXPECT_EQ(0, plain->IsInitialized());
    SmartPtr<CCoreUiState> mine = new CCoreUiState();
    CCoreUiState::SetInstance(mine);
    EXPECT_EQ(mine.Get(), CCoreUiState::GetInstance().Get());
    CCoreUiState::SetInstance(nullptr);
    EXPECT_FALSE(CCoreUiState::GetInstance());
    CCoreUiState::SetInstance(plain);
}

// Records, from inside Initialize, what existed when the virtual
// LoadSettings ran.
class OrderRecordingCore : public CCoreUiState {
public:
    int LoadSettings() override {
        ++calls;
        generalExisted = get_GeneralSettings() != nullptr;
        remoteExisted = get_RemoteConnectSettings() != nullptr;
        engineExisted = GetSyncEngine() != nullptr;
        return CCoreUiState::LoadSettings();
    }
    int calls = 0;
    bool generalExisted = false, remoteExisted = true, engineExisted = true;
};

TEST(CoreUiState, InitializeBuildsTheRunAndCallsTheOverrideInItsPlace) {
    PrivateComputer computer;
    SmartPtr<OrderRecordingCore> core = new OrderRecordingCore();
    InstalledCore installed(core.Get());
    ASSERT_EQ(1, core->Initialize(0));
    EXPECT_EQ(1, core->IsInitialized());
    EXPECT_EQ(1, core->calls);
    EXPECT_TRUE(core->generalExisted);
    EXPECT_FALSE(core->remoteExisted);
    EXPECT_FALSE(core->engineExisted);

    SmartPtr<OrvelleLib::CSyncEngine> engine = core->GetSyncEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(OrvelleLib::ConflictAskResolver, engine->ConflictRes);
    EXPECT_EQ(1, engine->InitTask->IsStarted());
    ASSERT_TRUE(core->get_MigrationEngine());
    EXPECT_EQ(1, core->get_MigrationEngine()->ConflictRes);
    EXPECT_EQ(1, core->get_MigrationEngine()->Initialized);
    EXPECT_TRUE(core->get_OSVersion());
    EXPECT_TRUE(core->get_MetricsReporter());
    EXPECT_EQ(0, core->get_MetricsReporter()->get_Enabled());  // no metrics address
    EXPECT_TRUE(core->get_GeneralSettings());
    EXPECT_TRUE(core->get_ApplicationSettings());
    EXPECT_TRUE(core->get_GroupPolicy());
    EXPECT_TRUE(core->get_RemoteConnectSettings());
    EXPECT_TRUE(core->get_UpdateTask());
    EXPECT_EQ(0, core->get_UpdateTask()->IsStarted());
    EXPECT_TRUE(core->GetFileTypeIconCache());
    EXPECT_TRUE(core->GetFileTypeNameCache());
    EXPECT_TRUE(core->get_RemoteServer());
    EXPECT_TRUE(core->get_SettingsAdjuster());
    EXPECT_TRUE(dynamic_cast<CCoreUiState::CUiChannelStatusCallback*>(core->get_StatusCallback().Get()));
    SmartPtr<Transports::CCommunicationChannel> cable = core->get_CableChannel();
    ASSERT_TRUE(dynamic_cast<Transports::CHalvernTcpChannel*>(cable.Get()));
    EXPECT_FALSE(core->get_NetworkChannel());
    EXPECT_FALSE(core->get_AuthenticationServer());
    EXPECT_FALSE(core->get_RemoteClient());
    Win32::GUID zero{};
    Win32::GUID id = core->get_ConnectionID();
    EXPECT_NE(0, std::memcmp(&zero, &id, sizeof id));
    EXPECT_EQ(0x4000, id.Data3 & 0xF000);  // a random GUID

    SmartPtr<RemoteDisplay::CRemoteDisplayGlobalConfig> config = RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance();
    EXPECT_EQ(3u, config->MouseMoveIntervalMs.load());
    EXPECT_EQ(1u, config->FrameWaitTimeoutMs.load());
    EXPECT_EQ(12u, config->PollingThreadCount.load());
    EXPECT_EQ(10u, config->MaxStoredChangeSets.load());
    EXPECT_EQ(1u, config->InputQueueIndex.load());
    EXPECT_EQ(2u, config->AudioQueueIndex.load());
    EXPECT_EQ(0u, config->DiffEnabled.load());

    // A second Initialize makes nothing new.
    ASSERT_EQ(1, core->Initialize(0));
    EXPECT_EQ(engine.Get(), core->GetSyncEngine().Get());
    EXPECT_EQ(cable.Get(), core->get_CableChannel().Get());
    EXPECT_EQ(1, core->calls);
}

TEST(CoreUiState, ShutdownKeepsTheSettingsCachesAndHelpers) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    ASSERT_EQ(1, core->Initialize(0));
    SmartPtr<RemoteDisplay::CSimpleRemoteClient> viewer = new RemoteDisplay::CSimpleRemoteClient(1);
    core->set_RemoteClient(viewer);
    auto general = core->get_GeneralSettings();
    auto settings = core->get_ApplicationSettings();
    auto update = core->get_UpdateTask();
    auto adjuster = core->get_SettingsAdjuster();
    auto icons = core->GetFileTypeIconCache();
    auto reporter = core->get_MetricsReporter();
    EXPECT_EQ(1, core->Shutdown());
    EXPECT_EQ(0, core->IsInitialized());
    // Gone: the engines, the screen server, the status callback, the channels.
    EXPECT_FALSE(core->GetSyncEngine());
    EXPECT_FALSE(core->get_MigrationEngine());
    EXPECT_FALSE(core->get_RemoteServer());
    EXPECT_FALSE(core->get_StatusCallback());
    EXPECT_FALSE(core->get_CableChannel());
    EXPECT_FALSE(core->get_NetworkChannel());
    // Kept: the settings, the reporter object, the caches, the update task,
    // the adjuster and the (closed) viewer client.
    EXPECT_EQ(general.Get(), core->get_GeneralSettings().Get());
    EXPECT_EQ(settings.Get(), core->get_ApplicationSettings().Get());
    EXPECT_TRUE(core->get_GroupPolicy());
    EXPECT_TRUE(core->get_RemoteConnectSettings());
    EXPECT_EQ(reporter.Get(), core->get_MetricsReporter().Get());
    EXPECT_EQ(update.Get(), core->get_UpdateTask().Get());
    EXPECT_EQ(adjuster.Get(), core->get_SettingsAdjuster().Get());
    EXPECT_EQ(icons.Get(), core->GetFileTypeIconCache().Get());
    EXPECT_TRUE(core->GetFileTypeNameCache());
    EXPECT_EQ(viewer.Get(), core->get_RemoteClient().Get());
    EXPECT_TRUE(core->get_OSVersion());
    // The general settings were saved.
    uint32_t type = 0, v = 0;
    EXPECT_TRUE(ReadValue(HVSyncLib::CGeneralSettingsStore::KeyName, u"SpatialAudio", type, v));
    // Shut down twice: 1, nothing more.
    EXPECT_EQ(1, core->Shutdown());
    // A later Initialize builds everything again.
    ASSERT_EQ(1, core->Initialize(0));
    EXPECT_TRUE(core->GetSyncEngine());
    EXPECT_NE(general.Get(), core->get_GeneralSettings().Get());
}

TEST(CoreUiState, ShutdownJoinsTheThreadsOfTheTasksItHolds) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    ASSERT_EQ(1, core->Initialize(0));
    // The update check (no server here) ends by itself; the burst is still
    // waiting for its link when the run ends.
    SmartPtr<Platform::CCheckForUpdatesTask> update = core->get_UpdateTask();
    SmartPtr<HVSyncLib::CStressTesterBurstTask> burst = core->get_StressBurstTask();
    ASSERT_TRUE(update && burst);
    ASSERT_EQ(1, update->Start(nullptr));
    ASSERT_EQ(1, burst->Start(nullptr));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return update->IsRunning() == 0; }, 60000));
    EXPECT_EQ(1, update->IsStarted());  // ended, its thread not joined yet
    EXPECT_EQ(1, core->Shutdown());
    // Both threads joined and their runs forgotten: nothing is left to end
    // after the process's last line.
    EXPECT_EQ(0, update->IsStarted());
    EXPECT_EQ(0, burst->IsStarted());
}

TEST(CoreUiState, CableDetectLaunchNeedsExactlyTheSwitch) {
    struct Case {
        std::vector<const char16_t*> args;  // a null entry is a null String
        bool expected;
    };
    const std::vector<Case> cases = {
        {{u"/opt/hv/HVShare", u"/cabledetect"}, true},
        {{u"/opt/hv/HVShare", u"/CABLEDETECT"}, true},
        {{u"/opt/hv/HVShare", u"/CableDetect"}, true},
        {{u"/opt/hv/HVShare", u"/cabledetect", u"/wait"}, false},
        {{u"/opt/hv/HVShare"}, false},
        {{u"/opt/hv/HVShare", u"/wait"}, false},
        {{u"/opt/hv/HVShare", u"cabledetect"}, false},
        {{u"/opt/hv/HVShare", nullptr}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SmartPtr<Base::List<String>> list = new Base::List<String>();
        for (const char16_t* a : c.args) list->Add(a ? String(a) : String(nullptr));
        EXPECT_EQ(c.expected, CCoreUiState::IsCableDetectArguments(list)) << c.args.size();
    }
    EXPECT_FALSE(CCoreUiState::IsCableDetectArguments(nullptr));
    EXPECT_FALSE(CCoreUiState::IsCableDetectLaunch());  // this test program has other arguments
}

// The cable channel of a core in one namespace broadcasts its discovery
// datagrams to the other end of the cable only once started (without a
// start its discovery port stays free).
TEST(CoreUiState, StartChannelDecidesWhetherDiscoveryRuns) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    for (int startChannel : {1, 0}) {
        SCOPED_TRACE(startChannel);
        int receiver = -1;
        ASSERT_TRUE(cable.b().Run([&] {
            receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(Transports::CBroadcastTcpChannel::DefaultBroadcastPort);
            ASSERT_EQ(0, ::bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a));
        }));
        // A datagram of the cable's discovery arrives (within a watchdog).
        auto datagramArrives = [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{receiver, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                uint8_t buf[64];
                ssize_t n = ::recv(receiver, buf, sizeof buf, 0);
                uint32_t priority = 0;
                if (Transports::CBroadcastTcpChannel::ParseDatagram(buf, n > 0 ? static_cast<size_t>(n) : 0, priority))
                    return true;
            }
            return false;
        };
        PrivateComputer computer;
        ASSERT_TRUE(cable.a().Run([&] {
            InstalledCore core(new CCoreUiState());
            ASSERT_EQ(1, core->Initialize(startChannel));
            SmartPtr<Transports::CCommunicationChannel> channel = core->get_CableChannel();
            ASSERT_TRUE(channel);
            if (startChannel) {
                EXPECT_TRUE(datagramArrives());
            } else {
                // Nothing listens for discovery here: the port is free.
                int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const std::string device = cable.options().nameA;  // where the channel would listen
                ::setsockopt(probe, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size() + 1));
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(Transports::CBroadcastTcpChannel::DefaultBroadcastPort);
                EXPECT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a));
                ::close(probe);
                // Once started by hand, the same channel broadcasts.
                channel->Start();
                EXPECT_TRUE(datagramArrives());
            }
        }));
        ::close(receiver);
    }
}

}  // namespace
