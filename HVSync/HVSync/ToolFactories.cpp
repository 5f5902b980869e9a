#include "ToolFactories.h"

#include "ObsServerFactory.h"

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
    static IObsServerFactory* factory = CObsServerFactory::Instance();
    return factory;
}

}  // namespace HVShare
