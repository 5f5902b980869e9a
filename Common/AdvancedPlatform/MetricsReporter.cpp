#include "AdvancedPlatform/MetricsReporter.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "AdvancedPlatform/HttpProtocol.h"
#include "Base/Encoding.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamWriter.h"
#include "OsLayer/Win32Values.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/Canceled.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"

using Base::SmartPtr;
using Base::String;

namespace AdvancedPlatform {

namespace {

const char16_t kEventFormat[] =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<EventData AppID=\"%s\" AppVersionMajor=\"%d\" "
    u"AppVersionMinor=\"%d\" AppVersionRevision=\"%d\" AppVersionBuild=\"%d\" DateCreated=\"%s\" "
    u"MachineGuid=\"%s\" EventCode=\"%d\" LocalIP=\"%s\" ComputerName=\"%s\" LocalUserName=\"%s\" "
    u"OSType=\"%d\" OSArchitecture=\"%d\" OSVersionCode=\"%d\" OSMajorVersion=\"%d\" OSMinorVersion=\"%d\" "
    u"OSBuildNumber=\"%d\" SessionID=\"%s\" ConnectionID=\"%s\" >%s</EventData>";

const char16_t kUserAgent[] = u"Generic Http Client/1.0";

void FillDefaults(CMetricsReporter::Sources& s) {
    if (!s.now) s.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    if (!s.newSessionId) s.newSessionId = [] { return CMetricsReporter::NewGuidText(); };
    if (!s.machineGuid) s.machineGuid = [] { return CMetricsReporter::ReadMachineGuid(); };
}

}  // namespace

// ---- CUploadMetricsWorkItem -------------------------------------------------------

CUploadMetricsWorkItem::CUploadMetricsWorkItem(String reportUrl, String reportText)
    : m_ReportUrl(reportUrl), m_ReportText(reportText) {
    if (reportUrl.IsNull() || reportUrl.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument reportUrl is NULL or empty"));
    if (reportText.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument reportText is NULL"));
}

int CUploadMetricsWorkItem::Execute(Os::Event* cancelEvent) {
    m_StatusCode.store(0);
    if (m_ReportText.get_Length() == 0) return 1;
    try {
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        {
            SmartPtr<Base::StreamWriter> writer = new Base::StreamWriter(body, new Base::UTF8Encoding());
            writer->Write(m_ReportText.c_str());
            writer->Close();
        }
        body->Seek(0, Base::SeekOrigin::Begin);
        SmartPtr<Internet::CHttpProtocol> http = new Internet::CHttpProtocol();
        http->CheckRevocation = 1;
        if (!http->Initialize(kUserAgent)) return 0;
        SmartPtr<Platform::CCanceledEventClient> canceled = new Platform::CCanceledEventClient(cancelEvent);
        Internet::CHttpResult result =
            http->Post(m_ReportUrl, u"Content-Type: text/xml", body.Get(), nullptr, canceled.Get());
        if (result.Succeeded) m_StatusCode.store(result.StatusCode);
        return result.Succeeded;
    } catch (Base::Exception* e) {
        delete e;
        return 0;
    }
}

// ---- CMetricsReporter -------------------------------------------------------------

CMetricsReporter::CMetricsReporter() : CMetricsReporter(Sources{}, Platform::COSVersion::QueryRunningSystem()) {}

CMetricsReporter::CMetricsReporter(Sources sources, const Platform::OSVersionFacts& osFacts)
    : m_Enabled(0),
      m_AppID(u""),
      m_VersionMajor(0),
      m_VersionMinor(0),
      m_VersionRevision(0),
      m_VersionBuild(0),
      m_BaseUrl(u""),
      m_MachineGuid(u""),
      m_SessionID(u""),
      m_ConnectionID(u""),
      m_OSVersion(new Platform::COSVersion(osFacts)),
      m_UploadQueue(new Platform::CQueueTask()),
      m_Sources(std::move(sources)) {
    FillDefaults(m_Sources);
}

CMetricsReporter::~CMetricsReporter() {
    try {
        Uninitialize();
    } catch (Base::Exception* e) {
        delete e;
    } catch (...) {
    }
}

int CMetricsReporter::Initialize(String appId, const char16_t* baseUrl) {
    Base::ScopeLock lock(&m_Lock);
    if (m_Enabled) return 1;
    m_AppID = appId.IsNull() ? String(u"") : appId;
    m_VersionMajor = 1;
    m_VersionMinor = 1;
    m_VersionRevision = 64;
    m_VersionBuild = 87;
    m_BaseUrl = baseUrl ? String(baseUrl) : String(u"");
    String machine = m_Sources.machineGuid();
    m_MachineGuid = machine.IsNull() ? String(u"") : machine;
    String session = m_Sources.newSessionId();
    m_SessionID = session.IsNull() ? String(u"") : session;
    m_ConnectionID = u"";
    m_UploadQueue->Start(nullptr);
    m_Enabled = 1;
    return 1;
}

int CMetricsReporter::Uninitialize() {
    SmartPtr<Platform::CQueueTask> old;
    {
        Base::ScopeLock lock(&m_Lock);
        if (!m_Enabled) return 0;
        old = m_UploadQueue;
        m_UploadQueue = new Platform::CQueueTask();
        m_Enabled = 0;
        m_AppID = u"";
        m_BaseUrl = u"";
        m_SessionID = u"";
        m_ConnectionID = u"";
    }
    // Outside the lock: the upload in progress may take until its next piece
    // to see the cancel event, and reporters on other threads need not wait.
    old->CancelAndWait();
    return 1;
}

SmartPtr<CUploadMetricsWorkItem> CMetricsReporter::CreateEventWorkItem(int eventCode, String innerXml) {
    Base::ScopeLock lock(&m_Lock);
    if (!m_Enabled) return nullptr;
    String inner = innerXml.IsNull() ? String(u"") : innerXml;
    String text = String::Format(
        kEventFormat, EscapeXml(m_AppID), m_VersionMajor, m_VersionMinor, m_VersionRevision, m_VersionBuild,
        EscapeXml(FormatUtcTime(m_Sources.now())), EscapeXml(m_MachineGuid), eventCode, u"", u"", u"", 1,
        m_OSVersion->get_Is64Bit() ? 1 : 0, static_cast<int>(m_OSVersion->GetVersionBit()),
        static_cast<int>(m_OSVersion->get_MajorVersion()), static_cast<int>(m_OSVersion->get_MinorVersion()),
        static_cast<int>(m_OSVersion->get_BuildNumber()), EscapeXml(m_SessionID), EscapeXml(m_ConnectionID),
        inner);
    String url = String::Format(u"%s/submit/event.ashx", m_BaseUrl);
    return new CUploadMetricsWorkItem(url, text);
}

int CMetricsReporter::ReportEvent(int eventCode, String innerXml) {
    Base::ScopeLock lock(&m_Lock);
    SmartPtr<CUploadMetricsWorkItem> item = CreateEventWorkItem(eventCode, innerXml);
    if (!item) return 0;
    m_UploadQueue->QueueWorkItem(item);
    return 1;
}

namespace {
// Signals its event when the upload queue reaches it.
class CFlushMarker : public Platform::CQueueWorkItem {
public:
    CFlushMarker() : Reached(Os::EventReset::Manual, false) {}
    int Execute(Os::Event*) override {
        Reached.Set();
        return 1;
    }
    Os::Event Reached;
};
}  // namespace

int CMetricsReporter::Flush(Win32::DWORD timeoutMs) {
    SmartPtr<CFlushMarker> marker = new CFlushMarker();
    {
        Base::ScopeLock lock(&m_Lock);
        if (!m_Enabled) return 1;
        m_UploadQueue->QueueWorkItem(marker.Get());
    }
    return Os::WaitForSingle(&marker->Reached, timeoutMs) == Win32::WAIT_OBJECT_0 ? 1 : 0;
}

String CMetricsReporter::get_ConnectionID() {
    Base::ScopeLock lock(&m_Lock);
    return m_ConnectionID;
}

void CMetricsReporter::set_ConnectionID(String connectionId) {
    Base::ScopeLock lock(&m_Lock);
    m_ConnectionID = connectionId.IsNull() ? String(u"") : connectionId;
}

int CMetricsReporter::get_Enabled() {
    Base::ScopeLock lock(&m_Lock);
    return m_Enabled;
}

String CMetricsReporter::get_SessionID() {
    Base::ScopeLock lock(&m_Lock);
    return m_SessionID;
}

String CMetricsReporter::get_AppID() {
    Base::ScopeLock lock(&m_Lock);
    return m_AppID;
}

String CMetricsReporter::get_BaseUrl() {
    Base::ScopeLock lock(&m_Lock);
    return m_BaseUrl;
}

String CMetricsReporter::get_MachineGuid() {
    Base::ScopeLock lock(&m_Lock);
    return m_MachineGuid;
}

String CMetricsReporter::EscapeXml(const String& text) {
    std::u16string out;
    std::u16string_view in = text.View();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char16_t c = in[i];
        switch (c) {
            case u'&': out += u"&amp;"; continue;
            case u'<': out += u"&lt;"; continue;
            case u'>': out += u"&gt;"; continue;
            case u'"': out += u"&quot;"; continue;
            case u'\'': out += u"&apos;"; continue;
            case u'\t': out += u"&#9;"; continue;
            case u'\n': out += u"&#10;"; continue;
            case u'\r': out += u"&#13;"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            out += u'\uFFFD';
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                out += c;
                out += in[++i];
            } else {
                out += u'\uFFFD';
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            out += u'\uFFFD';
        } else {
            out += c;
        }
    }
    return String(std::u16string_view(out));
}

String CMetricsReporter::FormatUtcTime(int64_t t) {
    std::time_t value = static_cast<std::time_t>(t);
    std::tm parts{};
    if (!gmtime_r(&value, &parts)) return String(u"");
    char buffer[128];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (n == 0) return String(u"");
    return String::FromUtf8(std::string(buffer, n).c_str());
}

String CMetricsReporter::NewGuidText() {
    unsigned char b[16];
    size_t done = 0;
    while (done < sizeof b) {
        ssize_t n = getrandom(b + done, sizeof b - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return String(u"");
        done += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    uint32_t data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    uint32_t data2 = (uint32_t{b[4]} << 8) | b[5];
    uint32_t data3 = (uint32_t{b[6]} << 8) | b[7];
    return String::Format(u"%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", u"", data1, data2, data3, unsigned{b[8]},
                          unsigned{b[9]}, unsigned{b[10]}, unsigned{b[11]}, unsigned{b[12]}, unsigned{b[13]},
                          unsigned{b[14]}, unsigned{b[15]}, u"");
}

String CMetricsReporter::ReadMachineGuid() {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(
        u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", Win32::KEY_READ | Win32::KEY_WOW64_64KEY);
    if (!key) return String(u"");
    SmartPtr<Platform::CRegistryValue> value = key->GetValue(u"MachineGuid");
    if (!value) return String(u"");
    if (value->get_Type() != Win32::REG_SZ && value->get_Type() != Win32::REG_EXPAND_SZ) return String(u"");
    String text = value->get_StringData();
    return text.IsNull() ? String(u"") : text;
}

}  // namespace AdvancedPlatform
