/*
 * Answers questions about the core's OBS server from the core alone and keeps no state of its own,
 * so one shared instance serves all callers.
 */
#include "ObsServerFactory.h"

#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/ObsPluginServer.h"

namespace HVShare {

bool CObsServerFactory::HasServer(HVSyncLib::CCoreUiState* core) { return core && core->get_ObsServer(); }

bool CObsServerFactory::IsServerActive(HVSyncLib::CCoreUiState* core) {
    Base::SmartPtr<HVSyncLib::CObsPluginServer> server = core ? core->get_ObsServer() : nullptr;
    return server && server->get_PollingStarted() != 0;
}

bool CObsServerFactory::StartServer(HVSyncLib::CCoreUiState* core) {
    if (!core) return false;
    Base::SmartPtr<HVSyncLib::CObsPluginServer> server = new HVSyncLib::CObsPluginServer();
    // Stored before its task starts; a failed start returns false but does not take the server out
    // again.
    core->set_ObsServer(server);
    return server->get_Task()->Start(nullptr) != 0;
}

CObsServerFactory* CObsServerFactory::Instance() {
    static CObsServerFactory factory;
    return &factory;
}

}  // namespace HVShare
