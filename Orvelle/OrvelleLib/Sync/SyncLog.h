#pragma once
// CSyncLog: every file transfer one synchronisation or transfer run made or
// tried (what was sent and received, what failed and why, the bytes each
// way); Finish stamps the end time, returns a CSyncReport with the totals
// and, given a path, writes the log as a text file.
//
// The file is a local file of this program, so its path is native. It is
// replaced, gets mode 0600, and holds UTF-8 without a byte-order mark with
// every line end as CR LF; a lone surrogate (a name's escaped byte) is
// written as U+FFFD. Times are local times (the process's TZ) in one fixed
// English form: "Tuesday, March 14, 1995, 12:41:29".
//
// The migration log derives from this class and replaces its virtual
// operations; WriteSummary and WriteLists reach get_Title, WriteHeader and
// WriteList through the virtual table, and Finish reaches both of them so.
// A log belongs to one run and one thread; it has no lock.
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib {

class CSyncReport : public virtual Base::Object {
public:
    CSyncReport();
    ~CSyncReport() override;

    time_t BeginTime = 0;
    time_t EndTime = 0;
    uint64_t SentBytes = 0;
    uint64_t ReceivedBytes = 0;
    uint32_t SendSuccesses = 0;
    uint32_t SendFailures = 0;
    uint32_t ReceiveSuccesses = 0;
    uint32_t ReceiveFailures = 0;
    // The written log file; empty when none was written.
    Base::String LogFilePath;
};

class CSyncLog : public virtual Base::Object {
public:
    // Times come from clock (the system clock when null; the clock must
    // outlive the log). The start time is now.
    explicit CSyncLog(Os::IClock* clock = nullptr);
    ~CSyncLog() override;

    // 1: start time = now.
    virtual void Start();
    // 2: records one transfer; nothing when either path is null or empty.
    // A path whose side has an error code with a system text gets " (text)".
    // Bytes count only for successes.
    virtual void AddTransfer(int success, int sending, const char16_t* sourcePath, Win32::DWORD sourceError,
                             const char16_t* destPath, Win32::DWORD destError, uint64_t bytes);
    // 3: four new empty lists; times and byte counters stay.
    virtual void Reset();
    // 4: non-zero when a send or receive failure was recorded.
    virtual int HasFailures();
    // 5: "Synchronization Log".
    virtual Base::String get_Title();
    // 6-9: the parts of the file.
    virtual void WriteSummary(FILE* file);
    virtual void WriteLists(FILE* file);
    virtual void WriteHeader(FILE* file, const char16_t* title);
    virtual void WriteList(FILE* file, Base::SmartPtr<Base::List<Base::String>> list);

    // The report of the totals; writes nothing.
    Base::SmartPtr<CSyncReport> CreateReport();
    // End time = now; the report; with a non-empty path also the file (the
    // report then names it). A file that cannot be created is skipped
    // silently.
    Base::SmartPtr<CSyncReport> Finish(const char16_t* logPath);

    // Writes text to a log file: UTF-8, "\n" as CR LF, lone surrogates as
    // U+FFFD.
    static void WriteText(FILE* file, const Base::String& text);
    // The local time in the log's form; empty when it cannot be formatted.
    static Base::String FormatTime(time_t when);

    time_t StartTime = 0;
    time_t EndTime = 0;
    uint64_t SentBytes = 0;
    uint64_t ReceivedBytes = 0;
    Base::SmartPtr<Base::List<Base::String>> FilesSent;
    Base::SmartPtr<Base::List<Base::String>> SendFailures;
    Base::SmartPtr<Base::List<Base::String>> FilesReceived;
    Base::SmartPtr<Base::List<Base::String>> ReceiveFailures;

protected:
    time_t Now();
    // " (size)" for a non-empty list, else empty.
    static Base::String SizePart(const Base::SmartPtr<Base::List<Base::String>>& list, uint64_t bytes);

private:
    Os::IClock* m_Clock;
};

}  // namespace OrvelleLib
