#include "HVSyncLib/OrvelleMetrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Exception.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "Platform/Util.h"

extern char** environ;

using Base::SmartPtr;
using Base::String;

// The build's values (CMake HV_METRICS_BASE_URL, HV_UPDATE_BASE_URL).
#ifndef HV_METRICS_BASE_URL
#define HV_METRICS_BASE_URL ""
#endif
#ifndef HV_UPDATE_BASE_URL
#define HV_UPDATE_BASE_URL ""
#endif

namespace HVSyncLib {

namespace {

struct BaseUrls {
    std::mutex lock;
    String metrics = String::FromUtf8(HV_METRICS_BASE_URL);
    String update = String::FromUtf8(HV_UPDATE_BASE_URL);
};

BaseUrls& Urls() {
    static BaseUrls* urls = new BaseUrls();  // lives to process exit
    return *urls;
}

String UtcTime(time_t t) {
    try {
        return Platform::CUtil::FormatUtcTime(static_cast<int64_t>(t));
    } catch (Base::Exception* e) {
        delete e;
        return String(u"");
    }
}

}  // namespace

String GetMetricsBaseUrl() {
    std::lock_guard<std::mutex> guard(Urls().lock);
    return Urls().metrics;
}

void SetMetricsBaseUrl(String url) {
    std::lock_guard<std::mutex> guard(Urls().lock);
    Urls().metrics = url.IsNull() ? String(u"") : url;
}

String GetUpdateBaseUrl() {
    std::lock_guard<std::mutex> guard(Urls().lock);
    return Urls().update;
}

void SetUpdateBaseUrl(String url) {
    std::lock_guard<std::mutex> guard(Urls().lock);
    Urls().update = url.IsNull() ? String(u"") : url;
}

int COrvelleMetrics::InitializeMetricsReporter(SmartPtr<AdvancedPlatform::CMetricsReporter> reporter) {
    if (!reporter) HV_THROW(new Base::ArgumentNullException(u"Argument reporter is NULL"));
    String base = GetMetricsBaseUrl();
    if (base.get_Length() == 0) return 0;
    return reporter->Initialize(String(ApplicationId), base.c_str());
}

int COrvelleMetrics::SubmitEvent(int eventCode, String innerText) {
    try {
        SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = new AdvancedPlatform::CMetricsReporter();
        if (!InitializeMetricsReporter(reporter)) return 0;
        SmartPtr<AdvancedPlatform::CUploadMetricsWorkItem> item = reporter->CreateEventWorkItem(eventCode, innerText);
        if (!item) return 0;
        if (!item->Execute(nullptr)) return 0;
        const int status = item->get_StatusCode();
        return status >= 200 && status < 300 ? 1 : 0;
    } catch (Base::Exception* e) {
        delete e;
        return 0;
    }
}

String COrvelleMetrics::FormatSyncReport(OrvelleLib::SyncResult result, SmartPtr<OrvelleLib::CSyncReport> report) {
    if (!report) return String::Format(u"<SyncReport SyncResult=\"%d\" />", static_cast<int>(result));
    return String::Format(
        u"<SyncReport SyncResult=\"%d\" BeginTime=\"%s\" EndTime=\"%s\" SentBytes=\"%I64u\" ReceivedBytes=\"%I64u\" "
        u"SendSuccesses=\"%u\" SendFailures=\"%u\" ReceiveSuccesses=\"%u\" ReceiveFailures=\"%u\" />",
        static_cast<int>(result), UtcTime(report->BeginTime), UtcTime(report->EndTime), report->SentBytes,
        report->ReceivedBytes, report->SendSuccesses, report->SendFailures, report->ReceiveSuccesses,
        report->ReceiveFailures);
}

int COrvelleMetrics::SubmitSyncReport(SmartPtr<AdvancedPlatform::CMetricsReporter> reporter, int eventCode,
                                      OrvelleLib::SyncResult result, SmartPtr<OrvelleLib::CSyncReport> report) {
    if (!reporter) HV_THROW(new Base::ArgumentNullException(u"Argument reporter is NULL"));
    return reporter->ReportEvent(eventCode, FormatSyncReport(result, report));
}

std::string ProgramFolder() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

int ShowReleaseNotes() { return ShowReleaseNotes(ProgramFolder()); }

int ShowReleaseNotes(const std::string& nativeFolder) {
    if (nativeFolder.empty()) return 0;
    const std::string path = nativeFolder + (nativeFolder.back() == '/' ? "" : "/") + "Release Notes.txt";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
    const std::string opener = AdvancedPlatform::CSystemUtil::FindProgram("xdg-open", environment);
    if (opener.empty()) return 0;
    int timedOut = 0;
    String arguments = Platform::CUtil::QuoteArgument(String::FromUtf8(path.c_str()));
    return Platform::CUtil::ExecuteProgram(String::FromUtf8(opener.c_str()), arguments, 0, nullptr, 0, timedOut,
                                           nullptr, nullptr)
               ? 1
               : 0;
}

}  // namespace HVSyncLib
