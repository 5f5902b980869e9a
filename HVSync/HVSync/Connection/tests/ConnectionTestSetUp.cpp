// The connection pages' tests: their resources and their pages in the main
// dialog (the others bare named pages).
#include "AppTestSetUp.h"
#include "HVSync/Connection/ConnectionPages.h"
#include "HVSync/Connection/ConnectionResources.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    HVShare::RegisterConnectionResources();
    hvtest::UsePages({HVShare::MakeConnectionPage});
});

}  // namespace
