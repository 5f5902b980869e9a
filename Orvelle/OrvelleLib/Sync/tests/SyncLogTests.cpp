// The sync log: what it records, the report, and the file Finish writes
// (compared with golden files byte for byte).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "OrvelleLib/Sync/SyncLog.h"
#include "OrvelleTestSupport.h"
#include "TempDir.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using orvtest::ScopedEnvVar;

namespace {

// 1995-03-14 12:41:29 UTC.
constexpr uint64_t kMarch14 = 124396584890000000ull;

std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path Golden(const char* name) {
    return std::filesystem::path(HV_ORVELLE_TEST_DATA) / "synclog" / name;
}

class SyncLogFile : public ::testing::Test {
protected:
    SyncLogFile() : m_tz("TZ", "UTC0"), m_clock(0, kMarch14) {}
    String PathOf(const char* name) { return String::FromUtf8((m_temp.path() / name).string().c_str()); }
    // Writes the log's file and returns its bytes.
    std::string Write(CSyncLog& log, const char* name = "sync.log") {
        SmartPtr<CSyncReport> report = log.Finish(PathOf(name));
        EXPECT_EQ(report->LogFilePath, PathOf(name));
        return ReadBytes(m_temp.path() / name);
    }

    ScopedEnvVar m_tz;
    Os::ManualClock m_clock;
    hvtest::TempDir m_temp;
};

TEST_F(SyncLogFile, EmptyRunWritesOnlyTheSummary) {
    CSyncLog log(&m_clock);
    EXPECT_EQ(Write(log), ReadBytes(Golden("empty.log")));
    struct stat st {};
    ASSERT_EQ(::stat((m_temp.path() / "sync.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SyncLogFile, LocalTimeFollowsTheProcessTimeZone) {
    ScopedEnvVar tz("TZ", "XYZ-2");
    CSyncLog log(&m_clock);
    EXPECT_EQ(Write(log), ReadBytes(Golden("empty-utc+2.log")));
}

TEST_F(SyncLogFile, FailedSendNamesTheDestinationError) {
    CSyncLog log(&m_clock);
    log.AddTransfer(0, 1, u"C:\\Data\\a.txt", 0, u"D:\\Backup\\a.txt", 5, 100);
    EXPECT_EQ(log.HasFailures(), 1);
    EXPECT_EQ(Write(log), ReadBytes(Golden("send-failure.log")));
    EXPECT_EQ(log.SentBytes, 0u);  // failures never count bytes
}

TEST_F(SyncLogFile, ReceivesListDestinationFirstAfterSendFailures) {
    CSyncLog log(&m_clock);
    for (int i = 1; i <= 3; ++i) {
        const String source = String::Format(u"D:\\Remote\\f%d.bin", i);
        const String dest = String::Format(u"C:\\Local\\f%d.bin", i);
        log.AddTransfer(1, 0, source, 0, dest, 0, 4096);
    }
    log.AddTransfer(0, 1, u"C:\\Local\\busy.txt", 32, u"D:\\Remote\\busy.txt", 0, 7);
    EXPECT_EQ(Write(log), ReadBytes(Golden("received.log")));
    SmartPtr<CSyncReport> report = log.CreateReport();
    EXPECT_EQ(report->ReceivedBytes, 12288u);
    EXPECT_EQ(report->ReceiveSuccesses, 3u);
    EXPECT_EQ(report->SendFailures, 1u);
    EXPECT_EQ(report->BeginTime, 795184889);
    EXPECT_EQ(report->LogFilePath, String());
}

TEST_F(SyncLogFile, ReplacesAnExistingFile) {
    std::ofstream(m_temp.path() / "sync.log") << std::string(5000, 'x');
    CSyncLog log(&m_clock);
    EXPECT_EQ(Write(log), ReadBytes(Golden("empty.log")));
}

TEST_F(SyncLogFile, EscapedNameByteIsWrittenAsReplacementCharacter) {
    CSyncLog log(&m_clock);
    const char16_t source[] = {u'C', u':', u'\\', 0xDD7F, u'.', u't', 0};  // byte 0xFF escaped
    log.AddTransfer(1, 1, source, 0, u"D:\\x", 0, 1);
    const std::string bytes = Write(log);
    EXPECT_NE(bytes.find("C:\\\xEF\xBF\xBD.t\r\n  to D:\\x\r\n"), std::string::npos);
}

TEST_F(SyncLogFile, NoPathOrAnUnwritablePathWritesNothing) {
    CSyncLog log(&m_clock);
    log.AddTransfer(1, 1, u"C:\\a", 0, u"D:\\a", 0, 10);
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
        SmartPtr<CSyncReport> report = log.Finish(path);
        EXPECT_EQ(report->LogFilePath, String());
        EXPECT_EQ(report->SendSuccesses, 1u);
        EXPECT_EQ(report->SentBytes, 10u);
    }
    SmartPtr<CSyncReport> report = log.Finish(PathOf(""));  // the folder itself
    EXPECT_EQ(report->LogFilePath, String());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_temp.path()), {}), 0);
}

TEST_F(SyncLogFile, ResetKeepsBytesButNotEntries) {
    CSyncLog log(&m_clock);
    log.AddTransfer(1, 1, u"C:\\a", 0, u"D:\\a", 0, 10);
    log.AddTransfer(1, 0, u"D:\\b", 0, u"C:\\b", 0, 20);
    log.AddTransfer(0, 0, u"D:\\c", 0, u"C:\\c", 0, 20);
    log.Reset();
    SmartPtr<CSyncReport> report = log.CreateReport();
    EXPECT_EQ(report->SentBytes, 10u);
    EXPECT_EQ(report->ReceivedBytes, 20u);
    EXPECT_EQ(report->SendSuccesses + report->ReceiveSuccesses + report->ReceiveFailures, 0u);
    EXPECT_EQ(log.HasFailures(), 0);
    EXPECT_EQ(Write(log), ReadBytes(Golden("empty.log")));  // zero files, no size part
}

TEST(SyncLog, EntriesAndWhatIsNotRecorded) {
    Os::ManualClock clock(0, kMarch14);
    CSyncLog log(&clock);
    struct Case {
        const char16_t *source, *dest;
    } ignored[] = {{nullptr, u"D:\\a"}, {u"", u"D:\\a"}, {u"C:\\a", nullptr}, {u"C:\\a", u""}};
    for (const Case& c : ignored) log.AddTransfer(0, 1, c.source, 5, c.dest, 5, 1);
    EXPECT_EQ(log.HasFailures(), 0);
    log.AddTransfer(1, 1, u"C:\\a", 0xDEAD, u"D:\\a", 0, 3);  // a code without text
    log.AddTransfer(0, 0, u"D:\\b", 2, u"C:\\b", 0, 9);
    ASSERT_EQ(log.FilesSent->get_Count(), 1);
    EXPECT_EQ(log.FilesSent->get_Item(0), String(u"C:\\a\n  to D:\\a\n"));
    ASSERT_EQ(log.ReceiveFailures->get_Count(), 1);
    EXPECT_EQ(log.ReceiveFailures->get_Item(0),
              String(u"C:\\b\n  from D:\\b (The system cannot find the file specified.)\n"));
    EXPECT_EQ(log.HasFailures(), 1);
    EXPECT_EQ(log.get_Title(), String(u"Synchronization Log"));
    clock.AdvanceMs(61000);
    log.Start();
    EXPECT_EQ(log.StartTime, 795184889 + 61);
}

// A derived log replaces the parts the file is written from.
class TitledLog : public CSyncLog {
public:
    using CSyncLog::CSyncLog;
    String get_Title() override { return String(u"Other Log"); }
    void WriteLists(FILE* file) override { WriteText(file, String(u"lists\n")); }
};

TEST_F(SyncLogFile, FinishWritesThroughTheVirtualOperations) {
    TitledLog log(&m_clock);
    log.AddTransfer(1, 1, u"C:\\a", 0, u"D:\\a", 0, 3);
    const std::string bytes = Write(log);
    EXPECT_EQ(bytes.rfind("Other Log\r\n", 0), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 7), "lists\r\n");
}

}  // namespace
