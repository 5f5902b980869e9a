// The tools page's tests: the connection pages' resources, and the tools and
// connection pages in the main dialog (the others bare named pages).
#include "AppTestSetUp.h"
#include "HVSync/Connection/ConnectionPages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Tools/ToolsPage.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterConnectionResources();
    hvtest::UsePages({HVShare::MakeToolsPage, HVShare::MakeConnectionPage});
});

}  // namespace
