#include "ToolFactories.h"
#include "HVSync/DragDropFrame.h"
#include "HVSync/RemoteFrameWnd.h"

#include "ObsServerFactory.h"

namespace HVShare {

ExplorerFrameFactoryFn& ExplorerFrameFactory() {
    // The explorer frame on both file systems and the product's key.
    static ExplorerFrameFactoryFn factory = [](Base::SmartPtr<OrvelleLib::IFileSystem> local,
                                               Base::SmartPtr<OrvelleLib::IFileSystem> remote,
                                               const Base::String& registryKey) -> IToolFrame* {
        return CDragDropFrame::LoadNew(new CDragDropFrame(local, remote, 0, 0, registryKey));
    };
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
