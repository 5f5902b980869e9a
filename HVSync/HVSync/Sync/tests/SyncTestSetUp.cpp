// The sync and migration pages' tests: their resources and their pages in the
// main dialog (the others bare named pages).
#include "AppTestSetUp.h"
#include "HVSync/Sync/SyncPages.h"
#include "HVSync/Sync/SyncResources.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterSyncResources();
    hvtest::UsePages({HVShare::MakeSyncPage});
});

}  // namespace
