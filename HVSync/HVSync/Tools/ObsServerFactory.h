#pragma once
// The application's OBS plug-in server factory: what the tools page's
// OBS-server slot holds unless a test puts its own there.
#include "ToolFactories.h"

namespace HVShare {

class CObsServerFactory : public IObsServerFactory {
public:
    // Whether the core holds a server.
    bool HasServer(HVSyncLib::CCoreUiState* core) override;
    // Whether the core's server serves a plug-in now (its polling flag).
    bool IsServerActive(HVSyncLib::CCoreUiState* core) override;
    // A new server in the core, its pipe task started without a progress
    // sink; false for a null core or when the task did not start.
    bool StartServer(HVSyncLib::CCoreUiState* core) override;

    // The one instance the slot holds by default.
    static CObsServerFactory* Instance();
};

}  // namespace HVShare
