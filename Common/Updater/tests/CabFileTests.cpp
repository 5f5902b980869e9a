// Installing a cabinet over a folder: everything or nothing, names checked
// before any write, modes and times, roll-back through a failing seam.
#include "Updater/CabFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CabWriter.h"
#include "ScopedEnv.h"
#include "UpdaterTestSupport.h"

namespace {

using namespace updatertest;
using Updater::CCabFile;

class RecordingFraction : public Updater::ISimpleProgress {
public:
    std::vector<double> values;
    void SetProgress(double f) override { values.push_back(f); }
};

// A seam that fails chosen renames and unlinks (by the name they make or remove).
class FailingOps : public Updater::IFileOps {
public:
    std::function<bool(const std::string& from, const std::string& to)> failRename =
        [](const std::string&, const std::string&) { return false; };
    std::function<bool(const std::string& name)> failUnlink = [](const std::string&) { return false; };
    std::vector<std::string> renames;
    // Every rename, unlink and sync in order ("rename a -> b", "unlink a", "sync a").
    std::vector<std::string> steps;
    int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) override {
        renames.push_back(from + " -> " + to);
        steps.push_back("rename " + from + " -> " + to);
        if (failRename(from, to)) {
            errno = EBUSY;
            return -1;
        }
        return IFileOps::RenameAt(fromDir, from, toDir, to);
    }
    int UnlinkAt(int dir, const std::string& name, int flags) override {
        steps.push_back("unlink " + name);
        if (failUnlink(name)) {
            errno = EPERM;
            return -1;
        }
        return IFileOps::UnlinkAt(dir, name, flags);
    }
    int Sync(int fd, const std::string& what) override {
        steps.push_back("sync " + what);
        return IFileOps::Sync(fd, what);
    }
};

class CabInstall : public ::testing::Test {
protected:
    fs::path Install() const { return m_Dir / "app"; }
    std::string Cab(const std::vector<CabEntry>& entries) {
        std::string path = (m_Dir / ("c" + std::to_string(++m_Cabs) + ".cab")).string();
        EXPECT_TRUE(WriteCabinet(path, entries));
        return path;
    }
    bool Extract(const std::string& cab, Updater::IFileOps* ops = nullptr, Updater::ISimpleProgress* p = nullptr) {
        std::u16string path(cab.begin(), cab.end());
        CCabFile file(path.c_str());
        file.set_FileOps(ops);
        std::string folder = Install().string();
        std::u16string wide(folder.begin(), folder.end());
        return file.Extract(wide.c_str(), p);
    }
    void SetUp() override {
        FreshInstall(Install());
    }
    bool NoStaging() const {
        for (const auto& e : fs::directory_iterator(Install()))
            if (e.path().filename().string().rfind(".hvupdate-", 0) == 0) return false;
        return true;
    }

    hvtest::TempDir m_Dir;
    int m_Cabs = 0;
};

TEST(CabNames, WhatIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> components;  // empty: refused
    } cases[] = {
        {"a", {"a"}},
        {"sub\\b", {"sub", "b"}},
        {"sub/deeper\\c.txt", {"sub", "deeper", "c.txt"}},
        {"..\\x", {}},
        {"a\\..\\..\\x", {}},
        {"C:\\x", {}},
        {"c:x", {}},
        {"\\x", {}},
        {"/x", {}},
        {"a\\.\\x", {}},
        {".", {}},
        {"a\\\\b", {}},
        {"a\\", {}},
        {"", {}},
        {"tab\there", {}},
        {"line\nend", {}},
        {"a:b", {}},         // drive a:, relative
        {"ab:c", {"ab:c"}},  // not a drive
        {"...", {"..."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        bool ok = CCabFile::SplitName(c.name, parts);
        EXPECT_EQ(ok, !c.components.empty()) << c.name;
        if (ok) {
            EXPECT_EQ(parts, c.components) << c.name;
        }
    }
}

TEST_F(CabInstall, ReplacesAndAddsAndLeavesNoBackups) {
    RecordingFraction progress;
    std::string cab = Cab({{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"sub\\deeper\\d", "new d"}});
    ASSERT_TRUE(Extract(cab, nullptr, &progress));
    EXPECT_EQ(Snapshot(Install()), (std::map<std::string, std::string>{{"a", "new a"},
                                                                       {"b", "new b"},
                                                                       {"c", "new c"},
                                                                       {"sub", "d"},
                                                                       {"sub/deeper", "d"},
                                                                       {"sub/deeper/d", "new d"}}));
    EXPECT_EQ(progress.values, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));  // before each file
    // The cabinet is left as it was.
    EXPECT_TRUE(fs::exists(cab));
}

TEST_F(CabInstall, ModesAndTimes) {
    hvtest::ScopedEnv tz("TZ", "America/New_York");
    ::tzset();
    ::chmod((Install() / "a").c_str(), 0600);
    std::string cab = Cab({
        {"a", "replaced keeps its mode"},
        {"plain", "text", 2021, 6, 15, 13, 45, 30},
        {"elf", "\x7f" "ELF binary"},
        {"script", "#!/bin/sh\necho\n"},
        {"readonly", "#!/bin/sh\n", 2021, 1, 2, 3, 4, 6, 0x21},
        {"hidden", "h", 2021, 1, 2, 3, 4, 6, 0x02 | 0x04 | 0x20},
    });
    ASSERT_TRUE(Extract(cab));
    EXPECT_EQ(ModeOf(Install() / "a"), 0600u);
    EXPECT_EQ(ModeOf(Install() / "plain"), 0644u);
    EXPECT_EQ(ModeOf(Install() / "elf"), 0755u);
    EXPECT_EQ(ModeOf(Install() / "script"), 0755u);
    EXPECT_EQ(ModeOf(Install() / "readonly"), 0555u);
    EXPECT_EQ(ModeOf(Install() / "hidden"), 0644u);

    // The date fields are local wall-clock time.
    struct tm local {};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    time_t expected = ::mktime(&local);
    struct stat st;
    ASSERT_EQ(::stat((Install() / "plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, expected);
    EXPECT_EQ(st.st_mtim.tv_sec, 1623779130);  // 17:45:30 UTC
}

TEST_F(CabInstall, AFailingRenameRestoresEverything) {
    auto before = Snapshot(Install());
    // a replaced, c added, then placing b fails.
    std::string cab = Cab({{"a", "new a"}, {"c", "new c"}, {"newdir\\e", "new e"}, {"b", "new b"}});
    FailingOps ops;
    // (only the new file's rename: putting the backup back works)
    ops.failRename = [](const std::string& from, const std::string& to) { return to == "b" && from != "b.old"; };
    EXPECT_FALSE(Extract(cab, &ops));
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_TRUE(NoStaging());

    // The same when b's backup cannot be made.
    FailingOps backup;
    backup.failRename = [](const std::string&, const std::string& to) { return to == "b.old"; };
    EXPECT_FALSE(Extract(cab, &backup));
    EXPECT_EQ(Snapshot(Install()), before);
}

TEST_F(CabInstall, AStaleBackupThatCannotBeDeletedIsMovedAside) {
    hvtest::WriteFile(Install() / "a.old", "stale");
    FailingOps ops;
    ops.failUnlink = [](const std::string& name) { return name == "a.old"; };
    // The stale one stays where it was moved; this run's own backup cannot be
    // deleted either and stays as a.old.
    ASSERT_TRUE(Extract(Cab({{"a", "new a"}}), &ops));
    EXPECT_EQ(hvtest::ReadFile(Install() / "a"), "new a");
    EXPECT_EQ(hvtest::ReadFile(Install() / "a.old0"), "stale");
    EXPECT_EQ(hvtest::ReadFile(Install() / "a.old"), "old a");

    // Without the seam: a stale backup is simply deleted, and so is this run's.
    hvtest::WriteFile(Install() / "b.old", "stale b");
    ASSERT_TRUE(Extract(Cab({{"b", "new b"}})));
    EXPECT_FALSE(fs::exists(Install() / "b.old"));
    EXPECT_EQ(hvtest::ReadFile(Install() / "b"), "new b");
}

TEST_F(CabInstall, RefusedBeforeAnyWrite) {
    fs::create_directory(m_Dir / "outside");
    fs::create_directory_symlink(m_Dir / "outside", Install() / "linked");
    fs::create_directory(Install() / "folder");
    auto before = Snapshot(Install());
    struct Case {
        const char* what;
        std::vector<CabEntry> entries;
    } cases[] = {
        {"parent", {{"a", "x"}, {"..\\x", "evil"}}},
        {"up and up", {{"a", "x"}, {"a\\..\\..\\x", "evil"}}},
        {"drive", {{"a", "x"}, {"C:\\x", "evil"}}},
        {"absolute", {{"a", "x"}, {"\\x", "evil"}}},
        {"through a symlinked folder", {{"a", "x"}, {"linked\\x", "evil"}}},
        {"a symlink as the file", {{"linked", "evil"}}},
        {"a folder as the file", {{"folder", "evil"}}},
        {"a file as a folder", {{"a\\x", "evil"}}},
        {"file and folder", {{"c", "1"}, {"c\\d", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cab = Cab(c.entries);
        EXPECT_FALSE(Extract(cab));
        EXPECT_EQ(Snapshot(Install()), before);
        EXPECT_TRUE(fs::is_empty(m_Dir / "outside"));
    }
}

TEST_F(CabInstall, NotACabinetTouchesNothing) {
    auto before = Snapshot(Install());
    hvtest::WriteFile(m_Dir / "junk.cab", "MSCF but not really a cabinet");
    EXPECT_FALSE(Extract((m_Dir / "junk.cab").string()));
    EXPECT_FALSE(Extract((m_Dir / "missing.cab").string()));
    // A damaged cabinet (its data cut off): nothing changes either.
    std::string cab = Cab({{"a", std::string(200000, 'x')}, {"c", "new c"}});
    std::string bytes = hvtest::ReadFile(cab);
    hvtest::WriteFile(cab, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(Extract(cab));
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_TRUE(NoStaging());
}

TEST_F(CabInstall, NewFoldersAre0755WhateverTheUmask) {
    mode_t previous = ::umask(077);
    bool ok = Extract(Cab({{"sub\\deeper\\d", "new d"}, {"e", "new e"}}));
    ::umask(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(Install() / "sub"), 0755u);
    EXPECT_EQ(ModeOf(Install() / "sub" / "deeper"), 0755u);
    EXPECT_EQ(ModeOf(Install() / "sub" / "deeper" / "d"), 0644u);
    EXPECT_EQ(ModeOf(Install() / "e"), 0644u);
}

// A backup is named so that it is neither on disk nor one of the cabinet's
// own files: a cabinet may hold both X and X.old.
TEST_F(CabInstall, ACabinetHoldingXAndXOldIsAllOrNothing) {
    struct Case {
        const char* what;
        bool staleOld;  // an a.old on disk before
    } cases[] = {{"no a.old on disk", false}, {"a stale a.old on disk", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshInstall(Install());
        if (c.staleOld) hvtest::WriteFile(Install() / "a.old", "stale a.old");
        auto before = Snapshot(Install());

        // A later entry fails: everything is as it was, a included.
        std::string cab = Cab({{"a", "new a"}, {"a.old", "the cabinet's a.old"}, {"b", "new b"}});
        FailingOps ops;
        ops.failRename = [](const std::string& from, const std::string& to) {
            return to == "b" && from.rfind("b.old", 0) != 0;
        };
        EXPECT_FALSE(Extract(cab, &ops));
        EXPECT_EQ(Snapshot(Install()), before);
        EXPECT_TRUE(NoStaging());

        // Success: the cabinet's a.old is there, and no backup is left.
        ASSERT_TRUE(Extract(cab));
        EXPECT_EQ(Snapshot(Install()), (std::map<std::string, std::string>{
                                           {"a", "new a"}, {"a.old", "the cabinet's a.old"}, {"b", "new b"}}));
    }
}

// The installation keeps a bounded number of folders open: thousands of new
// folders install under a low descriptor limit, and a failed run still
// removes everything it made.
TEST_F(CabInstall, ManyNewFoldersUnderALowDescriptorLimit) {
    std::vector<CabEntry> entries;
    for (int i = 0; i < 600; ++i) entries.push_back({"f" + std::to_string(i) + "\\x", std::to_string(i)});
    entries.push_back({"b", "new b"});
    std::string cab = Cab(entries);
    auto before = Snapshot(Install());

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    FailingOps ops;
    ops.failRename = [](const std::string& from, const std::string& to) {
        return to == "b" && from.rfind("b.old", 0) != 0;
    };
    bool failed = Extract(cab, &ops);
    bool staging = NoStaging();
    auto afterFailure = Snapshot(Install());
    bool installed = Extract(cab);
    ::setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_FALSE(failed);
    EXPECT_TRUE(staging);
    EXPECT_EQ(afterFailure, before);
    ASSERT_TRUE(installed);
    auto after = Snapshot(Install());
    EXPECT_EQ(after["f599/x"], "599");
    EXPECT_EQ(after["b"], "new b");
    EXPECT_EQ(after.size(), 2u + 600u * 2u);
}

// Before the first rename of the commit every staged file and the staging
// folder are on disk; the target folders are synced before the backups go.
TEST_F(CabInstall, StagedFilesAndTheirFoldersAreSyncedAroundTheCommit) {
    FailingOps ops;
    ASSERT_TRUE(Extract(Cab({{"a", "new a"}, {"c", "new c"}, {"sub\\d", "new d"}}), &ops));
    const std::vector<std::string>& s = ops.steps;
    auto first = [&](const std::string& prefix) {
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    auto last = [&](const std::string& prefix) {
        for (size_t i = s.size(); i-- > 0;)
            if (s[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    long firstRename = first("rename ");
    long lastRename = last("rename ");
    ASSERT_GE(firstRename, 0);
    for (const char* staged : {"sync f000000", "sync f000001", "sync f000002", "sync staging"}) {
        long at = first(staged);
        EXPECT_GE(at, 0) << staged;
        EXPECT_LT(at, firstRename) << staged;
    }
    long backupGone = first("unlink a.old");
    ASSERT_GT(backupGone, lastRename);
    for (const char* folder : {"sync folder .", "sync folder sub"}) {
        long at = last(folder);
        EXPECT_GT(at, lastRename) << folder;
        EXPECT_LT(at, backupGone) << folder;
    }
}

// A journal left in a staging folder is read from outside: its names pass
// the same checks as the cabinet's, and nothing outside the install folder
// or outside its own entries is ever touched.
class CabRecovery : public CabInstall {
protected:
    void Plant(const std::string& file, const std::string& text) {
        fs::create_directories(Install() / ".hvupdate-planted");
        hvtest::WriteFile(Install() / ".hvupdate-planted" / file, text);
    }
};

TEST_F(CabRecovery, APlantedJournalNeverReachesOutside) {
    struct Case {
        const char* what;
        const char* file;  // "journal" (uncommitted) or "committed"
        std::string text;
    } cases[] = {
        {"an added file above", "journal", "HVUPDATE-JOURNAL 1\nfile\t../victim\tf000000\t\nend\n"},
        {"a backup above", "journal", "HVUPDATE-JOURNAL 1\nfile\tb\tf000000\t../victim\nend\n"},
        {"a committed backup above", "committed", "HVUPDATE-JOURNAL 1\nfile\tb\tf000000\t../victim\nend\n"},
        {"a folder above", "journal", "HVUPDATE-JOURNAL 1\nfolder\t../outside\nend\n"},
        {"another file as the backup", "journal", "HVUPDATE-JOURNAL 1\nfile\ta\tf000000\tb\nend\n"},
        {"another file as a committed backup", "committed", "HVUPDATE-JOURNAL 1\nfile\ta\tf000000\tb\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::WriteFile(m_Dir / "victim", "victim");
        hvtest::WriteFile(m_Dir / "victim.old", "victim's backup");
        fs::create_directories(m_Dir / "outside");
        auto before = Snapshot(Install());
        Plant(c.file, c.text);
        CCabFile::RecoverInterrupted(Install().string());
        EXPECT_EQ(hvtest::ReadFile(m_Dir / "victim"), "victim");
        EXPECT_EQ(hvtest::ReadFile(m_Dir / "victim.old"), "victim's backup");
        EXPECT_TRUE(fs::is_directory(m_Dir / "outside"));
        EXPECT_EQ(Snapshot(Install()), before);  // the planted folder is gone, the rest untouched
    }
}

}  // namespace
