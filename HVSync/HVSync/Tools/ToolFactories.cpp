#include "HVSync/Tools/ToolFactories.h"

#include "HVSync/Tools/ObsServerFactory.h"

namespace HVShare {

ExplorerFrameFactoryFn& ExplorerFrameFactory() {
    // Empty until the application object puts the explorer frame's default
    // there (CDragDropFrame's DefaultExplorerFrameFactory).
    static ExplorerFrameFactoryFn factory;
    return factory;
}

RemoteFrameFactoryFn& RemoteFrameFactory() {
    // Empty until the application object puts the remote-screen window's
    // default there (CRemoteFrameWnd's DefaultRemoteFrameFactory).
    static RemoteFrameFactoryFn factory;
    return factory;
}

IObsServerFactory*& ObsServerFactory() {
    static IObsServerFactory* factory = CObsServerFactory::Instance();
    return factory;
}

}  // namespace HVShare
