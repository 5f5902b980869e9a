// The application's tests: everything the application object assembles.
#include "AppTestSetUp.h"
#include "HVSync/App/Application.h"

namespace {

hvtest::AppTestSetUp setUp([] { HVShare::RegisterApplication(); });

}  // namespace
