#pragma once
// Usage events of the application, sent to the maker's metrics server as
// small XML documents, one POST each, from an upload queue of the reporter's
// own (no retries).
//
//   SmartPtr<CMetricsReporter> metrics = new CMetricsReporter();
//   metrics->Initialize(appId, u"https://metrics.example.com");
//   metrics->ReportEvent(12, String::Format(u"<Feature Name=\"%s\"/>", CMetricsReporter::EscapeXml(name)));
//   metrics->Uninitialize();              // drops what was not sent yet
//
// Nothing is sent while the reporter is not initialised (no base address).
// Attribute values of the document are XML-escaped; the inner text is the
// caller's markup and is inserted as given, so user text inside it must go
// through EscapeXml first.
#include <atomic>
#include <cstdint>
#include <functional>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Win32Values.h"
#include "Platform/OSVersion.h"
#include "Platform/QueueTask.h"
#include "Platform/QueueWorkItem.h"

namespace AdvancedPlatform {

// One event upload: posts ReportText (as UTF-8) to ReportUrl.
class CUploadMetricsWorkItem : public Platform::CQueueWorkItem {
public:
    // Null or empty reportUrl: ArgumentNullException "Argument reportUrl is
    // NULL or empty"; null reportText: ArgumentNullException "Argument
    // reportText is NULL".
    CUploadMetricsWorkItem(Base::String reportUrl, Base::String reportText);

    // The POST with "Content-Type: text/xml" and the user agent "Generic Http
    // Client/1.0"; cancelEvent (may be null) stops it between pieces. TRUE
    // when the exchange completed, whatever the status; an empty ReportText
    // gives TRUE without sending.
    int Execute(Os::Event* cancelEvent) override;

    Base::String get_ReportUrl() const { return m_ReportUrl; }
    Base::String get_ReportText() const { return m_ReportText; }
    // The HTTP status of the last Execute's answer; 0 before one, and when
    // the exchange did not complete.
    int get_StatusCode() const { return m_StatusCode.load(); }

private:
    Base::String m_ReportUrl;
    Base::String m_ReportText;
    std::atomic<int> m_StatusCode{0};
};

class CMetricsReporter : public virtual Base::Object {
public:
    // Where the reporter takes its changing values from; tests replace them.
    struct Sources {
        // Seconds since 1970-01-01 UTC.
        std::function<int64_t()> now;
        // A new session identifier text; empty when none could be made.
        std::function<Base::String()> newSessionId;
        // The computer's identifier; empty when there is none.
        std::function<Base::String()> machineGuid;
    };

    // The running system's clock, random UUIDs, the registry's machine
    // identifier and OS version.
    CMetricsReporter();
    // Other sources (an unset function takes the default) and OS version.
    CMetricsReporter(Sources sources, const Platform::OSVersionFacts& osFacts);
    // Runs Uninitialize.
    ~CMetricsReporter() override;
    CMetricsReporter(const CMetricsReporter&) = delete;
    CMetricsReporter& operator=(const CMetricsReporter&) = delete;

    // Switches the reporter on; TRUE. Already on: TRUE and nothing changes.
    // baseUrl: scheme and host of the server without a closing slash.
    int Initialize(Base::String appId, const char16_t* baseUrl);
    // Switches it off, dropping events not yet sent; FALSE when it was off.
    // Waits for an upload in progress to finish or be cancelled.
    int Uninitialize();

    // The upload of one event, or null while off.
    Base::SmartPtr<CUploadMetricsWorkItem> CreateEventWorkItem(int eventCode, Base::String innerXml);
    // Queues the upload of one event; FALSE while off. TRUE says nothing
    // about delivery.
    int ReportEvent(int eventCode, Base::String innerXml);
    // Waits until the uploads queued so far have been made (sent or failed),
    // at most timeoutMs; TRUE when they have (also when off or nothing is
    // queued), FALSE after the time-out.
    int Flush(Win32::DWORD timeoutMs);

    int get_Enabled();
    Base::String get_SessionID();
    Base::String get_AppID();
    Base::String get_BaseUrl();
    Base::String get_MachineGuid();
    // The ConnectionID attribute of every later event (empty after
    // Initialize and Uninitialize). Under the reporter's lock. A null text
    // is taken as empty.
    Base::String get_ConnectionID();
    void set_ConnectionID(Base::String connectionId);

    // Text made safe for an XML attribute value or element content: & < > "
    // and ' as entity references, tab, CR and LF as character references,
    // other control characters and unpaired surrogates as U+FFFD. A null text
    // gives the empty text.
    static Base::String EscapeXml(const Base::String& text);
    // t as "%Y-%m-%dT%H:%M:%SZ" in UTC; empty when it cannot be converted.
    static Base::String FormatUtcTime(int64_t t);
    // A new random (version 4) UUID as 36 upper-case hexadecimal characters
    // in the groups 8-4-4-4-12; empty when no random bytes could be drawn.
    static Base::String NewGuidText();
    // HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid" (REG_SZ or
    // REG_EXPAND_SZ) from the 64-bit view; empty when missing.
    static Base::String ReadMachineGuid();

private:
    Base::Lock m_Lock;
    int m_Enabled;
    Base::String m_AppID;
    int m_VersionMajor;
    int m_VersionMinor;
    int m_VersionRevision;
    int m_VersionBuild;
    Base::String m_BaseUrl;
    Base::String m_MachineGuid;
    Base::String m_SessionID;
    Base::String m_ConnectionID;
    Base::SmartPtr<Platform::COSVersion> m_OSVersion;
    Base::SmartPtr<Platform::CQueueTask> m_UploadQueue;
    Sources m_Sources;
};

}  // namespace AdvancedPlatform
