// The shell's tests: every page of the main dialog a bare named page.
#include "AppTestSetUp.h"

namespace {

hvtest::AppTestSetUp setUp([] {
    hvtest::UsePages({});
});

}  // namespace
