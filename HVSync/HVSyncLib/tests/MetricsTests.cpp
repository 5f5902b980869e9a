// The application's metrics against a loopback HTTP server: the events of a
// run, the sync report's two forms, synchronous one-off events (and servers
// that fail them), no metrics address, and the release notes opened through
// a stand-in xdg-open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AppStubRecords.h"
#include "Base/tests/ThrowCheck.h"
#include "CoreTestSupport.h"
#include "HttpTestServer.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "ScopedEnv.h"

namespace {

using namespace coretest;
using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::COrvelleMetrics;

String BaseUrlOf(int port) { return String::FromUtf8(("http://127.0.0.1:" + std::to_string(port)).c_str()); }

// Skips the 11 characters of the attribute name, equals sign and opening quote, and lets atoi stop
// at the closing quote: EventCode="13" gives 13. A body without the attribute gives -1, which is
// no code used here.
int EventCode(const HttpRequest& r) {
    size_t at = r.body.find("EventCode=\"");
    return at == std::string::npos ? -1 : std::atoi(r.body.c_str() + at + 11);
}

// No proxy of the machine may carry the tests' requests.
class NoProxy {
public:
    // Both spellings are covered because programs differ in which one they read. The old values
    // return when the object is destroyed, so it must live as long as requests are made.
    NoProxy() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            m_Env.emplace_back(std::make_unique<hvtest::ScopedEnv>(name, ""));
    }

private:
    std::vector<std::unique_ptr<hvtest::ScopedEnv>> m_Env;
};

TEST(Metrics, ARunPostsEventsOneThenThree) {
    PrivateComputer computer;
    NoProxy noProxy;
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    // Set before Initialize, because that is where the core readies its metrics reporter and sends
    // the first event.
    HVSyncLib::SetMetricsBaseUrl(BaseUrlOf(server.Port()));
    {
        InstalledCore core(new HVSyncLib::CCoreUiState());
        ASSERT_EQ(1, core->Initialize(0));
        EXPECT_EQ(1, core->get_MetricsReporter()->get_Enabled());
        EXPECT_EQ(String(COrvelleMetrics::ApplicationId), core->get_MetricsReporter()->get_AppID());
        EXPECT_EQ(1, core->Shutdown());
        EXPECT_EQ(0, core->get_MetricsReporter()->get_Enabled());
    }
    // Shutdown let event 3 go out before the reporter stopped.
    std::vector<HttpRequest> requests = server.Requests();
    // Read without waiting, since the core has been shut down by now. Exactly two requests in this
    // order also rule out a repeated event.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(1, EventCode(requests[0]));
    EXPECT_EQ(3, EventCode(requests[1]));
    for (const HttpRequest& r : requests) {
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("/submit/event.ashx", r.target);
        EXPECT_NE(std::string::npos, r.body.find("AppID=\"3C9A6E21-B7D4-4F05-A8E3-6D1F2B90C47A\""));
        EXPECT_NE(std::string::npos, r.body.find("></EventData>"));  // an empty inner text
    }
}

TEST(Metrics, WithoutAMetricsAddressNothingIsSent) {
    PrivateComputer computer;
    NoProxy noProxy;
    // A server that works but whose address is never given to the code. It serves only to show, by
    // its count of connections, that nobody called.
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = new AdvancedPlatform::CMetricsReporter();
    EXPECT_EQ(0, COrvelleMetrics::InitializeMetricsReporter(reporter));
    EXPECT_EQ(0, reporter->get_Enabled());
    EXPECT_EQ(0, COrvelleMetrics::SubmitEvent(8, u""));
    EXPECT_EQ(0, COrvelleMetrics::SubmitSyncReport(reporter, 12, OrvelleLib::SyncResultCompleted, nullptr));
    {
        InstalledCore core(new HVSyncLib::CCoreUiState());
        // Missing metrics do not stop the core from starting: Initialize still succeeds and only
        // the reporter stays off.
        ASSERT_EQ(1, core->Initialize(0));
        EXPECT_EQ(0, core->get_MetricsReporter()->get_Enabled());
    }
    EXPECT_EQ(0, server.Connections());
    // The argument is checked before the address is looked at. Without an address a valid reporter
    // gives 0, but a null one still throws.
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([] { COrvelleMetrics::InitializeMetricsReporter(nullptr); },
                                                             u"Argument reporter is NULL"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { COrvelleMetrics::SubmitSyncReport(nullptr, 12, OrvelleLib::SyncResultCompleted, nullptr); },
        u"Argument reporter is NULL"));
}

TEST(Metrics, TheSyncReportsTwoForms) {
    // Without a report only the result is written, as its number: SyncResultCompleted is 9. The
    // long form adds times, bytes and counts as further attributes of the same element.
    EXPECT_EQ(String(u"<SyncReport SyncResult=\"9\" />"), COrvelleMetrics::FormatSyncReport(OrvelleLib::SyncResultCompleted, nullptr));
    SmartPtr<OrvelleLib::CSyncReport> report = new OrvelleLib::CSyncReport();
    report->BeginTime = 0;
    report->EndTime = 1709647629;  // 2024-03-05T14:07:09Z
    // More than 32 bits can hold (4294967295), so a byte count cut down on its way to the text
    // would show.
    report->SentBytes = 5000000000ULL;
    report->ReceivedBytes = 7;
    report->SendSuccesses = 3;
    report->SendFailures = 1;
    // The largest unsigned 32-bit value. Formatted as a signed number it would come out as -1.
    report->ReceiveSuccesses = 4294967295u;
    report->ReceiveFailures = 0;
    EXPECT_EQ(std::string("<SyncReport SyncResult=\"10\" BeginTime=\"1970-01-01T00:00:00Z\" "
                          "EndTime=\"2024-03-05T14:07:09Z\" SentBytes=\"5000000000\" ReceivedBytes=\"7\" "
                          "SendSuccesses=\"3\" SendFailures=\"1\" ReceiveSuccesses=\"4294967295\" "
                          "ReceiveFailures=\"0\" />"),
              COrvelleMetrics::FormatSyncReport(static_cast<OrvelleLib::SyncResult>(10), report).ToUtf8String());
    // A result outside the named ones is written as a signed number and not replaced or refused.
    EXPECT_EQ(std::string("<SyncReport SyncResult=\"-1\" />"),
              COrvelleMetrics::FormatSyncReport(static_cast<OrvelleLib::SyncResult>(-1), nullptr).ToUtf8String());
}

TEST(Metrics, SyncReportIsQueuedAsItsEvent) {
    NoProxy noProxy;
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    HVSyncLib::SetMetricsBaseUrl(BaseUrlOf(server.Port()));
    SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = new AdvancedPlatform::CMetricsReporter();
    ASSERT_EQ(1, COrvelleMetrics::InitializeMetricsReporter(reporter));
    EXPECT_EQ(1, COrvelleMetrics::SubmitSyncReport(reporter, 13, OrvelleLib::SyncResultCompleted, nullptr));
    // SubmitSyncReport only queues the event, so the test has to wait for it to arrive.
    // SubmitEvent in the next test needs no such wait.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(13, EventCode(server.Requests()[0]));
    // The report stands in the event as markup of its own; its angle brackets are not escaped.
    EXPECT_NE(std::string::npos, server.Requests()[0].body.find("><SyncReport SyncResult=\"9\" /></EventData>"));
    // The address is kept for the whole process, so it is emptied before the server's port goes
    // away.
    HVSyncLib::SetMetricsBaseUrl(u"");
}

TEST(Metrics, SubmitEventHasPostedWhenItReturns) {
    NoProxy noProxy;
    struct Case {
        int status;
        int expected;
    };
    // The expected result follows the class of the status: 200 and 204 count as delivered, 404 and
    // 500 do not.
    for (const Case& c : {Case{200, 1}, Case{204, 1}, Case{500, 0}, Case{404, 0}}) {
        SCOPED_TRACE(c.status);
        HttpTestServer server([&](const HttpRequest&) {
            HttpAnswer a;
            a.status = c.status;
            return a;
        });
        ASSERT_TRUE(server.Ok());
        HVSyncLib::SetMetricsBaseUrl(BaseUrlOf(server.Port()));
        EXPECT_EQ(c.expected, COrvelleMetrics::SubmitEvent(14, u"<X />"));
        std::vector<HttpRequest> requests = server.Requests();  // no wait: it has arrived
        // One request even when the server answers with an error, so a failed event is not tried
        // again.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(14, EventCode(requests[0]));
        EXPECT_NE(std::string::npos, requests[0].body.find("><X /></EventData>"));
    }
    HVSyncLib::SetMetricsBaseUrl(u"");
}

TEST(Metrics, AServerThatClosesAtOnceGivesZero) {
    NoProxy noProxy;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one. getsockname then writes
    // it back into the same structure, where the base address is built from.
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 4));
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<int> accepted{0};
    // Takes a single connection and closes it without reading or answering. The socket is
    // listening before the thread starts, so an early connection waits in the queue and is not
    // refused.
    std::thread closer([&] {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            ++accepted;
            ::close(c);
        }
    });
    HVSyncLib::SetMetricsBaseUrl(BaseUrlOf(ntohs(a.sin_port)));
    EXPECT_EQ(0, COrvelleMetrics::SubmitEvent(8, u""));
    // Joined before the counter is read and before the listener is closed. The count of 1 shows
    // that the 0 above came from a dropped connection and not from a server that was never
    // reached.
    closer.join();
    EXPECT_EQ(1, accepted.load());
    ::close(listener);
    HVSyncLib::SetMetricsBaseUrl(u"");
}

// A stand-in xdg-open first in PATH that records what it was given.
class FakeOpener {
public:
    FakeOpener() {
        const char* path = std::getenv("PATH");
        const std::string bin = std::filesystem::path(m_Recorder.program()).parent_path().string();
        // The recorder's folder goes in front of the old PATH, so its xdg-open is found before one
        // installed on the machine.
        m_Path = std::make_unique<hvtest::ScopedEnv>("PATH", bin + ":" + (path ? path : ""));
    }
    std::vector<hvtest::AppStubRecord> Runs(size_t count) const { return m_Recorder.WaitForRuns(count); }
    // Reads what is there now without waiting, which is what a check for "nothing started" needs.
    size_t RunsNow() const { return hvtest::ReadAppStubRecords(m_Recorder.Records()).size(); }

private:
    // Declared before m_Path and so destroyed after it: PATH is put back before the recorder goes
    // away.
    Recorder m_Recorder{"xdg-open"};
    std::unique_ptr<hvtest::ScopedEnv> m_Path;
};

TEST(ReleaseNotes, OpenedThroughXdgOpenWhenTheyAreThere) {
    FakeOpener opener;
    hvtest::TempDir folder;
    // Missing: FALSE and nothing started.
    EXPECT_EQ(0, HVSyncLib::ShowReleaseNotes(folder.path().string()));
    // A folder of that name: FALSE as well.
    std::filesystem::create_directories(folder / "Release Notes.txt");
    EXPECT_EQ(0, HVSyncLib::ShowReleaseNotes(folder.path().string()));
    EXPECT_EQ(0u, opener.RunsNow());
    // The folder has to go first, because a file of the same name cannot be written while it
    // exists.
    std::filesystem::remove(folder / "Release Notes.txt");
    hvtest::WriteFile(folder / "Release Notes.txt", "What is new\n");
    EXPECT_EQ(1, HVSyncLib::ShowReleaseNotes(folder.path().string()));
    std::vector<hvtest::AppStubRecord> runs = opener.Runs(1);
    ASSERT_EQ(1u, runs.size());
    // Exactly two arguments, the program and the path: the space in the file name must not split
    // it.
    ASSERT_EQ(2u, runs[0].argv.size());
    EXPECT_EQ((folder / "Release Notes.txt").string(), runs[0].argv[1]);
    // The checks come before any start: those two calls left no run behind.
    EXPECT_EQ(1u, opener.RunsNow());
}

}  // namespace
