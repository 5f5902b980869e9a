/*
 * Runs CLog against files in temporary folders and reads the bytes back to check line format,
 * banners, filtering, open modes, file permissions, console echo and threading. The usual path is
 * to open a log, write messages, let Close or the end of the scope finish the file, then read it,
 * split it at CR LF and match each line with MessageOfLogLine. A test that reads while the log is
 * still open sets FlagFlush first. EarlyLogUser instead uses the program-wide Base::g_Log before
 * any test runs, and the last two tests check what it saw and that this log is closed.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "LogLine.h"
#include "StringPrint.h"
#include "TempDir.h"

namespace {

using Base::CLog;
using Base::String;
using basetest::S;

String PathOf(const std::filesystem::path& p) { return String(p.string().c_str()); }

// Cuts only at CR LF, so a lone LF stays inside its line. A final CR LF adds no empty entry, while
// a leading one does: "\r\nA\r\n" gives "" and "A". The line counts in the tests rely on both.
std::vector<std::string> SplitLines(const std::string& all) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < all.size()) {
        size_t end = all.find("\r\n", begin);
        // Text after the last CR LF is kept as a line of its own, so an unfinished write shows up
        // in the count.
        if (end == std::string::npos) {
            lines.push_back(all.substr(begin));
            break;
        }
        lines.push_back(all.substr(begin, end - begin));
        begin = end + 2;
    }
    return lines;
}

// The stream was last written to, and C requires a flush or a reposition before it may be read.
// The rewind also moves back to the first byte, since writing left the position at the end.
std::string ReadStream(FILE* f) {
    std::string out;
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// The message of a line split off without its line end.
std::optional<std::string> MessageOf(const std::string& lineWithoutEnd) {
    // SplitLines removed the line end, but the checker rejects a line without one, so it is put
    // back here.
    return basetest::MessageOfLogLine(lineWithoutEnd + "\r\n");
}

TEST(LogTest, StartsClosedWithTheDocumentedValues) {
    CLog log;
    EXPECT_EQ(log.get_IsOpen(), 0);
    EXPECT_EQ(log.get_Flags(), 3);
    EXPECT_EQ(log.get_LevelMask(), 0xFFFFFFFFu);
    // The path of a closed log is an empty string and not the null String, so both properties are
    // checked.
    EXPECT_FALSE(log.get_Path().IsNull());
    EXPECT_EQ(log.get_Path().get_Length(), 0);
    log.Write(1, u"before open");  // nothing happens, nothing fails
    // Closing a log that was never opened counts as success.
    EXPECT_EQ(log.Close(), 1);
}

TEST(LogTest, LineFormatBannersAndClose) {
    hvtest::TempDir dir;
    auto file = dir / "line.log";
    {
        // The inner scope destroys the log before the file is read. No flush flag is needed here
        // because Close has already finished the file.
        CLog log;
        ASSERT_EQ(log.Open(PathOf(file), 0), 1);
        EXPECT_EQ(log.get_IsOpen(), 1);
        EXPECT_EQ(log.get_Path(), PathOf(file));
        log.Write(1, u"hello %d from %s", 5, String(u"the test"));
        EXPECT_EQ(log.Close(), 1);
        EXPECT_EQ(log.get_IsOpen(), 0);
        EXPECT_EQ(log.get_Path(), S(u""));
        log.Write(1, u"after close");
    }
    std::string all = hvtest::ReadFile(file);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.substr(0, 2), "\r\n");  // the empty line before the banner
    EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
    std::vector<std::string> lines = SplitLines(all);
    // The four lines are the empty one, the start banner, the message and the finish banner. The
    // count also proves that the write after Close added nothing.
    ASSERT_EQ(lines.size(), 4u) << all;
    EXPECT_EQ(lines[0], "");
    std::optional<std::string> m = MessageOf(lines[1]);
    ASSERT_TRUE(m.has_value()) << lines[1];
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m->rfind("Log Started at: ", 0), 0u);
    EXPECT_GT(m->size(), std::string("Log Started at: ").size());  // the time follows
    m = MessageOf(lines[2]);
    ASSERT_TRUE(m.has_value()) << lines[2];
    EXPECT_EQ(*m, "hello 5 from the test");
    m = MessageOf(lines[3]);
    ASSERT_TRUE(m.has_value()) << lines[3];
    EXPECT_EQ(m->rfind("Log Finished at: ", 0), 0u);

    // The whole message line, with its line end, as it stands in the file.
    size_t at = all.find(lines[2]);
    EXPECT_EQ(basetest::MessageOfLogLine(all.substr(at, lines[2].size() + 2)), "hello 5 from the test");

    // The thread id is this thread's Linux id.
    char id[16];
    // The precision .8 pads with zeros to eight digits: id 4660 becomes 0x00001234. With "0x" and
    // the terminator that is 11 characters, which fit in the 16.
    std::snprintf(id, sizeof id, "0x%.8X", static_cast<unsigned>(gettid()));
    // The surrounding tabs tie the match to the thread column, so the same digits elsewhere in the
    // line would not pass.
    EXPECT_NE(lines[2].find(std::string("\t") + id + "\t"), std::string::npos);
}

// A thread prefix is exactly 11 characters: "0x", eight upper-case hexadecimal digits at positions
// 2 to 9, and a tab at position 10. The length is tested first, so the later indexing stays in
// range.
bool IsThreadPrefix(const std::string& text) {
    if (text.size() != 11 || text.compare(0, 2, "0x") != 0 || text[10] != '\t') return false;
    for (size_t i = 2; i < 10; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
    return true;
}

TEST(LogTest, FlagsChooseThePrefixes) {
    struct Case {
        int32_t flags;
        bool time;
        bool thread;
    };
    // The four combinations of the two prefix flags. Each gets its own folder and log, so no state
    // carries over.
    const Case cases[] = {
        {0, false, false},
        {CLog::FlagTime, true, false},
        {CLog::FlagThread, false, true},
        {CLog::FlagTime | CLog::FlagThread, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        hvtest::TempDir dir;
        auto file = dir / "flags.log";
        CLog log;
        ASSERT_EQ(log.Open(PathOf(file), 0), 1);
        // Set after Open, so the banner still has the default prefixes and only the message shows
        // the chosen ones. FlagFlush is added because the file is read while the log is open.
        log.set_Flags(c.flags | CLog::FlagFlush);
        log.Write(1, u"message");
        std::string all = hvtest::ReadFile(file);
        size_t start = all.find("Log Started at: ");
        ASSERT_NE(start, std::string::npos);
        // Skips to just past the CR LF that ends the banner line, which leaves the message line
        // alone.
        std::string last = all.substr(all.find("\r\n", start) + 2);
        ASSERT_GE(last.size(), std::string("message\r\n").size());
        // The message and its line end take 9 characters, and whatever comes before them is the
        // prefix. With the thread flag alone the line has 20 characters, so the prefix has 11.
        std::string prefix = last.substr(0, last.size() - std::string("message\r\n").size());
        EXPECT_EQ(last.substr(prefix.size()), "message\r\n");
        if (c.time && c.thread) {
            EXPECT_EQ(basetest::MessageOfLogLine(last), "message") << last;
        } else if (c.time) {
            ASSERT_FALSE(prefix.empty());
            EXPECT_EQ(prefix.find('\t'), prefix.size() - 1) << last;  // one tab, after the time
            // Without the thread flag no "0x" may appear, which shows that the single tab found
            // above belongs to the time.
            EXPECT_EQ(prefix.find("0x"), std::string::npos) << last;
        } else if (c.thread) {
            EXPECT_TRUE(IsThreadPrefix(prefix)) << last;
        } else {
            EXPECT_EQ(prefix, "") << last;
        }
    }
}

TEST(LogTest, LevelMaskNullFormatAndClosedLogWriteNothing) {
    hvtest::TempDir dir;
    auto file = dir / "mask.log";
    CLog log;
    log.Write(1, u"before open");
    ASSERT_EQ(log.Open(PathOf(file), 0), 1);
    log.set_Flags(log.get_Flags() | CLog::FlagFlush);
    // The mask now lets through two levels only. LevelTransport is outside it, and level 0 has no
    // bit that any mask could match.
    log.set_LevelMask(CLog::LevelError | CLog::LevelInformation);
    log.Write(CLog::LevelTransport, u"transport detail");
    log.Write(CLog::LevelError, u"an error");
    log.Write(CLog::LevelInformation, nullptr);
    log.Write(0, u"level zero");
    // A new mask applies from the next write on, without reopening the log.
    log.set_LevelMask(0xFFFFFFFFu);
    log.Write(CLog::LevelNavigation, u"navigation");
    std::string all = hvtest::ReadFile(file);
    EXPECT_EQ(all.find("before open"), std::string::npos);
    EXPECT_EQ(all.find("transport detail"), std::string::npos);
    EXPECT_EQ(all.find("level zero"), std::string::npos);
    EXPECT_NE(all.find("an error"), std::string::npos);
    EXPECT_NE(all.find("navigation"), std::string::npos);
    // The count also covers the null format: it must not leave even an empty line behind, which
    // the text searches above could not notice.
    EXPECT_EQ(SplitLines(all).size(), 4u) << all;  // empty line, banner, two messages
}

TEST(LogTest, OpenRules) {
    hvtest::TempDir dir;
    CLog log;
    EXPECT_EQ(log.Open(nullptr, 1), 0);
    EXPECT_EQ(log.Open(u"", 1), 0);
    EXPECT_EQ(log.Open(PathOf(dir.path()), 1), 0);                  // a folder
    EXPECT_EQ(log.Open(PathOf(dir / "missing" / "x.log"), 1), 0);   // no such folder
    // Opening a FIFO for writing normally waits until a reader appears. There is none here, so an
    // Open that waited would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(log.Open(PathOf(dir / "fifo"), 1), 0);                // refused without blocking
    // None of the refused calls may leave the log half open, because the next Open has to start
    // from the closed state.
    EXPECT_EQ(log.get_IsOpen(), 0);

    ASSERT_EQ(log.Open(PathOf(dir / "first.log"), 1), 1);
    // Open reports success on an open log but ignores the new path. The checks below confirm that
    // the old path stays and that the second file is not even created.
    EXPECT_EQ(log.Open(PathOf(dir / "second.log"), 1), 1);  // already open: kept
    EXPECT_EQ(log.get_Path(), PathOf(dir / "first.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "second.log"));
    log.Close();
    ASSERT_EQ(log.Open(PathOf(dir / "second.log"), 1), 1);  // may open another file after Close
    EXPECT_EQ(log.get_Path(), PathOf(dir / "second.log"));
}

TEST(LogTest, FileIsPrivateUtf8WithCrLf) {
    hvtest::TempDir dir;
    auto file = dir / "private.log";
    hvtest::WriteFile(file, "old\r\n");
    // Gives the old file a known, wider mode whatever the umask is, so the later check proves that
    // Open narrows an existing file to 0600.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(file), 1), 1);
        log.Write(1, u"%s", u"caf\u00E9 \U0001F600");
        // A lone LF inside a message is written as CR LF, while the CR LF in the next message must
        // not grow a second CR.
        log.Write(1, u"two\nlines");
        log.Write(1, u"already\r\nfine");
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string all = hvtest::ReadFile(file);
    EXPECT_EQ(all.rfind("old\r\n\r\n", 0), 0u);  // appended after the old text and an empty line
    // The accented letter becomes the two bytes C3 A9. The surrogate pair becomes one four-byte
    // sequence and not two sequences of three bytes.
    EXPECT_NE(all.find("\tcaf\xC3\xA9 \xF0\x9F\x98\x80\r\n"), std::string::npos);
    EXPECT_NE(all.find("\ttwo\r\nlines\r\n"), std::string::npos);
    EXPECT_NE(all.find("\talready\r\nfine\r\n"), std::string::npos);

    // The second half covers a file that Open creates itself, which must get the same mode as one
    // that already existed.
    hvtest::TempDir fresh;
    auto created = fresh / "new.log";
    {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(created), 0), 1);
    }
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogTest, AppendKeepsRunsAndRecreateStartsAnew) {
    hvtest::TempDir dir;
    auto file = dir / "runs.log";
    // Each pass builds and destroys its own log, which stands for two separate program runs on one
    // file.
    for (int run = 0; run < 2; ++run) {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(file), 1), 1);
        log.Write(1, u"run %d", run);
    }
    std::string all = hvtest::ReadFile(file);
    EXPECT_NE(all.find("\trun 0\r\n"), std::string::npos);
    EXPECT_NE(all.find("\trun 1\r\n"), std::string::npos);
    // Each start is preceded by an empty line.
    size_t second = all.find("Log Started at: ", all.find("run 0"));
    // The search began at "run 0", so this is the banner of the second run and not the first one.
    ASSERT_NE(second, std::string::npos);
    // This CR LF ends the empty line. The two characters before it must be the line end of the
    // first run's last line, which gives the four characters compared below.
    size_t lineStart = all.rfind("\r\n", second);
    EXPECT_EQ(all.substr(lineStart - 2, 4), "\r\n\r\n");
    {
        CLog log;
        // Mode 0 discards the earlier content, so the file starts again with the empty line.
        ASSERT_EQ(log.Open(PathOf(file), 0), 1);
    }
    all = hvtest::ReadFile(file);
    EXPECT_EQ(all.find("run 0"), std::string::npos);
    EXPECT_EQ(all.rfind("\r\n", 0), 0u);
}

TEST(LogTest, AppendModeFollowsTheTenMebibyteRule) {
    hvtest::TempDir dir;
    struct Case {
        const char* name;
        intmax_t size;  // -1: no file
        int expected;
    };
    // The limit is 10 * 1024 * 1024 = 10485760 bytes and is inclusive: that size still appends,
    // and one byte more gives 0.
    const Case cases[] = {
        {"missing", -1, 1},
        {"empty", 0, 1},
        {"exactly 10 MiB", 10485760, 1},
        {"one byte more", 10485761, 0},
        {"much larger", 3 * 10485760, 0},
    };
    for (const auto& c : cases) {
        auto file = dir / (std::string(c.name) + ".log");
        if (c.size >= 0) {
            hvtest::WriteFile(file, "");
            // Sets the length without writing the data, which keeps the large cases quick.
            std::filesystem::resize_file(file, static_cast<uintmax_t>(c.size));
        }
        EXPECT_EQ(CLog::AppendModeFor(PathOf(file)), c.expected) << c.name;
    }
    EXPECT_EQ(CLog::AppendModeFor(PathOf(dir.path())), 1);  // a folder is not "larger"
    // A null path has no size to exceed the limit, so it gives append mode like a missing file.
    EXPECT_EQ(CLog::AppendModeFor(nullptr), 1);

    // The opener's use: a file one byte over is recreated, one at the limit kept.
    auto big = dir / "big.log";
    hvtest::WriteFile(big, "");
    std::filesystem::resize_file(big, 10485761);
    {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(big), CLog::AppendModeFor(PathOf(big))), 1);
    }
    // Only the banners and the empty line are left, far below 1000 bytes, so the old content was
    // dropped.
    EXPECT_LT(std::filesystem::file_size(big), 1000u);
    auto limit = dir / "limit.log";
    hvtest::WriteFile(limit, "");
    std::filesystem::resize_file(limit, 10485760);
    {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(limit), CLog::AppendModeFor(PathOf(limit))), 1);
    }
    // Strictly greater, because the banners were added after the 10485760 bytes that were kept.
    EXPECT_GT(std::filesystem::file_size(limit), 10485760u);
}

TEST(LogTest, ConsoleEchoIsCutButTheFileGetsEverything) {
    hvtest::TempDir dir;
    auto file = dir / "console.log";
    FILE* console = tmpfile();
    ASSERT_NE(console, nullptr);
    {
        CLog log;
        log.set_Console(console);
        ASSERT_EQ(log.Open(PathOf(file), 0), 1);
        // Switched on after Open, so the start banner is not echoed and the first echoed line is
        // the first message.
        log.set_Flags(log.get_Flags() | CLog::FlagConsole);
        // 2000 units are well past the cut, and the echo keeps 1023 of them.
        std::u16string longText(2000, u'x');
        log.Write(1, u"%s", longText.c_str());
        // A surrogate pair at the cut is not split.
        std::u16string pairAtCut(1022, u'y');
        // The pair takes units 1023 and 1024. A plain cut after 1023 units would keep only its
        // first half, so the echo has to stop at 1022.
        pairAtCut += u"\U0001F600tail";
        log.Write(1, u"%s", pairAtCut.c_str());
        log.Write(1, u"short %d", 7);
    }
    // Read after the log is gone, so everything has been echoed. The stream still belongs to the
    // test, which closes it next.
    std::string echoed = ReadStream(console);
    fclose(console);
    std::vector<std::string> lines;
    size_t begin = 0, end;
    // Echoed lines end in a bare LF, so SplitLines cannot be used. A CR before the LF would make
    // the exact comparisons below fail.
    while ((end = echoed.find('\n', begin)) != std::string::npos) {
        lines.push_back(echoed.substr(begin, end - begin));
        begin = end + 1;
    }
    // The console carries the messages only (no prefixes): "Log Finished" is
    // written after the echo flag was set too, the banner before it.
    ASSERT_GE(lines.size(), 3u) << echoed;
    EXPECT_EQ(lines[0], std::string(1023, 'x'));
    EXPECT_EQ(lines[1], std::string(1022, 'y'));
    EXPECT_EQ(lines[2], "short 7");
    std::string all = hvtest::ReadFile(file);
    EXPECT_NE(all.find("\t" + std::string(2000, 'x') + "\r\n"), std::string::npos);
    EXPECT_NE(all.find("\tshort 7\r\n"), std::string::npos);
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
    hvtest::TempDir dir;
    auto file = dir / "threads.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        CLog log;
        ASSERT_EQ(log.Open(PathOf(file), 0), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop goes on changing t while the
            // threads run. The log is shared by reference.
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) log.Write(1, u"thread %d line %d %s", t, i, u"with some text");
            });
        }
        // Joined inside the scope, since the log must outlive every thread that writes to it.
        for (auto& th : threads) th.join();
    }
    std::vector<std::string> lines = SplitLines(hvtest::ReadFile(file));
    int messages = 0;
    std::vector<int> perThread(kThreads, 0);
    for (const auto& line : lines) {
        // Passes over the empty line and the two banners.
        if (line.find("thread ") == std::string::npos) continue;
        std::optional<std::string> m = MessageOf(line);
        ASSERT_TRUE(m.has_value()) << line;
        int t = -1, i = -1;
        char rest[32] = {0};
        // A return of 3 means that both numbers and the text were read. The width 31 leaves room
        // for the terminator in rest.
        ASSERT_EQ(std::sscanf(m->c_str(), "thread %d line %d %31[^\n]", &t, &i, rest), 3) << *m;
        EXPECT_STREQ(rest, "with some text");
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // perThread[t] holds the next line number expected from thread t, so a lost, repeated or
        // swapped line fails here.
        EXPECT_EQ(i, perThread[t]) << "lines of one thread stay in order";
        ++perThread[t];
        ++messages;
    }
    EXPECT_EQ(messages, kThreads * kLines);
}

// A static object of another source file that uses the program log (and
// throws) while the program's static objects are being built.
struct EarlyLogUser {
    // Copies the two settings before anything else, and the test compares them later. The write
    // and the throw then have to work even though main has not started.
    EarlyLogUser() : flagsSeen(Base::g_Log.get_Flags()), levelMaskSeen(Base::g_Log.get_LevelMask()) {
        Base::g_Log.Write(1, u"written during static initialisation");
        try {
            HV_THROW(new Base::InvalidOperationException(u"thrown during static initialisation"));
        } catch (Base::Exception* e) {
            // HV_THROW throws a pointer to an object made with new, so the handler owns it and
            // must delete it.
            delete e;
        }
    }
    // Static objects are destroyed in the reverse order of their construction, so a log built
    // before this object still exists here.
    ~EarlyLogUser() { Base::g_Log.Write(1, u"written during static destruction"); }
    int32_t flagsSeen;
    uint32_t levelMaskSeen;
};
// Its constructor and destructor do the work, outside any test.
EarlyLogUser g_EarlyLogUser;

TEST(LogTest, ProgramLogIsBuiltBeforeOtherStaticObjects) {
    // A log not yet built would show zero-initialised members here.
    EXPECT_EQ(g_EarlyLogUser.flagsSeen, CLog::FlagTime | CLog::FlagThread);
    // All bits set cannot be mistaken for zeroed memory, so this value proves that the log's
    // constructor had already run.
    EXPECT_EQ(g_EarlyLogUser.levelMaskSeen, 0xFFFFFFFFu);
}

TEST(LogTest, ProgramLogIsAStaticInstance) {
    // The one instance exists before any test runs and starts closed.
    EXPECT_EQ(Base::g_Log.get_IsOpen(), 0);
    Base::g_Log.Write(1, u"nothing happens while closed");
}

}  // namespace
