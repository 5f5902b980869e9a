/*
 * Holds the process-wide factory slots as function-local statics returned by reference, so a
 * caller can both use and replace what is in them, and each slot gets its starting value on first
 * use.
 */
#include "ToolFactories.h"
#include "HVSync/RemoteFrameWnd.h"

#include "ObsServerFactory.h"

namespace HVShare {

ExplorerFrameFactoryFn& ExplorerFrameFactory() {
    static ExplorerFrameFactoryFn factory;
    return factory;
}

RemoteFrameFactoryFn& RemoteFrameFactory() {
    // The remote-screen window over the core's viewer client.
    static RemoteFrameFactoryFn factory = []() -> IToolFrame* {
        return CRemoteFrameWnd::LoadNew(new CRemoteFrameWnd());
    };
    return factory;
}

IObsServerFactory*& ObsServerFactory() {
    static IObsServerFactory* factory = CObsServerFactory::Instance();
    return factory;
}

}  // namespace HVShare
