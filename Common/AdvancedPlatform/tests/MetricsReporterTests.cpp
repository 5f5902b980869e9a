/*
 * Drives the metrics reporter and its upload items against a loopback HTTP server, with the clock,
 * machine id and session ids replaced by fixed values so that documents can be compared as text. A
 * test builds a reporter from sources and OS facts, calls Initialize with an application id and a
 * base URL, and then either inspects an item it asked for or queues an event and inspects what the
 * server recorded. Queued uploads run apart from the test's thread, so a test waits for the server
 * or calls Flush before it reads the requests. Sources and server are declared before the reporter
 * that uses them and so outlive it.
 */
#include "AdvancedPlatform/MetricsReporter.h"

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "HttpTestServer.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "OsLayer/Win32Values.h"
#include "TempDir.h"

using AdvancedPlatform::CMetricsReporter;
using AdvancedPlatform::CUploadMetricsWorkItem;
using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;
using Base::SmartPtr;
using Base::String;

namespace {

const char16_t kAppId[] = u"3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// The tests vary only these four values. Several pass the architecture as a plain 9, which is the
// value of PROCESSOR_ARCHITECTURE_AMD64.
Platform::OSVersionFacts Facts(uint32_t major, uint32_t minor, uint32_t build, uint16_t arch) {
    Platform::OSVersionFacts f;
    f.valid = 1;
    f.majorVersion = major;
    f.minorVersion = minor;
    f.buildNumber = build;
    f.platformId = 2;   // Windows NT
    f.productType = 1;  // workstation
    f.processorArchitecture = arch;
    return f;
}

// Sources with a fixed clock and machine id and numbered session ids.
struct FixedSources {
    int64_t now = 1714568645;  // 2024-05-01T13:04:05Z
    std::atomic<int> sessions{0};
    // The functions keep a pointer to this object, so it must outlive every reporter made from
    // them. A copy of the returned Sources still draws from the same session counter.
    CMetricsReporter::Sources Make() {
        CMetricsReporter::Sources s;
        s.now = [this] { return now; };
        s.newSessionId = [this] {
            // Counts before it formats and pads to twelve digits, so the first session of a fresh
            // object ends in 000000000001, which DocumentIsByteExact expects literally.
            return String::Format(u"00000000-0000-4000-8000-%012d", ++sessions);
        };
        s.machineGuid = [] { return String(u"9b7c3a52-1d2e-4f60-8a91-0c3b5d7e9f11"); };
        return s;
    }
};

std::string Utf8(const String& s) { return s.ToUtf8String(); }

// No slash at the end: the reporter appends "/submit/event.ashx" to the base URL as it stands.
String BaseUrlOf(const HttpTestServer& server) {
    return String::FromUtf8(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
}

// Keeps proxy settings of the machine from diverting the loopback requests. It changes the
// environment of the whole process, so it holds for every test in the same binary.
class NoProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Environment names are case sensitive here, so both spellings have to go.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
};
// The variable exists so that the registration runs during static initialization, before the first
// test. GoogleTest owns the object and deletes it, so nothing here may.
const ::testing::Environment* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment());

}  // namespace

TEST(MetricsReporter, DocumentIsByteExact) {
    struct Case {
        Platform::OSVersionFacts facts;
        const char* osPart;
    };
    // Known architectures map to a code (AMD64 gives 1, 0 gives 0). The last case has default
    // facts: the attributes must still all be present, with zeros, and OSType stays 1.
    const Case cases[] = {
        {Facts(10, 0, 19045, Win32::PROCESSOR_ARCHITECTURE_AMD64),
         "OSType=\"1\" OSArchitecture=\"1\" OSVersionCode=\"131072\" OSMajorVersion=\"10\" OSMinorVersion=\"0\" "
         "OSBuildNumber=\"19045\""},
        {Facts(6, 1, 7601, 0),
         "OSType=\"1\" OSArchitecture=\"0\" OSVersionCode=\"4096\" OSMajorVersion=\"6\" OSMinorVersion=\"1\" "
         "OSBuildNumber=\"7601\""},
        {Platform::OSVersionFacts{},
         "OSType=\"1\" OSArchitecture=\"0\" OSVersionCode=\"0\" OSMajorVersion=\"0\" OSMinorVersion=\"0\" "
         "OSBuildNumber=\"0\""},
    };
    for (const Case& c : cases) {
        // New sources for each case restart the session counter; shared ones would give the second
        // case another SessionID than the expected text has.
        FixedSources sources;
        SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), c.facts);
        ASSERT_EQ(1, r->Initialize(kAppId, u"https://metrics.example.com"));
        SmartPtr<CUploadMetricsWorkItem> item = r->CreateEventWorkItem(42, u"<Feature Name=\"Sync\"/>");
        ASSERT_TRUE(item);
        EXPECT_EQ("https://metrics.example.com/submit/event.ashx", Utf8(item->get_ReportUrl()));
        // The whole text is compared, so attribute order, the line break after the XML declaration
        // and the space before the closing bracket are all fixed by this. The inner text goes in
        // as markup, unescaped, while attribute values are escaped (see
        // AttributeValuesAreEscaped).
        std::string expected =
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") +
            "<EventData AppID=\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\" AppVersionMajor=\"1\" AppVersionMinor=\"1\" "
            "AppVersionRevision=\"64\" AppVersionBuild=\"87\" DateCreated=\"2024-05-01T13:04:05Z\" "
            "MachineGuid=\"9b7c3a52-1d2e-4f60-8a91-0c3b5d7e9f11\" EventCode=\"42\" LocalIP=\"\" ComputerName=\"\" "
            "LocalUserName=\"\" " +
            c.osPart +
            " SessionID=\"00000000-0000-4000-8000-000000000001\" ConnectionID=\"\" ><Feature Name=\"Sync\"/>"
            "</EventData>";
        EXPECT_EQ(expected, Utf8(item->get_ReportText()));
        r->Uninitialize();
    }
}

TEST(MetricsReporter, EmptyInnerTextAndNegativeCodes) {
    FixedSources sources;
    SmartPtr<CMetricsReporter> r =
        new CMetricsReporter(sources.Make(), Facts(10, 0, 19045, Win32::PROCESSOR_ARCHITECTURE_AMD64));
    ASSERT_EQ(1, r->Initialize(kAppId, u"https://m"));
    // An empty and a null inner text must both give an element without content, not a refused
    // event.
    for (const String& inner : {String(u""), String(nullptr)}) {
        SmartPtr<CUploadMetricsWorkItem> item = r->CreateEventWorkItem(-7, inner);
        ASSERT_TRUE(item);
        std::string text = Utf8(item->get_ReportText());
        EXPECT_NE(std::string::npos, text.find(" EventCode=\"-7\" "));
        const std::string tail = "ConnectionID=\"\" ></EventData>";
        // Must stop the test when it fails: with a shorter text the unsigned subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    }
}

TEST(MetricsReporter, AttributeValuesAreEscaped) {
    FixedSources sources;
    CMetricsReporter::Sources s = sources.Make();
    // Replaces one source after Make, so the clock and the session ids stay fixed. The value holds
    // all five characters that XML reserves.
    s.machineGuid = [] { return String(u"a\"b<c>&d'e"); };
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(s, Facts(10, 0, 1, 9));
    // Copied in raw, this id would end the AppID attribute at its quote and add a second
    // attribute, Injected="1". Escaped, it stays one value, and the last check makes sure that no
    // such attribute appears.
    ASSERT_EQ(1, r->Initialize(u"app\" Injected=\"1", u"https://m"));
    std::string text = Utf8(r->CreateEventWorkItem(1, u"<x/>")->get_ReportText());
    EXPECT_NE(std::string::npos, text.find("AppID=\"app&quot; Injected=&quot;1\""));
    EXPECT_NE(std::string::npos, text.find("MachineGuid=\"a&quot;b&lt;c&gt;&amp;d&apos;e\""));
    EXPECT_EQ(std::string::npos, text.find(" Injected=\"1\""));
}

TEST(MetricsReporter, EscapeXmlTable) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    // Line breaks and tabs become character references because an XML parser turns raw ones in an
    // attribute value into spaces. U+0007 and half a surrogate pair cannot stand in XML 1.0 and
    // become U+FFFD, one for one, while a complete pair passes unchanged.
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"a&b", u"a&amp;b"},
        {u"<tag attr=\"v\">'", u"&lt;tag attr=&quot;v&quot;&gt;&apos;"},
        {u"line\r\nnext\tx", u"line&#13;&#10;next&#9;x"},
        {std::u16string(u"bell\u0007"), u"bell\uFFFD"},
        {std::u16string(u"lone\xD800x"), u"lone\uFFFDx"},
        {std::u16string(u"pair\xD83D\xDE00"), std::u16string(u"pair\xD83D\xDE00")},
        {std::u16string(u"\xDC00"), u"\uFFFD"},
        {u"\u00E9\u4E2D", u"\u00E9\u4E2D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.out), CMetricsReporter::EscapeXml(String(c.in))) << String(c.in).ToUtf8String();
    }
    // Null input gives an empty result instead of an exception.
    EXPECT_EQ(String(u""), CMetricsReporter::EscapeXml(String(nullptr)));
}

TEST(MetricsReporter, HelperFormats) {
    EXPECT_EQ("2024-05-01T13:04:05Z", Utf8(CMetricsReporter::FormatUtcTime(1714568645)));
    EXPECT_EQ("1970-01-01T00:00:00Z", Utf8(CMetricsReporter::FormatUtcTime(0)));
    String a = CMetricsReporter::NewGuidText();
    String b = CMetricsReporter::NewGuidText();
    // 32 hex digits and 4 dashes. This is an ASSERT because the checks below index fixed positions
    // up to 23.
    ASSERT_EQ(36, a.get_Length());
    EXPECT_NE(a, b);
    std::string t = Utf8(a);
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ('-', t[i]);
        } else {
            EXPECT_TRUE((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'A' && t[i] <= 'F')) << t;
        }
    }
    // Position 14 opens the third group and holds the version, 4 for a random GUID. Position 19
    // opens the fourth group, whose top two bits are 10, which leaves 8, 9, A or B.
    EXPECT_EQ('4', t[14]);
    EXPECT_NE(std::string::npos, std::string("89AB").find(t[19]));
}

TEST(MetricsReporter, OffMeansNothingIsMade) {
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    FixedSources sources;
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
    // The reporter is off in two situations, before the first Initialize and after Uninitialize,
    // and must act alike in both: events return 0, the item is a null pointer, and Uninitialize
    // returns 0 because there was nothing to turn off.
    EXPECT_EQ(0, r->ReportEvent(1, u"<x/>"));
    EXPECT_FALSE(r->CreateEventWorkItem(1, u"<x/>"));
    EXPECT_EQ(0, r->Uninitialize());
    EXPECT_EQ(0, r->get_Enabled());
    ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
    ASSERT_EQ(1, r->Uninitialize());
    EXPECT_EQ(0, r->ReportEvent(1, u"<x/>"));
    EXPECT_FALSE(r->CreateEventWorkItem(1, u"<x/>"));
    EXPECT_EQ(0, r->Uninitialize());
    EXPECT_EQ(0, server.Connections());
}

TEST(MetricsReporter, InitializeTwiceKeepsTheFirstAndRestartDrawsANewSession) {
    FixedSources sources;
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
    ASSERT_EQ(1, r->Initialize(kAppId, u"https://first"));
    String first = r->get_SessionID();
    // The second call returns 1 as well, so a caller cannot tell from the result that its id and
    // URL were ignored.
    EXPECT_EQ(1, r->Initialize(u"other", u"https://second"));
    EXPECT_EQ(String(kAppId), r->get_AppID());
    EXPECT_EQ(String(u"https://first"), r->get_BaseUrl());
    EXPECT_EQ(first, r->get_SessionID());
    ASSERT_EQ(1, r->Uninitialize());
    EXPECT_EQ(String(u""), r->get_AppID());
    EXPECT_EQ(String(u""), r->get_BaseUrl());
    EXPECT_EQ(String(u""), r->get_SessionID());
    ASSERT_EQ(1, r->Initialize(kAppId, u"https://third"));
    EXPECT_NE(first, r->get_SessionID());
    EXPECT_EQ(String(u"https://third"), r->get_BaseUrl());

    // With the default sources too.
    SmartPtr<CMetricsReporter> d = new CMetricsReporter();
    // The default sources draw real session ids, so only their length and the fact that they
    // differ can be checked.
    ASSERT_EQ(1, d->Initialize(kAppId, u"https://m"));
    String s1 = d->get_SessionID();
    d->Uninitialize();
    d->Initialize(kAppId, u"https://m");
    EXPECT_EQ(36, s1.get_Length());
    EXPECT_NE(s1, d->get_SessionID());
}

TEST(MetricsReporter, ReportEventPostsTheDocument) {
    // A 404 is in the list to show that a refused document counts as delivered just like an
    // accepted one.
    for (int status : {200, 404}) {
        HttpTestServer server([status](const HttpRequest&) { return HttpAnswer{status, "", false}; });
        ASSERT_TRUE(server.Ok());
        FixedSources sources;
        SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 19045, 9));
        ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
        String inner = String(u"<Note>caf\u00E9 \u4E2D</Note>");
        // Serves as the expected body: the clock and the session are fixed, so the event queued
        // next must carry exactly the same text.
        SmartPtr<CUploadMetricsWorkItem> expected = r->CreateEventWorkItem(5, inner);
        // A result of 1 means queued, not sent; the upload may not have started yet, hence the
        // wait on the server.
        ASSERT_EQ(1, r->ReportEvent(5, inner));
        ASSERT_TRUE(server.WaitForRequests(1));
        std::vector<HttpRequest> got = server.Requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("POST", got[0].method);
        EXPECT_EQ("/submit/event.ashx", got[0].target);
        EXPECT_EQ("text/xml", got[0].Header("content-type"));
        EXPECT_EQ("Generic Http Client/1.0", got[0].Header("user-agent"));
        EXPECT_EQ(Utf8(expected->get_ReportText()), got[0].body);  // UTF-8, no byte-order mark
        // Checks the encoding by its bytes, independently of the item's own text: U+00E9 is C3 A9
        // in UTF-8 and U+4E2D is E4 B8 AD.
        EXPECT_NE(std::string::npos, got[0].body.find("caf\xC3\xA9 \xE4\xB8\xAD"));
        // Run directly, the item reports delivery whatever the status.
        EXPECT_EQ(1, expected->Execute(nullptr));
        // The first request came from the queue, the second from the item that was run directly.
        EXPECT_TRUE(server.WaitForRequests(2));
        r->Uninitialize();
    }
}

TEST(MetricsReporter, UploadItemArgumentsAndEmptyText) {
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CUploadMetricsWorkItem> i = new CUploadMetricsWorkItem(String(nullptr), u"x"); },
        u"Argument reportUrl is NULL or empty"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CUploadMetricsWorkItem> i = new CUploadMetricsWorkItem(u"", u"x"); },
        u"Argument reportUrl is NULL or empty"));
    // Unlike the URL, the text is refused only when null; an empty one is accepted and handled
    // below.
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<CUploadMetricsWorkItem> i = new CUploadMetricsWorkItem(u"http://x", String(nullptr)); },
        u"Argument reportText is NULL"));
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<CUploadMetricsWorkItem> empty =
        new CUploadMetricsWorkItem(String::Format(u"%s/submit/event.ashx", BaseUrlOf(server)), u"");
    // With no text there is nothing to send: the item reports success without even connecting.
    EXPECT_EQ(1, empty->Execute(nullptr));
    EXPECT_EQ(0, server.Connections());
    // An address nobody answers: FALSE.
    int port;
    {
        // Lends its port number only. Its destructor closes the listening socket at the end of the
        // block, so the upload below finds no listener on that port.
        HttpTestServer closed;
        port = closed.Port();
    }
    SmartPtr<CUploadMetricsWorkItem> lost = new CUploadMetricsWorkItem(
        String::FromUtf8(("http://127.0.0.1:" + std::to_string(port) + "/submit/event.ashx").c_str()), u"<x/>");
    EXPECT_EQ(0, lost->Execute(nullptr));
}

TEST(MetricsReporter, UninitializeCancelsTheUploadAndDropsTheRest) {
    // The held answer keeps the first upload in progress, so the second event has to stay queued
    // behind it.
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, "", true}; });
    ASSERT_TRUE(server.Ok());
    FixedSources sources;
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
    ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
    ASSERT_EQ(1, r->ReportEvent(1, u"<first/>"));
    ASSERT_EQ(1, r->ReportEvent(2, u"<second/>"));
    // The first request must have arrived before the reporter is turned off; otherwise it might be
    // dropped unsent too and the count below would be 0.
    ASSERT_TRUE(server.WaitForRequests(1));
    // Events can still be made from another thread while the upload waits.
    std::thread other([&] { EXPECT_TRUE(r->CreateEventWorkItem(3, u"<x/>")); });
    // Would hang if making an event had to wait for the upload in progress to finish.
    other.join();
    EXPECT_EQ(1, r->Uninitialize());
    std::vector<HttpRequest> got = server.Requests();
    // Only the first event may have reached the server: Uninitialize drops the queued one instead
    // of sending it.
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].body.find("<first/>"));
    EXPECT_EQ(1, server.Connections());
}

TEST(MetricsReporter, ReleasingTheReporterStopsItsQueue) {
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, "", true}; });
    ASSERT_TRUE(server.Ok());
    FixedSources sources;
    {
        // Uninitialize is left out on purpose of the test: letting go of the last reference has to
        // end the upload by itself.
        SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
        ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
        ASSERT_EQ(1, r->ReportEvent(1, u"<held/>"));
        ASSERT_TRUE(server.WaitForRequests(1));
    }  // the destructor cancels the held upload and waits for it
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(MetricsReporter, MachineGuidComesFromTheRegistry) {
    hvtest::TempDir dir;
    Os::RegistryStoreLocations where;
    where.userFolder = dir.path() / "user";
    where.machineFolder = dir.path() / "machine";
    std::filesystem::create_directories(where.userFolder);
    std::filesystem::create_directories(where.machineFolder);
    // The override holds for the whole process. Both reads below must happen under it to be
    // comparable, and it is removed before the checks so that later tests do not see these
    // folders.
    Os::SetRegistryStoreOverride(where);
    String read = CMetricsReporter::ReadMachineGuid();
    std::optional<std::u16string> derived = Os::RegistryMachineGuid();
    Os::SetRegistryStoreOverride(std::nullopt);
    // The store may have no id to give; ReadMachineGuid then returns an empty string, never a null
    // one.
    if (derived) {
        EXPECT_EQ(String(std::u16string_view(*derived)), read);
        EXPECT_EQ(36, read.get_Length());
    } else {
        EXPECT_EQ(String(u""), read);
    }
    EXPECT_FALSE(read.IsNull());
}

TEST(MetricsReporter, ConnectionIdGoesIntoEveryLaterEventUntilOff) {
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    FixedSources sources;
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
    ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
    EXPECT_EQ(String(u""), r->get_ConnectionID());
    r->set_ConnectionID(u"0000ABCD-0001-4002-8003-000000000004");
    EXPECT_EQ(String(u"0000ABCD-0001-4002-8003-000000000004"), r->get_ConnectionID());
    // The event must keep the id it was made with, although the id is cleared right after and the
    // upload may still be waiting then.
    ASSERT_EQ(1, r->ReportEvent(10, u""));
    r->set_ConnectionID(String(nullptr));  // taken as empty
    EXPECT_EQ(String(u""), r->get_ConnectionID());
    ASSERT_EQ(1, r->ReportEvent(11, u""));
    // Returns 1 once the queue is empty, so the requests can be read without another wait.
    ASSERT_EQ(1, r->Flush(120000));  // both went out
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].body.find("ConnectionID=\"0000ABCD-0001-4002-8003-000000000004\""));
    EXPECT_NE(std::string::npos, requests[1].body.find("ConnectionID=\"\""));
    r->set_ConnectionID(u"X");
    ASSERT_EQ(1, r->Uninitialize());
    EXPECT_EQ(String(u""), r->get_ConnectionID());
    EXPECT_EQ(1, r->Flush(0));  // off: nothing to wait for
}

TEST(MetricsReporter, FlushGivesUpAfterItsLimit) {
    HttpTestServer server([](const HttpRequest&) {
        HttpAnswer a;
        a.hold = true;  // never answers while the reporter waits
        return a;
    });
    ASSERT_TRUE(server.Ok());
    FixedSources sources;
    SmartPtr<CMetricsReporter> r = new CMetricsReporter(sources.Make(), Facts(10, 0, 1, 9));
    ASSERT_EQ(1, r->Initialize(kAppId, BaseUrlOf(server)));
    ASSERT_EQ(1, r->ReportEvent(1, u""));
    // Makes sure the upload is already stuck at the server, so the 0 from Flush can only mean that
    // its limit ran out.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(0, r->Flush(10));
    EXPECT_EQ(1, r->Uninitialize());  // cancels the held upload
}

TEST(UploadMetricsWorkItem, KeepsTheStatusOfTheAnswer) {
    for (int status : {200, 500}) {
        // The handler runs on the server's thread and refers to the loop's status. That holds
        // because the server is destroyed, and its thread joined, before the loop moves on.
        HttpTestServer server([&](const HttpRequest&) {
            HttpAnswer a;
            a.status = status;
            return a;
        });
        ASSERT_TRUE(server.Ok());
        SmartPtr<CUploadMetricsWorkItem> item =
            new CUploadMetricsWorkItem(String::Format(u"%s/submit/event.ashx", BaseUrlOf(server)), u"<x/>");
        // 0 stands for "no answer so far". The value remains 0 after a failed exchange, as the
        // last case shows, so it tells a lost upload from one answered with 500.
        EXPECT_EQ(0, item->get_StatusCode());
        EXPECT_EQ(1, item->Execute(nullptr));  // the exchange completed either way
        EXPECT_EQ(status, item->get_StatusCode());
    }
    // No server at all: no status.
    SmartPtr<CUploadMetricsWorkItem> none = new CUploadMetricsWorkItem(u"http://127.0.0.1:1/submit/event.ashx", u"<x/>");
    EXPECT_EQ(0, none->Execute(nullptr));
    EXPECT_EQ(0, none->get_StatusCode());
}
