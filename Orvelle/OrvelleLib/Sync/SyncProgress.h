#pragma once
// CSyncProgress: the progress of one folder-synchronizer run. Turns the bytes
// transferred against the estimated total into positions of a range of 400
// on a progress sink, and keeps the sizes of the conflicts found while
// estimating so that handling one later advances the bar by its size.
//
// Done and Total saturate at 2^64-1 (sizes may come from the other computer).
// Used on the thread of its run only.
#include <cstdint>

#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "Platform/Progress.h"

namespace OrvelleLib {

class CSyncProgress : public virtual Base::Object {
public:
    // The sink is not owned and may be null.
    explicit CSyncProgress(Platform::IProgress* progress);
    ~CSyncProgress() override;

    // Done += bytes (capped at Total); a new position (Done / Total x 400,
    // truncated) goes to the sink when it differs from LastReported.
    void Tick(uint64_t bytes);
    // Records a conflict's size under its name (a second call replaces the
    // size), adds it to Total and 1 to Count. Null name:
    // ArgumentNullException "Argument LeftItemName is NULL".
    void EstimateConflict(const char16_t* name, uint64_t bytes);
    // Ticks a recorded conflict's size once and forgets it; unknown names do
    // nothing. Null name: as above.
    void TickConflict(const char16_t* name);

    // Adds a planned transfer: Total += bytes (saturating), Count += 1.
    void AddEstimate(uint64_t bytes);
    // a + b, or 2^64-1 when that overflows.
    static uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return OrvelleLib::SaturatingAdd(a, b); }

    Platform::IProgress* Progress;
    Base::SmartPtr<Base::Dictionary<Base::String, uint64_t>> Conflicts;
    uint64_t Done = 0;
    uint64_t Total = 0;
    uint64_t Count = 0;
    int32_t LastReported = 0;
};

}  // namespace OrvelleLib
