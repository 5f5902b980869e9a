// The explorer's tests: the connection pages' resources, the tools and
// connection pages in the main dialog (the others bare named pages), and the
// explorer factory's default in the tools page's slot, as the application has.
#include "AppTestSetUp.h"
#include "HVSync/Connection/ConnectionPages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Tools/ToolsPage.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterConnectionResources();
    hvtest::UsePages({HVShare::MakeToolsPage, HVShare::MakeConnectionPage});
    HVShare::ExplorerFrameFactory() = HVShare::DefaultExplorerFrameFactory();
});

}  // namespace
