// The transfer log: its summary, its three sections and its byte layout,
// golden files written with a fixed clock in UTC.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "OrvelleLib/Migration/MigrationLog.h"
#include "OrvelleTestSupport.h"
#include "OsLayer/Sync/Clock.h"
#include "TempDir.h"

namespace {

using Base::SmartPtr;
using OrvelleLib::CMigrationLog;

const std::string kRule41(41, '_');
const std::string kRule53(53, '_');

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The two times are fixed text and fit only a run that lasts 65 seconds: 04:26:40 plus 1 minute 5
// seconds is 04:27:45. Finish() moves the clock by that amount, so changing one means changing the
// other. The copied text is passed whole because a run without copies shows a bare 0 and no size.
std::string Summary(const std::string& copied, int failures, int others) {
    return "Transfer Log\r\n" + kRule41 + "\r\n\r\nStarted:   \tSaturday, June 18, 2022, 04:26:40\r\n"
           "Completed: \tSaturday, June 18, 2022, 04:27:45\r\n\r\nFiles Copied:     " + copied +
           "\r\n\r\nCopy Failures:    " + std::to_string(failures) + "\r\nOther Failures:   " + std::to_string(others) +
           "\r\n\r\n\r\n";
}

std::string Header(const std::string& title) { return "\r\n" + kRule53 + "\r\n\r\n" + title + "\r\n" + kRule53 + "\r\n\r\n"; }

class TransferLog : public ::testing::Test {
protected:
    // TZ must be set before tzset() reads it, and both must come before Start(), or the expected
    // times would depend on the zone of the machine.
    TransferLog() : m_tz("TZ", "UTC") {
        ::tzset();
        m_log = new CMigrationLog(&m_clock);
        m_log->Start();
    }

    std::string Finish() {
        m_clock.AdvanceMs(65000);
        const std::filesystem::path path = m_temp.path() / "Transfer.log";
        SmartPtr<OrvelleLib::CSyncReport> report = m_log->Finish(Base::String(path.string().c_str()));
        // EXPECT is needed here, since the ASSERT macros return without a value and this function
        // returns a string.
        EXPECT_TRUE(report);
        return Read(path);
    }
    void Copied(const char* name, uint64_t bytes) {
        const std::string src = std::string("C:\\home\\alice\\Documents\\") + name;
        const std::string dst = std::string("C:\\home\\bob\\Documents\\") + name;
        m_log->AddTransfer(1, 1, Base::String(src.c_str()), 0, Base::String(dst.c_str()), 0, bytes);
    }

    hvtest::TempDir m_temp;
    orvtest::ScopedEnvVar m_tz;
    // The log is given the address of this clock. Members are destroyed in reverse order, so the
    // clock has to stay declared before m_log to outlive the fixture's reference to it.
    Os::ManualClock m_clock;
    SmartPtr<CMigrationLog> m_log;
};

TEST_F(TransferLog, CopiesAndAFailedCopy) {
    Copied("a.txt", 1024);
    Copied("b.txt", 2048);
    Copied("c.txt", 4096);
    // The failed copy passes 0 first, where Copied() passes 1, and carries error code 5, which the
    // log must print as "Access is denied."
    m_log->AddTransfer(0, 1, u"C:\\home\\alice\\Documents\\locked.txt", 0, u"C:\\home\\bob\\Documents\\locked.txt", 5,
                       0);
    EXPECT_EQ(m_log->HasFailures(), 1);
    // 1024 + 2048 + 4096 is 7168 bytes, which is 7.00 KB. The failure section comes before the
    // copied files, and the failed file is absent from the latter.
    const std::string expected =
        Summary("3 (7.00 KB)", 1, 0) + Header("File Copy Failures") +
        "C:\\home\\alice\\Documents\\locked.txt\r\n  to C:\\home\\bob\\Documents\\locked.txt (Access is denied.)\r\n\r\n" +
        Header("Files Copied") +
        "C:\\home\\alice\\Documents\\a.txt\r\n  to C:\\home\\bob\\Documents\\a.txt\r\n\r\n"
        "C:\\home\\alice\\Documents\\b.txt\r\n  to C:\\home\\bob\\Documents\\b.txt\r\n\r\n"
        "C:\\home\\alice\\Documents\\c.txt\r\n  to C:\\home\\bob\\Documents\\c.txt\r\n\r\n";
    EXPECT_EQ(Finish(), expected);
}

TEST_F(TransferLog, RefusedFolderOnly) {
    m_log->AddOtherFailure(u"Could not create directory 'C:\\home\\bob\\Documents' on destination computer. "
                           u"(Access is denied.)");
    EXPECT_EQ(m_log->HasFailures(), 1);
    // Sections without entries are left out altogether, headers included.
    EXPECT_EQ(Finish(), Summary("0", 0, 1) + Header("Other Failures") +
                            "Could not create directory 'C:\\home\\bob\\Documents' on destination computer. "
                            "(Access is denied.)\r\n");
}

TEST_F(TransferLog, EmptyRunAndResetCountOnlyTheirOwnRun) {
    // An empty or null message is dropped, so it neither counts as a failure nor opens a section.
    m_log->AddOtherFailure(u"");
    m_log->AddOtherFailure(nullptr);
    EXPECT_EQ(m_log->HasFailures(), 0);
    EXPECT_EQ(m_log->get_Title(), Base::String(u"Transfer Log"));
    EXPECT_EQ(Finish(), Summary("0", 0, 0));

    // A later run of the same log: its size and report count only its bytes.
    Copied("big.bin", 5000);
    m_log->AddOtherFailure(u"x");
    m_log->Reset();
    EXPECT_EQ(m_log->HasFailures(), 0);
    EXPECT_EQ(m_log->OtherFailures->get_Count(), 0);
    m_log->Start();
    Copied("one.txt", 10);
    const std::filesystem::path path = m_temp.path() / "Second.log";
    m_clock.AdvanceMs(65000);
    SmartPtr<OrvelleLib::CSyncReport> report = m_log->Finish(Base::String(path.string().c_str()));
    ASSERT_TRUE(report);
    // The 5000 bytes added before Reset() must not show up here; a total that survived it would
    // read 5010.
    EXPECT_EQ(report->SentBytes, 10u);
    EXPECT_EQ(report->SendSuccesses, 1u);
    EXPECT_NE(Read(path).find("Files Copied:     1 (10 bytes)\r\n"), std::string::npos) << Read(path);
}

}  // namespace
