#include "ToolFactories.h"

namespace HVShare {

ExplorerFrameFactoryFn& ExplorerFrameFactory() {
    static ExplorerFrameFactoryFn factory;
    return factory;
}

RemoteFrameFactoryFn& RemoteFrameFactory() {
    static RemoteFrameFactoryFn factory;
    return factory;
}

IObsServerFactory*& ObsServerFactory() {
    static IObsServerFactory* factory = nullptr;
    return factory;
}

}  // namespace HVShare
