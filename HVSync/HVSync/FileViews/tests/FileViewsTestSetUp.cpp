// The file views' tests: the create-folder dialog's strings, as the
// application registers them at start-up.
#include "AppTestSetUp.h"
#include "HVSync/FileViews/CreateFolderDialog.h"

namespace {

hvtest::AppTestSetUp setUp([] { HVShare::RegisterCreateFolderStrings(); });

}  // namespace
