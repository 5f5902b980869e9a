#include "HVSync/App/Application.h"

#include <mutex>

#include "HVSync/Connection/ConnectionPages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/RemoteScreen/RemoteFrameWnd.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Selection/SelectionPages.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncPages.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Tools/ToolsPage.h"

namespace HVShare {

UILib::CWizardPage* MakeApplicationPage(const Base::String& name, UILib::CWizard* wizard) {
    for (auto make : {MakeToolsPage, MakeConnectionPage, MakeSyncPage, MakeSelectionPage})
        if (UILib::CWizardPage* page = make(name, wizard)) return page;
    return nullptr;
}

void RegisterApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterResources();
        RegisterConnectionResources();
        RegisterSyncResources();
        RegisterPickResources();
        RegisterCreateFolderStrings();
        COrvelleDlg::PageFactory() = MakeApplicationPage;
        ExplorerFrameFactory() = DefaultExplorerFrameFactory();
        RemoteFrameFactory() = DefaultRemoteFrameFactory();
    });
}

}  // namespace HVShare
