// The remote-screen window's tests: the connection pages' resources, the
// tools and connection pages in the main dialog (the others bare named pages),
// and the remote-frame factory's default in the tools page's slot, as the
// application has.
#include "AppTestSetUp.h"
#include "HVSync/Connection/ConnectionPages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/RemoteScreen/RemoteFrameWnd.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Tools/ToolsPage.h"

namespace {

const bool g_secondScreen = hvtest::AppTestSetUp::WantHighDpiScreen();

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterConnectionResources();
    hvtest::UsePages({HVShare::MakeToolsPage, HVShare::MakeConnectionPage});
    HVShare::RemoteFrameFactory() = HVShare::DefaultRemoteFrameFactory();
});

}  // namespace
