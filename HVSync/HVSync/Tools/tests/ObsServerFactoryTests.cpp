// The tools page's OBS-server slot: the application's own factory is there
// by default, and the server it starts listens on this user's socket and is
// kept by the core.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "HVSync/Tools/ObsServerFactory.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(ObsServerFactory, TheSlotHoldsTheApplicationsFactoryAndItsServerListens) {
    hvtest::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    hvtest::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    HVShare::IObsServerFactory* factory = HVShare::ObsServerFactory();
    ASSERT_NE(nullptr, factory);
    ASSERT_NE(nullptr, dynamic_cast<HVShare::CObsServerFactory*>(factory));

    Base::SmartPtr<HVSyncLib::CCoreUiState> core = new HVSyncLib::CCoreUiState();
    EXPECT_FALSE(factory->HasServer(core.Get()));
    EXPECT_FALSE(factory->IsServerActive(core.Get()));
    EXPECT_FALSE(factory->StartServer(nullptr));
    ASSERT_TRUE(factory->StartServer(core.Get()));
    EXPECT_TRUE(factory->HasServer(core.Get()));
    EXPECT_FALSE(factory->IsServerActive(core.Get()));  // no plug-in yet

    Base::SmartPtr<HVSyncLib::CObsPluginServer> server = core->get_ObsServer();
    ASSERT_TRUE(server);
    const fs::path socket = runtime.path() / "halvern-share/HalvernShareObsServer.sock";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(socket).permissions() & fs::perms::all);
    server->get_Task()->CancelAndWait();
    EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
