#pragma once
// The application's usage events and the release notes.
//
// COrvelleMetrics gives every metrics reporter the application's identity
// (the application id below and the metrics server's base address), sends
// one-off events synchronously, and builds the summary of a sync or
// migration run. The event codes the application raises:
//
//   1 the core started its run        8 "/oninstall"        (SubmitEvent)
//   2 a wizard page is shown          9 "/onuninstall"      (SubmitEvent)
//   3 the core ends its run          10 the peer connected (first time)
//   4 folder sync chosen             11 the link was lost (first time)
//   5 migration chosen               12 a sync run ended   (SubmitSyncReport)
//   6 remote control chosen          13 a migration ended  (SubmitSyncReport)
//   7 the explorer chosen            14 "/postupdate"      (SubmitEvent)
//
// The base addresses of the metrics and the update servers are settings of
// the build (CMake HV_METRICS_BASE_URL and HV_UPDATE_BASE_URL, both empty
// unless given). Without a metrics address no reporter is switched on and
// nothing is ever sent.
#include <string>

#include "AdvancedPlatform/MetricsReporter.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/Sync/SyncLog.h"

namespace HVSyncLib {

// The metrics server's address (scheme and host, no closing slash); the
// build's value until SetMetricsBaseUrl changes it (tests). Any thread.
Base::String GetMetricsBaseUrl();
void SetMetricsBaseUrl(Base::String url);
// The update server's address, before "/v1".
Base::String GetUpdateBaseUrl();
void SetUpdateBaseUrl(Base::String url);

class COrvelleMetrics {
public:
    static constexpr const char16_t* ApplicationId = u"3C9A6E21-B7D4-4F05-A8E3-6D1F2B90C47A";

    COrvelleMetrics() = delete;

    // Switches the reporter on with the application id and the metrics
    // address: its result, or 0 (the reporter stays off) when there is no
    // metrics address. Null reporter: ArgumentNullException "Argument
    // reporter is NULL".
    static int InitializeMetricsReporter(Base::SmartPtr<AdvancedPlatform::CMetricsReporter> reporter);

    // Sends one event on the calling thread and returns when the request
    // has ended: 1 when the server took it (a 2xx answer); 0 when no
    // reporter could be switched on, no upload was made, the exchange failed
    // or the server answered otherwise. Never throws.
    static int SubmitEvent(int eventCode, Base::String innerText);

    // Queues the summary of a run (below) as event eventCode; the reporter's
    // ReportEvent result. Null reporter: "Argument reporter is NULL".
    static int SubmitSyncReport(Base::SmartPtr<AdvancedPlatform::CMetricsReporter> reporter, int eventCode,
                                OrvelleLib::SyncResult result, Base::SmartPtr<OrvelleLib::CSyncReport> report);

    // The summary: "<SyncReport SyncResult="%d" BeginTime="%s" EndTime="%s"
    // SentBytes="%I64u" ReceivedBytes="%I64u" SendSuccesses="%u"
    // SendFailures="%u" ReceiveSuccesses="%u" ReceiveFailures="%u" />", the
    // times in UTC ("%Y-%m-%dT%H:%M:%SZ"); without a report only
    // "<SyncReport SyncResult="%d" />".
    static Base::String FormatSyncReport(OrvelleLib::SyncResult result, Base::SmartPtr<OrvelleLib::CSyncReport> report);
};

// Opens "Release Notes.txt" of the program's folder with the desktop's
// opener (xdg-open, found in PATH, started without a shell and not waited
// for). FALSE when the file is missing or is a folder, or when the opener
// cannot be started.
int ShowReleaseNotes();
// The same for the notes in `nativeFolder`.
int ShowReleaseNotes(const std::string& nativeFolder);

// The native folder of the running program ("" when it cannot be read).
std::string ProgramFolder();

}  // namespace HVSyncLib
