// CUtil: text helpers, number and size texts, command-line splitting,
// program start and wait (real processes), resources, environment,
// temporary folders and the log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/StringTable.h"
#include "Base/tests/StringPrint.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Text/Utf.h"
#include "Platform/Canceled.h"
#include "Platform/Util.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"

namespace {

using Base::String;
using Platform::CUtil;
using proctest::ScopedEnv;
namespace fs = std::filesystem;

std::string U8(const String& s) { return s.ToUtf8String(); }

std::vector<std::string> Texts(const Base::SmartPtr<Base::List<String>>& list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->get_Count(); ++i) out.push_back(U8(list->get_Item(i)));
    return out;
}

// ---- Text helpers --------------------------------------------------------------------

TEST(UtilText, WackAndSeparatorSplits) {
    struct Row {
        const char16_t* in;
        const char* after;
        const char* before;
    } rows[] = {
        {u"C:\\a\\b.txt", "b.txt", "C:\\a"},
        {u"plain", "plain", "plain"},
        {u"C:\\", "", "C:"},
        {u"", "", ""},
        {u"\\x", "x", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(U8(CUtil::GetStringAfterLastWack(r.in)), r.after) << U8(String(r.in));
        EXPECT_EQ(U8(CUtil::GetStringBeforeLastWack(r.in)), r.before) << U8(String(r.in));
    }
    EXPECT_EQ(U8(CUtil::GetStringAfterLastSeparator(u"a/b/c", u"/x")), "c");
    EXPECT_EQ(U8(CUtil::GetStringBeforeLastSeparator(u"a/b/c", u"/")), "a/b");
    EXPECT_EQ(U8(CUtil::GetStringAfterLastSeparator(u"abc", u"/")), "abc");
}

TEST(UtilText, NullArgumentsThrowTheirMessages) {
    using basetest::Throws;
    using E = Base::ArgumentNullException;
    EXPECT_TRUE(Throws<E>([] { CUtil::GetStringAfterLastWack(nullptr); }, u"Argument s is NULL"));
    EXPECT_TRUE(Throws<E>([] { CUtil::GetStringBeforeLastWack(nullptr); }, u"Argument s is NULL"));
    EXPECT_TRUE(Throws<E>([] { CUtil::GetStringAfterLastSeparator(nullptr, u"/"); }, u"Argument s is NULL"));
    EXPECT_TRUE(Throws<E>([] { CUtil::GetStringAfterLastSeparator(u"a", u""); },
                          u"Argument separator is NULL or empty"));
    EXPECT_TRUE(Throws<E>([] { CUtil::GetStringBeforeLastSeparator(u"a", nullptr); },
                          u"Argument separator is NULL or empty"));
    EXPECT_TRUE(Throws<E>([] { CUtil::AppendWack(nullptr); }, u"Argument s is NULL"));
    EXPECT_TRUE(Throws<E>([] { CUtil::AddQuotes(nullptr); }, u"Argument str is NULL"));
}

TEST(UtilText, AppendWackQuotesAndShortening) {
    EXPECT_EQ(U8(CUtil::AppendWack(u"")), "\\");
    EXPECT_EQ(U8(CUtil::AppendWack(u"C:\\")), "C:\\");
    EXPECT_EQ(U8(CUtil::AppendWack(u"C:\\a")), "C:\\a\\");
    EXPECT_EQ(U8(CUtil::AddQuotes(u"a b")), "\"a b\"");
    EXPECT_EQ(U8(CUtil::AddQuotes(u"")), "\"\"");
    EXPECT_TRUE(CUtil::ShortenForDisplay(nullptr).IsNull());
    std::u16string t25(25, u'x');
    std::u16string t26 = u"abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(CUtil::ShortenForDisplay(t25.c_str()).View(), t25);
    EXPECT_EQ(U8(CUtil::ShortenForDisplay(t26.c_str())), "abcdefghijklmnopqrstuv...");
    EXPECT_EQ(CUtil::ShortenForDisplay(t26.c_str()).get_Length(), 25);
    EXPECT_FALSE(CUtil::ShortenForDisplay(u"").IsNull());
}

TEST(UtilText, TryParseIntFollowsTheRuntimeReader) {
    struct Row {
        const char16_t* text;
        int ok;
        int value;
    } rows[] = {
        {u"000", 1, 0},         {u"0", 1, 0},          {u"abc", 0, 0},      {u"12abc", 1, 12},
        {u"99999999999", 0, 0}, {u"-0", 0, 0},         {u"  42", 1, 42},    {u"-17", 1, -17},
        {u"+5", 1, 5},          {u"2147483646", 1, 2147483646},            {u"2147483647", 0, 0},
        {u"-2147483648", 0, 0}, {u"-2147483647", 1, -2147483647},          {u"", 0, 0},
    };
    for (const Row& r : rows) {
        int v = -999;
        EXPECT_EQ(CUtil::TryParseInt(r.text, v), r.ok) << U8(String(r.text));
        if (r.ok) {
            EXPECT_EQ(v, r.value) << U8(String(r.text));
        }
    }
    int v = 7;
    EXPECT_EQ(CUtil::TryParseInt(nullptr, v), 0);
}

// ---- Display texts ---------------------------------------------------------------------

TEST(UtilFormat, BitRates) {
    struct Row {
        uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 Bbps"},           {100, "800.00 Bps"},       {124, "992.00 Bps"},
        {125, "1.00 Kbps"},      {125000, "1.00 Mbps"},     {124999999, "1000.00 Mbps"},
        {125000000, "1.00 Gbps"}, {125000000000ULL, "1.00 Tbps"}, {1, "8.00 Bps"},
    };
    for (const Row& r : rows) EXPECT_EQ(U8(CUtil::FormatBitRate(r.bytes)), r.text) << r.bytes;
}

TEST(UtilFormat, ByteSizesCutToThreeDigits) {
    struct Row {
        uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 bytes"},          {532, "532 bytes"},       {1023, "1023 bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},        {2047, "1.99 KB"},
        {10240, "10.0 KB"},      {1024 * 150, "150 KB"},   {1048576, "1.00 MB"},
        {1073741824ULL * 3 / 2, "1.50 GB"},
    };
    for (const Row& r : rows) EXPECT_EQ(U8(CUtil::FormatByteSize(r.bytes)), r.text) << r.bytes;
}

TEST(UtilFormat, NumbersAreGrouped) {
    ScopedEnv lcAll("LC_ALL", std::string("C"));
    struct Row {
        int64_t value;
        const char* text;
    } rows[] = {
        {0, "0"},           {999, "999"},         {1000, "1,000"},
        {1234567, "1,234,567"}, {-1234, "-1,234"}, {-100, "-100"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const Row& r : rows) EXPECT_EQ(U8(CUtil::FormatNumber(r.value)), r.text) << r.value;
}

TEST(UtilFormat, UtcTimesAndGuids) {
    EXPECT_EQ(U8(CUtil::FormatUtcTime(1714568645)), "2024-05-01T13:04:05Z");
    EXPECT_EQ(U8(CUtil::FormatUtcTime(0)), "1970-01-01T00:00:00Z");
    try {
        CUtil::FormatUtcTime(-1);
        ADD_FAILURE() << "nothing thrown";
    } catch (Base::SystemException* e) {
        EXPECT_EQ(e->get_HResult(), static_cast<unsigned>(Win32::E_INVALIDARG));
        delete e;
    }
    Win32::GUID g{0x0123ABCDu, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(U8(CUtil::GuidToString(g)), "0123ABCD-4567-89EF-0123-456789ABCDEF");
    Win32::GUID zero{};
    EXPECT_EQ(U8(CUtil::GuidToString(zero)), "00000000-0000-0000-0000-000000000000");
}

TEST(UtilFormat, ErrorMessages) {
    EXPECT_EQ(U8(CUtil::GetErrorMessage(2)), "The system cannot find the file specified.");
    EXPECT_EQ(U8(CUtil::GetErrorMessage(5)), "Access is denied.");
    EXPECT_EQ(U8(CUtil::GetErrorMessage(193)), "%1 is not a valid Win32 application.");
    String none = CUtil::GetErrorMessage(0x12345678u);
    EXPECT_FALSE(none.IsNull());
    EXPECT_EQ(none.get_Length(), 0);
}

// ---- Command lines -------------------------------------------------------------------------

TEST(UtilCommandLine, SplitsByTheWindowsRules) {
    struct Row {
        const char16_t* line;
        std::vector<std::string> args;
    } rows[] = {
        {u"\"C:\\Program Files\\x.exe\" a b", {"C:\\Program Files\\x.exe", "a", "b"}},
        {u"C:\\x.exe  \"a b\"\tc", {"C:\\x.exe", "a b", "c"}},
        {u"p a\\\\b \"c\\\\\" d", {"p", "a\\\\b", "c\\", "d"}},
        {u"p \\\"x\\\" y", {"p", "\"x\"", "y"}},
        {u"p \"a\"\"b\" c", {"p", "a\"b", "c"}},
        {u"p \"\" x", {"p", "", "x"}},
        {u"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {u"\"C:\\dir\\\" rest", {"C:\\dir\\", "rest"}},
        {u"p /c 64 http://h/x?a=1&b=\"2\"", {"p", "/c", "64", "http://h/x?a=1&b=2"}},
        {u"p   ", {"p"}},
        {u"", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(Texts(CUtil::SplitCommandLine(r.line)), r.args) << U8(String(r.line));
    EXPECT_FALSE(CUtil::SplitCommandLine(nullptr));
}

TEST(UtilCommandLine, QuotedArgumentsSplitBackUnchanged) {
    const char16_t* args[] = {u"plain", u"two words", u"", u"a\"b", u"C:\\dir\\", u"x\\\"y",
                              u"tab\there", u"\\\\server\\share", u"end\\\\"};
    std::u16string line = u"prog";
    for (const char16_t* a : args) line += u" " + std::u16string(CUtil::QuoteArgument(a).View());
    std::vector<std::string> expected = {"prog"};
    for (const char16_t* a : args) expected.push_back(U8(String(a)));
    EXPECT_EQ(Texts(CUtil::SplitCommandLine(line.c_str())), expected) << U8(String(line));
    EXPECT_EQ(U8(CUtil::QuoteArgument(u"plain")), "plain");
    EXPECT_EQ(U8(CUtil::QuoteArgument(nullptr)), "\"\"");
}

TEST(UtilCommandLine, OwnArgumentsBeginWithTheProgram) {
    std::vector<std::string> args = Texts(CUtil::GetCommandLineArgs());
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("Platform_tests"), std::string::npos);
}

// ---- Programs ----------------------------------------------------------------------------

class UtilExecute : public ::testing::Test {
protected:
    hvtest::TempDir m_Dir;
    fs::path Script(const std::string& name, const std::string& body) {
        return proctest::WriteScript(m_Dir / name, body);
    }
};

TEST_F(UtilExecute, ArgumentChecksComeFirstInOrder) {
    using basetest::Throws;
    int timedOut = 5;
    Win32::DWORD code = 0;
    fs::path marker = m_Dir / "ran";
    String app = proctest::Win(Script("s", "touch '" + marker.string() + "'\n"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>(
        [&] { CUtil::ExecuteProgram(nullptr, nullptr, 0, &code, Win32::INFINITE, timedOut, nullptr, nullptr); },
        u"Argument AppPath is NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>(
        [&] { CUtil::ExecuteProgram(app, nullptr, 0, &code, Win32::INFINITE, timedOut, nullptr, nullptr); },
        u"Argument Parameters is NULL"));
    EXPECT_TRUE(Throws<Base::InvalidOperationException>(
        [&] { CUtil::ExecuteProgram(app, u"", 0, &code, Win32::INFINITE, timedOut, nullptr, nullptr); },
        u"If bWaitUntilFinished is FALSE, pReturnCode is not outputted, and must be NULL"));
    EXPECT_EQ(timedOut, 5) << "nothing is touched before the checks pass";
    // A program started by one of the calls is a child of this process: once
    // no child is left, whatever was started has ended (and left its mark).
    bool childLeft = true;
    for (int i = 0; i < 1000 && childLeft; ++i) {
        childLeft = !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
        if (childLeft) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(childLeft);
    EXPECT_FALSE(fs::exists(marker)) << "nothing was started";
}

TEST_F(UtilExecute, PassesArgumentsVerbatimWithoutAShellAndReturnsTheExitCode) {
    fs::path out = m_Dir / "args";
    String app = proctest::Win(Script("echoargs", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                      out.string() + "'\nexit 3\n"));
    int timedOut = 9;
    Win32::DWORD code = 0;
    ASSERT_TRUE(CUtil::ExecuteProgram(app, u"plain \"two words\" $HOME ;ls `id` \\\"q\\\"", 1, &code,
                                      Win32::INFINITE, timedOut, nullptr, nullptr));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(hvtest::ReadFile(out), "plain\ntwo words\n$HOME\n;ls\n`id`\n\"q\"\n");
}

TEST_F(UtilExecute, WaitsForABackgroundGrandchild) {
    fs::path done = m_Dir / "grandchild-done";
    // The script ends at once; what it left in the background writes the
    // marker later. The call may return only after that.
    String app = proctest::Win(
        Script("bg", "( sleep 1; echo x > '" + done.string() + "' ) >/dev/null 2>&1 &\nexit 0\n"));
    int timedOut = 0;
    Win32::DWORD code = 77;
    ASSERT_TRUE(CUtil::ExecuteProgram(app, u"", 1, &code, Win32::INFINITE, timedOut, nullptr, nullptr));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(fs::exists(done)) << "returned before the background process had ended";
}

TEST_F(UtilExecute, TooLongCommandLineIsNotStarted) {
    fs::path marker = m_Dir / "ran";
    String app = proctest::Win(Script("s", "touch '" + marker.string() + "'\n"));
    // "\"" + app + "\" " + params: exactly 32768 units, and one fewer.
    int fixed = app.get_Length() + 3;
    std::u16string params(32768 - fixed, u'a');
    int timedOut = 0;
    Win32::DWORD code = 0;
    Os::SetLastError(1234);
    EXPECT_FALSE(CUtil::ExecuteProgram(app, params.c_str(), 1, &code, Win32::INFINITE, timedOut, nullptr, nullptr));
    EXPECT_EQ(Os::GetLastError(), 0u);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_FALSE(fs::exists(marker));
    params.pop_back();
    EXPECT_TRUE(CUtil::ExecuteProgram(app, params.c_str(), 1, &code, Win32::INFINITE, timedOut, nullptr, nullptr));
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(UtilExecute, MissingProgramFailsWithFileNotFound) {
    int timedOut = 0;
    Win32::DWORD code = 0;
    String app = proctest::Win(m_Dir / "missing");
    EXPECT_FALSE(CUtil::ExecuteProgram(app, u"", 1, &code, Win32::INFINITE, timedOut, nullptr, nullptr));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_FILE_NOT_FOUND);
    hvtest::WriteFile(m_Dir / "notexec", "#!/bin/sh\n");
    ::chmod((m_Dir / "notexec").c_str(), 0644);
    if (::geteuid() != 0) {
        EXPECT_FALSE(CUtil::ExecuteProgram(proctest::Win(m_Dir / "notexec"), u"", 1, &code, Win32::INFINITE,
                                           timedOut, nullptr, nullptr));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    }
}

TEST_F(UtilExecute, WithoutWaitingReturnsAtOnceAndTheProgramRuns) {
    fs::path gate = m_Dir / "gate";
    fs::path done = m_Dir / "done";
    // The program waits for a file that is created only after the call returned.
    String app = proctest::Win(Script("w", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\ntouch '" +
                                               done.string() + "'\n"));
    int timedOut = 0;
    ASSERT_TRUE(CUtil::ExecuteProgram(app, u"", 0, nullptr, Win32::INFINITE, timedOut, nullptr, nullptr));
    hvtest::WriteFile(gate, "");
    EXPECT_TRUE(proctest::WaitForFile(done));
}

TEST_F(UtilExecute, WorkingFolderAndStandardHandles) {
    fs::path work = m_Dir / "work";
    fs::create_directories(work);
    fs::path outFile = m_Dir / "stdout";
    String app = proctest::Win(Script("pwd", "pwd\n"));
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Platform::STARTUPINFOW si;
    si.dwFlags = Platform::STARTF_USESTDHANDLES;
    si.hStdOutput = fd;
    int timedOut = 0;
    Win32::DWORD code = 1;
    EXPECT_TRUE(CUtil::ExecuteProgram(app, u"", 1, &code, Win32::INFINITE, timedOut, proctest::Win(work), &si));
    ::close(fd);
    EXPECT_EQ(hvtest::ReadFile(outFile), fs::canonical(work).string() + "\n");
}

// Reports cancellation once the flag file exists.
class FileCancel : public Platform::ICanceled {
public:
    explicit FileCancel(fs::path p) : m_Path(std::move(p)) {}
    int IsCanceled() override { return fs::exists(m_Path) ? 1 : 0; }

private:
    fs::path m_Path;
};

TEST_F(UtilExecute, TimeOutAndCancelEndTheWholeGroupWhenAsked) {
    fs::path pidFile = m_Dir / "pid";
    // A background child records its pid and lives long; the script itself too.
    String app = proctest::Win(Script("long", "sleep 60 &\necho $! > '" + pidFile.string() + "'\nsleep 60\n"));
    int timedOut = 0;
    Win32::DWORD code = 0;
    EXPECT_FALSE(CUtil::ExecuteProgram(app, u"", 1, &code, 300, timedOut, nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_TIMEOUT);
    ASSERT_TRUE(proctest::WaitForFile(pidFile));
    pid_t child = static_cast<pid_t>(std::stol(hvtest::ReadFile(pidFile)));
    // The killed child is reaped by init; wait for it to disappear.
    for (int i = 0; i < 500 && proctest::ProcessExists(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(proctest::ProcessExists(child));

    fs::path flag = m_Dir / "cancel";
    fs::remove(pidFile);
    Base::SmartPtr<FileCancel> cancel = new FileCancel(flag);
    std::thread setter([&] {
        proctest::WaitForFile(pidFile);
        hvtest::WriteFile(flag, "");
    });
    EXPECT_FALSE(CUtil::ExecuteProgram(app, u"", 1, &code, Win32::INFINITE, timedOut, nullptr, nullptr,
                                       cancel.Get(), 0));
    setter.join();
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_CANCELLED);
    child = static_cast<pid_t>(std::stol(hvtest::ReadFile(pidFile)));
    for (int i = 0; i < 500 && proctest::ProcessExists(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(proctest::ProcessExists(child));
}

// ---- Resources and environment ------------------------------------------------------------

TEST(UtilResources, StringsAndTextResources) {
    static const Base::StringTableEntry strings[] = {{61001, u"Hello resource"}};
    Base::RegisterStrings(strings, 1);
    EXPECT_EQ(U8(CUtil::LoadStr(61001)), "Hello resource");
    String missing = CUtil::LoadStr(61002);
    EXPECT_FALSE(missing.IsNull());
    EXPECT_EQ(missing.get_Length(), 0);
    Base::StringTable::Remove(61001);

    static const char xml[] = "<a>\xC3\xA9</a>";
    Platform::TextResourceEntry entries[] = {{501, u"XML", xml, sizeof xml - 1}, {502, u"XML", "", 0}};
    CUtil::RegisterTextResources(entries, 2);
    EXPECT_EQ(CUtil::LoadTextResource(501, u"xml", nullptr).View(), std::u16string(u"<a>\u00e9</a>"));
    EXPECT_EQ(CUtil::LoadTextResource(501, u"TEXT", nullptr).get_Length(), 0);
    EXPECT_EQ(CUtil::LoadTextResource(503, u"XML", nullptr).get_Length(), 0);
    EXPECT_EQ(CUtil::LoadTextResource(502, u"XML", nullptr).get_Length(), 0);
}

TEST(UtilEnvironment, ExpansionAndValues) {
    ScopedEnv a("HV_UTIL_A", std::string("alpha"));
    ScopedEnv e("HV_UTIL_EMPTY", std::string(""));
    ScopedEnv m("HV_UTIL_MISSING", std::nullopt);
    EXPECT_EQ(U8(CUtil::ExpandEnvironmentVariables(u"%HV_UTIL_A%\\x")), "alpha\\x");
    EXPECT_EQ(U8(CUtil::ExpandEnvironmentVariables(u"%HV_UTIL_MISSING%\\x")), "%HV_UTIL_MISSING%\\x");
    EXPECT_EQ(U8(CUtil::ExpandEnvironmentVariables(u"%HV_UTIL_MISSING%HV_UTIL_A%")), "%HV_UTIL_MISSINGalpha");
    EXPECT_EQ(U8(CUtil::ExpandEnvironmentVariables(u"100%")), "100%");
    EXPECT_EQ(CUtil::ExpandEnvironmentVariables(nullptr).get_Length(), 0);
    EXPECT_FALSE(CUtil::ExpandEnvironmentVariables(nullptr).IsNull());
    EXPECT_EQ(U8(CUtil::GetEnvironmentVariableValue(u"HV_UTIL_A")), "alpha");
    EXPECT_TRUE(CUtil::GetEnvironmentVariableValue(u"HV_UTIL_EMPTY").IsNull());
    EXPECT_TRUE(CUtil::GetEnvironmentVariableValue(u"HV_UTIL_MISSING").IsNull());
    std::string huge(40000, 'z');
    ScopedEnv h("HV_UTIL_HUGE", huge);
    EXPECT_TRUE(CUtil::GetEnvironmentVariableValue(u"HV_UTIL_HUGE").IsNull());
    EXPECT_EQ(U8(CUtil::ExpandEnvironmentVariables(u"%HV_UTIL_HUGE%")), "%HV_UTIL_HUGE%");
}

TEST(UtilModule, PathAndDirectory) {
    String path = CUtil::GetModulePath();
    String dir = CUtil::GetModuleDirectory();
    EXPECT_EQ(U8(CUtil::GetStringAfterLastWack(path)), "Platform_tests");
    EXPECT_EQ(U8(dir) + "\\Platform_tests", U8(path));
    EXPECT_EQ(CUtil::ToNativePath(path), fs::canonical("/proc/self/exe").string());
}

// ---- Temporary folders -------------------------------------------------------------------

TEST(UtilTempDirectory, CreatesTheFirstFreeNameInThePrivateBase) {
    hvtest::TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    fs::path base = dir / "cache" / "halvern-share" / "Temp";
    fs::create_directories(base / "x0");
    fs::create_directories(base / "x1");
    String made = CUtil::CreateTempDirectory(u"x", 0, 3);
    ASSERT_FALSE(made.IsNull());
    EXPECT_EQ(CUtil::ToNativePath(made), (base / "x2").string());
    struct stat st;
    ASSERT_EQ(::stat((base / "x2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(CUtil::CreateTempDirectory(u"x", 0, 3).IsNull()) << "every name is taken";
    String dflt = CUtil::CreateTempDirectory(nullptr, 1, 1);
    EXPECT_EQ(CUtil::ToNativePath(dflt), (base / "tmp0").string());
}

TEST(UtilTempDirectory, APlantedSymlinkIsNeverFollowedOrReused) {
    hvtest::TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    fs::path base = dir / "cache" / "halvern-share" / "Temp";
    fs::create_directories(base);
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", base / "s0");
    String made = CUtil::CreateTempDirectory(u"s", 0, 5);
    EXPECT_EQ(CUtil::ToNativePath(made), (base / "s1").string());
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_symlink(base / "s0"));
}

TEST(UtilTempDirectory, ABaseThatIsASymlinkOrMissingGivesNull) {
    hvtest::TempDir dir;
    {
        ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
        fs::create_directories(dir / "cache" / "halvern-share");
        fs::create_directories(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "halvern-share" / "Temp");
        EXPECT_TRUE(CUtil::CreateTempDirectory(u"x", 0, 3).IsNull());
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_TRUE(CUtil::CreateTempDirectory(u"x", 0, 3).IsNull());
}

// ---- The log ---------------------------------------------------------------------------------

class UtilLog : public ::testing::Test {
protected:
    void TearDown() override { Base::g_Log.Close(); }
    hvtest::TempDir m_Dir;
};

TEST_F(UtilLog, PathIsNamedAfterTheProgram) {
    ScopedEnv data("XDG_DATA_HOME", (m_Dir / "data").string());
    String path = CUtil::GetLogFilePath();
    EXPECT_EQ(U8(path), (m_Dir / "data" / "Halvern Share" / "Logs" / "Platform_tests.log").string());
    EXPECT_TRUE(fs::is_directory(m_Dir / "data" / "Halvern Share" / "Logs"));
    ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", (m_Dir / "home").string());
    EXPECT_EQ(U8(CUtil::GetLogFilePath()),
              (m_Dir / "home" / ".local" / "share" / "Halvern Share" / "Logs" / "Platform_tests.log").string());
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_TRUE(CUtil::GetLogFilePath().IsNull());
    EXPECT_EQ(CUtil::OpenLogFile(), 0);
    EXPECT_FALSE(Base::g_Log.get_IsOpen());
}

TEST_F(UtilLog, OpensAppendingUpToTenMebibytes) {
    ScopedEnv data("XDG_DATA_HOME", (m_Dir / "data").string());
    fs::path file = m_Dir / "data" / "Halvern Share" / "Logs" / "Platform_tests.log";
    struct Row {
        uintmax_t size;
        bool kept;
    } rows[] = {{10485760, true}, {10485761, false}};
    for (const Row& r : rows) {
        fs::create_directories(file.parent_path());
        { std::ofstream(file, std::ios::binary | std::ios::trunc); }
        fs::resize_file(file, r.size);
        ASSERT_EQ(CUtil::OpenLogFile(), 1);
        EXPECT_TRUE(Base::g_Log.get_IsOpen());
        Base::g_Log.Close();
        uintmax_t after = fs::file_size(file);
        if (r.kept) {
            EXPECT_GT(after, r.size);
        } else {
            EXPECT_LT(after, 4096u);
        }
    }
}

}  // namespace
