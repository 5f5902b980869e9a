#include "OrvelleLib/Migration/MigrationLog.h"

namespace OrvelleLib {

CMigrationLog::CMigrationLog(Os::IClock* clock) : CSyncLog(clock), OtherFailures(new Base::List<Base::String>()) {}

CMigrationLog::~CMigrationLog() = default;

void CMigrationLog::AddOtherFailure(const char16_t* text) {
    if (!text || text[0] == 0) return;
    OtherFailures->Add(Base::String(text));
}

void CMigrationLog::Reset() {
    CSyncLog::Reset();
    OtherFailures->Clear();
    SentBytes = 0;
    ReceivedBytes = 0;
}

int CMigrationLog::HasFailures() {
    return (SendFailures && SendFailures->get_Count() > 0) || (ReceiveFailures && ReceiveFailures->get_Count() > 0) ||
                   OtherFailures->get_Count() > 0
               ? 1
               : 0;
}

Base::String CMigrationLog::get_Title() { return Base::String(u"Transfer Log"); }

void CMigrationLog::WriteSummary(FILE* file) {
    const int copied = FilesSent ? FilesSent->get_Count() : 0;
    const int failed = SendFailures ? SendFailures->get_Count() : 0;
    Base::String text = Base::String::Format(
        u"%s\n_________________________________________\n\nStarted:   \t%s\nCompleted: \t%s\n\nFiles Copied:     "
        u"%s%s\n\nCopy Failures:    %s\nOther Failures:   %s\n\n\n",
        get_Title(), FormatTime(StartTime), FormatTime(EndTime), Base::String::Format(u"%d", copied),
        SizePart(FilesSent, SentBytes), Base::String::Format(u"%d", failed),
        Base::String::Format(u"%d", OtherFailures->get_Count()));
    WriteText(file, text);
}

void CMigrationLog::WriteLists(FILE* file) {
    if (SendFailures && SendFailures->get_Count() > 0) {
        WriteHeader(file, u"File Copy Failures");
        WriteList(file, SendFailures);
    }
    if (OtherFailures->get_Count() > 0) {
        WriteHeader(file, u"Other Failures");
        WriteList(file, OtherFailures);
    }
    if (FilesSent && FilesSent->get_Count() > 0) {
        WriteHeader(file, u"Files Copied");
        WriteList(file, FilesSent);
    }
}

}  // namespace OrvelleLib
