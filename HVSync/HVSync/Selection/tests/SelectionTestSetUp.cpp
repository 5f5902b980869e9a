// The selection pages' and folder pickers' tests: their resources and the run
// pages', and both kinds of page in the main dialog (the others bare named
// pages).
#include "AppTestSetUp.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Selection/SelectionPages.h"
#include "HVSync/Sync/SyncPages.h"
#include "HVSync/Sync/SyncResources.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterSyncResources();
    HVShare::RegisterPickResources();
    hvtest::UsePages({HVShare::MakeSelectionPage, HVShare::MakeSyncPage});
});

}  // namespace
