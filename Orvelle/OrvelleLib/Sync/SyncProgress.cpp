/*
 * Estimates raise Total, ticks move Done towards it, and the sink hears only of a changed whole
 * position. Estimates must come first, because a tick cannot take Done past Total.
 */
#include "OrvelleLib/Sync/SyncProgress.h"

#include "Base/Exception.h"

namespace OrvelleLib {

CSyncProgress::CSyncProgress(Platform::IProgress* progress)
    : Progress(progress), Conflicts(new Base::Dictionary<Base::String, uint64_t>()) {}

CSyncProgress::~CSyncProgress() = default;

void CSyncProgress::Tick(uint64_t bytes) {
    uint64_t next = SaturatingAdd(Done, bytes);
    if (next > Total) next = Total;
    // While Total is 0, next is 0 too and equals Done, so this return also prevents 0 / 0 below.
    if (next == Done) return;
    Done = next;
    // With Total 1000, Done 501 gives 200.4 and reports 200; Done 502 gives 200.8 and reports
    // nothing new.
    const double position = static_cast<double>(Done) / static_cast<double>(Total) * 400.0;
    const int32_t reported = static_cast<int32_t>(position);
    if (reported == LastReported) return;
    LastReported = reported;
    if (Progress) Progress->SetPosition(static_cast<unsigned>(reported));
}

void CSyncProgress::EstimateConflict(const char16_t* name, uint64_t bytes) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument LeftItemName is NULL"));
    Conflicts->set_Item(Base::String(std::u16string_view(name)), bytes);
    AddEstimate(bytes);
}

void CSyncProgress::TickConflict(const char16_t* name) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument LeftItemName is NULL"));
    const Base::String key{std::u16string_view(name)};
    uint64_t bytes = 0;
    if (!Conflicts->TryGetValue(key, bytes)) return;
    // Removed before the tick, so a repeated call cannot count the bytes twice.
    Conflicts->Remove(key);
    Tick(bytes);
}

void CSyncProgress::AddEstimate(uint64_t bytes) {
    Total = SaturatingAdd(Total, bytes);
    ++Count;
}

}  // namespace OrvelleLib
