#include "OsLayer/Files/Paths.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FilesTestSupport.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/Names.h"

using namespace Win32;
using Os::Fs::ParseWindowsPath;
using Os::Fs::ResolvedPath;
using Os::Fs::WindowsPath;

TEST(WindowsPaths, ParseTable) {
    struct Case {
        const char16_t* path;
        DWORD error;
        const char16_t* canonical;  // when error is 0
        bool trailing;
    };
    const Case cases[] = {
        {u"C:\\dir\\file.txt", 0, u"C:\\dir\\file.txt", false},
        {u"C:\\", 0, u"C:\\", false},
        {u"c:", 0, u"C:\\", false},
        {u"\\\\?\\C:\\x", 0, u"C:\\x", false},
        {u"\\\\?\\c:", 0, u"C:\\", false},
        {u"C:/a/b", 0, u"C:\\a\\b", false},
        {u"C:\\a\\\\b\\", 0, u"C:\\a\\b", true},
        {u"C:\\a\\.\\b\\..\\c", 0, u"C:\\a\\c", false},
        {u"C:\\..\\..", 0, u"C:\\", false},
        {u"C:\\a\\..\\..\\..\\b", 0, u"C:\\b", false},
        {u"d:\\Data", 0, u"D:\\Data", false},
        {u"C:\\name with. dots. ", 0, u"C:\\name with. dots. ", false},
        {u"C:\\CON", 0, u"C:\\CON", false},
        // Refused: nothing that names a place on a drive.
        {nullptr, ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"file.txt", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"dir\\file.txt", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"\\dir\\file.txt", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"C:file.txt", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"//server/share", ERROR_PATH_NOT_FOUND, nullptr, false},
        {u"\\\\?\\UNC\\server\\share", ERROR_PATH_NOT_FOUND, nullptr, false},
        // Refused: not a valid name or a device.
        {u"\\\\.\\PhysicalDrive0", ERROR_INVALID_NAME, nullptr, false},
        {u"\\\\?\\Volume{0000}\\", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a:b", ERROR_INVALID_NAME, nullptr, false},
        {u"C::", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\*.txt", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a?c", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a\"b", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a<b", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a|b", ERROR_INVALID_NAME, nullptr, false},
        {u"C:\\a\x0001", ERROR_INVALID_NAME, nullptr, false},
    };
    for (const auto& c : cases) {
        WindowsPath wp;
        DWORD e = ParseWindowsPath(c.path, wp);
        std::string shown = c.path ? testing::PrintToString(std::u16string(c.path)) : "(null)";
        EXPECT_EQ(e, c.error) << shown;
        if (c.error == 0 && e == 0) {
            EXPECT_EQ(wp.ToString(), std::u16string(c.canonical)) << shown;
            EXPECT_EQ(wp.trailingSeparator, c.trailing) << shown;
        }
    }
}

class ResolvePaths : public hvtest::DriveRootTest {};

TEST_F(ResolvePaths, MapsNamesAndLooksUpWithoutCase) {
    hvtest::WriteFile(Native("Docs/Report.txt"), "x");
    hvtest::WriteFile(Native("Docs/a:b"), "colon");
    hvtest::WriteFile(Native("Twice/abc"), "1");
    hvtest::WriteFile(Native("Twice/ABC"), "2");

    struct Case {
        std::u16string path;
        std::string native;
    };
    const Case cases[] = {
        {u"C:\\", Root()},
        {u"c:", Root()},
        {u"C:\\Docs\\Report.txt", Native("Docs/Report.txt")},
        {u"C:\\docs\\REPORT.TXT", Native("Docs/Report.txt")},      // unique match without case
        {u"C:\\DOCS\\new.txt", Native("Docs/new.txt")},            // new names keep their spelling
        {u"C:\\Docs\\REPORT.TXT", Native("Docs/Report.txt")},      // only the last name differs in case
        {u"C:\\Docs\\Report.txt\\x", Native("Docs/Report.txt/x")},  // below a file
        {u"C:\\docs\\Deeper\\x", Native("Docs/Deeper/x")},          // a folder differs, then nothing exists
        {u"C:\\Docs\\a\uF03Ab", Native("Docs/a:b")},               // mapped character
        {u"C:\\Twice\\abc", Native("Twice/abc")},                  // the exact name wins
        {u"C:\\Twice\\ABC", Native("Twice/ABC")},
        {u"C:\\Twice\\Abc", Native("Twice/Abc")},                  // ambiguous: no match, name as given
        {u"C:\\missing\\Deeper\\x", Native("missing/Deeper/x")},
        {u"C:\\..\\..\\Docs\\..\\..", Root()},                      // ".." stays in the drive
    };
    for (const auto& c : cases) {
        ResolvedPath rp;
        ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), c.path, rp), 0u) << testing::PrintToString(c.path);
        std::string native = rp.IsRoot() ? rp.drive.root : rp.native;
        EXPECT_EQ(native, c.native) << testing::PrintToString(c.path);
    }

    // What the resolution saw of the path itself, for callers that would look again.
    struct Seen {
        std::u16string path;
        int error;
        bool isFile;
    };
    const Seen seen[] = {
        {u"C:\\Docs\\Report.txt", 0, true},
        {u"C:\\docs\\report.txt", 0, true},  // looked at under the name found
        {u"C:\\Docs", 0, false},
        {u"C:\\Docs\\new.txt", ENOENT, false},
        {u"C:\\missing\\Deeper\\x", ENOENT, false},
        {u"C:\\Docs\\Report.txt\\x", ENOTDIR, false},
    };
    for (const Seen& c : seen) {
        ResolvedPath rp;
        ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), c.path, rp), 0u) << testing::PrintToString(c.path);
        EXPECT_EQ(rp.nativeStatError, c.error) << testing::PrintToString(c.path);
        if (c.error == 0) {
            EXPECT_EQ(S_ISREG(rp.nativeStat.st_mode), c.isFile) << testing::PrintToString(c.path);
            struct stat now {};
            ASSERT_EQ(::lstat(rp.native.c_str(), &now), 0);
            EXPECT_EQ(rp.nativeStat.st_ino, now.st_ino) << testing::PrintToString(c.path);
        }
    }

    ResolvedPath rp;
    EXPECT_EQ(Os::Fs::ResolveWindowsPath(Drives(), u"D:\\x", rp), ERROR_PATH_NOT_FOUND);  // no such drive
    EXPECT_EQ(Os::Fs::ResolveWindowsPath(Drives(), static_cast<const char16_t*>(nullptr), rp), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Os::Fs::ResolveWindowsPath(Drives(), std::u16string(u"C:\\a") + char16_t(0xDC00), rp), ERROR_INVALID_NAME);
}

// A name without a match is looked up again and again (does the new file
// exist? then create it); whatever changes the folder in between, by any
// means, the next look-up sees the entry that now matches without case.
TEST_F(ResolvePaths, LookUpWithoutCaseSeesEveryChangeOfTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> change;
        std::string expected;  // relative to the folder
    } cases[] = {
        {"created", [](const std::string& f) { hvtest::WriteFile(f + "/ABC", "new"); }, "ABC"},
        {"renamed into", [](const std::string& f) { std::filesystem::rename(f + "/other", f + "/aBc"); }, "aBc"},
        {"folder made", [](const std::string& f) { std::filesystem::create_directory(f + "/Abc"); }, "Abc"},
        {"link made", [](const std::string& f) { std::filesystem::create_symlink("other", f + "/ABc"); }, "ABc"},
        {"second variant (ambiguous)", [](const std::string& f) {
             hvtest::WriteFile(f + "/ABC", "1");
             hvtest::WriteFile(f + "/Abc", "2");
         }, "abc"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = "Cache" + std::to_string(n++);
        hvtest::WriteFile(Native(rel + "/other"), "o");
        const std::u16string path = u"C:\\" + Os::Fs::NativeNameToWindows(rel) + u"\\abc";
        for (int i = 0; i < 3; ++i) {
            ResolvedPath rp;
            ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), path, rp), 0u);
            EXPECT_EQ(rp.native, Native(rel + "/abc"));  // no match: the name as given
        }
        c.change(Native(rel));
        ResolvedPath rp;
        ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), path, rp), 0u);
        EXPECT_EQ(rp.native, Native(rel + "/" + c.expected));
        std::string found;
        EXPECT_EQ(Os::Fs::FindNameNoCase(Native(rel), u"ABC", found), c.expected != "abc");
        if (c.expected != "abc") {
            EXPECT_EQ(found, c.expected);
        }
    }
}

// A folder filled by this process's own creations and renames (files made
// one after another, each under a temporary name first) is read once; a
// change by anyone else after them is still seen by the next look-up, and
// the own changes themselves are seen at once.
TEST_F(ResolvePaths, OwnCreationsKeepTheListingAndOutsideChangesAreStillSeen) {
    auto create = [&](const std::u16string& path) {
        HANDLE h = Os::Fs::CreateFile(Drives(), path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << testing::PrintToString(path);
        Os::Fs::CloseHandle(h);
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> change;  // by someone else
        std::u16string lookedUp;
        const char* found;  // null: no unique match
    } cases[] = {
        {"nothing else", [](const std::string&) {}, u"F7.TXT", "f7.txt"},
        {"twin made", [](const std::string& f) { hvtest::WriteFile(f + "/NEW.txt", "n"); }, u"new.TXT", "NEW.txt"},
        {"second variant made", [](const std::string& f) { hvtest::WriteFile(f + "/F3.TXT", "t"); }, u"f3.txt",
         nullptr},
        {"own file removed", [](const std::string& f) { std::filesystem::remove(f + "/f5.txt"); }, u"F5.TXT", nullptr},
        {"own file renamed", [](const std::string& f) { std::filesystem::rename(f + "/f2.txt", f + "/Moved"); },
         u"MOVED", "Moved"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = "Filled" + std::to_string(n++);
        std::filesystem::create_directories(Native(rel));
        const std::u16string folder = u"C:\\" + Os::Fs::NativeNameToWindows(rel) + u"\\";
        for (int i = 0; i < 8; ++i) {
            const std::u16string name = u"f" + Os::Fs::NativeNameToWindows(std::to_string(i)) + u".txt";
            create(folder + u"tmp-" + name);
            // The real name, looked up without case, does not exist yet.
            std::string found;
            EXPECT_FALSE(Os::Fs::FindNameNoCase(Native(rel), u"F" + name.substr(1), found));
            ASSERT_EQ(Os::Fs::MoveFileEx(Drives(), (folder + u"tmp-" + name).c_str(), (folder + name).c_str(), 0),
                      TRUE_);
            // Seen at once under its new name, and gone under the old one.
            EXPECT_TRUE(Os::Fs::FindNameNoCase(Native(rel), u"F" + name.substr(1), found));
            EXPECT_EQ(found, "f" + std::to_string(i) + ".txt");
            EXPECT_FALSE(Os::Fs::FindNameNoCase(Native(rel), u"TMP-" + name, found));
        }
        c.change(Native(rel));
        std::string found;
        const bool ok = Os::Fs::FindNameNoCase(Native(rel), c.lookedUp, found);
        EXPECT_EQ(ok, c.found != nullptr);
        if (c.found) {
            EXPECT_EQ(found, c.found);
        }
        // A file opened under another case is the one that is there.
        if (c.found) {
            HANDLE h = Os::Fs::CreateFile(Drives(), (folder + c.lookedUp).c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            Os::Fs::CloseHandle(h);
            std::string asGiven;
            ASSERT_EQ(Os::Fs::WindowsNameToNative(c.lookedUp, asGiven), 0u);
            EXPECT_FALSE(std::filesystem::exists(Native(rel + "/" + asGiven)));  // no second file made
        }
    }
}

// Several threads filling one folder at once (each file under a temporary
// name first, then renamed): every name is found without case as soon as
// its own thread has made it, the temporary names are gone, and a change by
// anyone else once they are all done is seen by the next look-up.
TEST_F(ResolvePaths, OwnChangesFromSeveralThreadsAtOnceKeepTheListingTrue) {
    const std::string rel = "Together";
    std::filesystem::create_directories(Native(rel));
    const std::u16string folder = u"C:\\" + Os::Fs::NativeNameToWindows(rel) + u"\\";
    std::string found;
    EXPECT_FALSE(Os::Fs::FindNameNoCase(Native(rel), u"NOTHING", found));  // the folder is listed
    constexpr int kThreads = 6, kEach = 40;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i) + ".dat";
                const std::u16string wide = Os::Fs::NativeNameToWindows(name);
                const std::u16string temp = folder + u"~" + wide;
                HANDLE h = Os::Fs::CreateFile(Drives(), temp.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
                if (h == INVALID_HANDLE_VALUE) {
                    failures[t].push_back("create " + name);
                    continue;
                }
                Os::Fs::CloseHandle(h);
                if (Os::Fs::MoveFileEx(Drives(), temp.c_str(), (folder + wide).c_str(), 0) != TRUE_) {
                    failures[t].push_back("rename " + name);
                    continue;
                }
                std::string seen;
                std::u16string upper = wide;
                for (char16_t& c : upper)
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
                if (!Os::Fs::FindNameNoCase(Native(rel), upper, seen) || seen != name)
                    failures[t].push_back("not found: " + name);
                if (Os::Fs::FindNameNoCase(Native(rel), u"~" + upper, seen)) failures[t].push_back("temp left: " + name);
            }
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << testing::PrintToString(failures[t]);

    // All there, each under its own name only.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; i += 7) {
            const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i) + ".dat";
            ASSERT_TRUE(Os::Fs::FindNameNoCase(Native(rel), u"T" + Os::Fs::NativeNameToWindows(name.substr(1)), found));
            EXPECT_EQ(found, name);
        }
    // Changes by someone else afterwards: a twin of one of them, a new name.
    hvtest::WriteFile(Native(rel + "/T0-3.DAT"), "twin");
    hvtest::WriteFile(Native(rel + "/Outside.txt"), "o");
    EXPECT_FALSE(Os::Fs::FindNameNoCase(Native(rel), u"t0-3.dat", found));  // two matches now
    ASSERT_TRUE(Os::Fs::FindNameNoCase(Native(rel), u"OUTSIDE.TXT", found));
    EXPECT_EQ(found, "Outside.txt");
}

TEST_F(ResolvePaths, FindNameNoCaseTable) {
    const std::string folder = Native("Names");
    for (const char* name : {"Report.txt", "Stra\xc3\x9f" "e", "a:b", "x\xff", "Twin", "TWIN", "plain-ascii_1.bin"})
        hvtest::WriteFile(folder + "/" + name, "x");
    struct Case {
        std::u16string name;
        const char* found;  // null: no unique match
    } cases[] = {
        {u"REPORT.TXT", "Report.txt"},
        {u"report.txt", "Report.txt"},
        {u"report.tx", nullptr},
        {u"STRA\u00DFE", "Stra\xc3\x9f" "e"},    // through the mapping
        {u"A\uF03AB", "a:b"},                       // a mapped character
        {u"a:b", nullptr},                          // ":" itself is no name character
        {std::u16string(u"X") + char16_t(0xDD7F), "x\xff"},  // an escaped byte
        {u"twin", nullptr},                         // two matches
        {u"PLAIN-ASCII_1.BIN", "plain-ascii_1.bin"},
        {u"plain-ascii_2.bin", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        for (int i = 0; i < 2; ++i) {  // again, as a look-up repeated for a new file
            std::string found;
            const bool ok = Os::Fs::FindNameNoCase(folder, c.name, found);
            EXPECT_EQ(ok, c.found != nullptr);
            if (c.found) {
                EXPECT_EQ(found, c.found);
            }
        }
    }
}

TEST_F(ResolvePaths, DotDotCannotReachOutsideTheDriveRoot) {
    // A file beside the root folder must stay out of reach.
    hvtest::WriteFile(Temp() / "outside.txt", "secret");
    ResolvedPath rp;
    ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), u"C:\\..\\outside.txt", rp), 0u);
    EXPECT_EQ(rp.native, Native("outside.txt"));
    EXPECT_FALSE(std::filesystem::exists(rp.native));
}

TEST_F(ResolvePaths, NativeToWindows) {
    struct Case {
        std::string native;
        DWORD error;
        std::u16string windows;
    };
    const Case cases[] = {
        {Root(), 0, u"C:\\"},
        {Root() + "/", 0, u"C:\\"},
        {Native("a/b.txt"), 0, u"C:\\a\\b.txt"},
        {Native("x/../y//z"), 0, u"C:\\y\\z"},
        {Native("bad\xFF:name"), 0, std::u16string(u"C:\\bad") + char16_t(0xDD7F) + u"\uF03Aname"},
        {Temp().path().string(), ERROR_PATH_NOT_FOUND, u""},
        {"relative/path", ERROR_PATH_NOT_FOUND, u""},
        {"", ERROR_PATH_NOT_FOUND, u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(Os::Fs::NativeToWindowsPath(Drives(), c.native, out), c.error) << c.native;
        EXPECT_EQ(out, c.windows) << c.native;
    }
    // The deepest drive root wins, and "/" holds everything else.
    Os::Fs::DriveMap nested({{u'C', "/", DRIVE_FIXED}, {u'E', Root(), DRIVE_REMOVABLE}});
    std::u16string out;
    EXPECT_EQ(Os::Fs::NativeToWindowsPath(nested, Native("f"), out), 0u);
    EXPECT_EQ(out, u"E:\\f");
    EXPECT_EQ(Os::Fs::NativeToWindowsPath(nested, "/etc/hosts", out), 0u);
    EXPECT_EQ(out, u"C:\\etc\\hosts");
}

TEST_F(ResolvePaths, EveryListedNameResolvesBackToItsFile) {
    const std::string names[] = {"plain", "a:b", "bad\xFE\xFFname", "star*?", "\xEF\x80\xBA", "caf\xC3\xA9"};
    for (const auto& n : names) {
        hvtest::WriteFile(Native(n), n);
        std::u16string path = u"C:\\" + Os::Fs::NativeNameToWindows(n);
        ResolvedPath rp;
        ASSERT_EQ(Os::Fs::ResolveWindowsPath(Drives(), path, rp), 0u);
        EXPECT_EQ(rp.native, Native(n));
        EXPECT_EQ(hvtest::ReadFile(rp.native), n);
    }
}
