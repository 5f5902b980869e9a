#pragma once
// CMigrationLog: the transfer log of a migration. It is the sync log with the
// migration's own title ("Transfer Log"), summary and sections, and one more
// list for failures that are not file copies (a destination folder that
// cannot be created). A migration copies one way, so every copy it records
// is a send: copied files go to the files-sent list, failed copies to the
// send failures.
//
// The file (CR LF line ends, as the sync log writes it):
//   Transfer Log
//   _________________________________________
//
//   Started:   \t<start>
//   Completed: \t<end>
//
//   Files Copied:     <n>[ (<size>)]
//
//   Copy Failures:    <n>
//   Other Failures:   <n>
// then, each only when it has entries, the sections "File Copy Failures",
// "Other Failures" and "Files Copied".
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/SyncLog.h"

namespace OrvelleLib {

class CMigrationLog : public virtual Base::Object, public CSyncLog {
public:
    explicit CMigrationLog(Os::IClock* clock = nullptr);
    ~CMigrationLog() override;

    // Appends a copy of the text; nothing for a null or empty text.
    virtual void AddOtherFailure(const char16_t* text);

    // The sync log's reset, the other failures emptied, and both byte
    // counters zeroed, so that a run's size part and report count only that
    // run's bytes.
    void Reset() override;
    // Non-zero when a copy failure, a receive failure or another failure was
    // recorded.
    int HasFailures() override;
    // "Transfer Log".
    Base::String get_Title() override;
    void WriteSummary(FILE* file) override;
    void WriteLists(FILE* file) override;

    Base::SmartPtr<Base::List<Base::String>> OtherFailures;
};

}  // namespace OrvelleLib
