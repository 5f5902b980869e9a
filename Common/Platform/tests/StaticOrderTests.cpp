// The process-wide objects exist before the static objects of the higher
// numbers in StaticOrder.h are built (a later library's global may use them
// from its constructor) and after those are destroyed.
#include <gtest/gtest.h>

#include "Platform/MemoryCopier.h"
#include "Platform/StaticOrder.h"
#include "Platform/TempDirectoryPool.h"
#include "Platform/WorkerParallelPool.h"

namespace {

// Built with a number above every Platform object, as a library above
// Platform builds its globals.
struct StartupProbe {
    bool tempDirectoryPool;
    bool fileCopyPool;
    bool imagePool;
    bool memoryCopier;
    StartupProbe()
        : tempDirectoryPool(Platform::g_TempDirectoryPool.Get() != nullptr),
          fileCopyPool(Platform::g_FileCopyWorkerPool.Get() != nullptr),
          imagePool(Platform::g_ImageWorkerPool.Get() != nullptr),
          memoryCopier(Platform::g_MemoryCopier.Get() != nullptr) {}
};

StartupProbe g_Probe HV_STATIC_ORDER(HV_STATIC_ORDER_TEMP_DIRECTORY_POOL + 5);

}  // namespace

TEST(StaticOrder, PlatformObjectsExistBeforeLaterStartupObjects) {
    EXPECT_TRUE(g_Probe.tempDirectoryPool);
    EXPECT_TRUE(g_Probe.fileCopyPool);
    EXPECT_TRUE(g_Probe.imagePool);
    EXPECT_TRUE(g_Probe.memoryCopier);
}
