#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "TempDir.h"

extern char** environ;

using namespace RemoteDisplay;
using Os::DesktopSetting;

namespace {

class FakeSettings : public Os::IDesktopSettings {
public:
    bool Read(DesktopSetting s, std::string& v) override {
        ++reads[static_cast<int>(s)];
        auto it = values.find(static_cast<int>(s));
        if (it == values.end()) return false;
        v = it->second;
        return true;
    }
    bool Write(DesktopSetting s, const std::string& v) override {
        auto it = values.find(static_cast<int>(s));
        if (it == values.end()) return false;
        it->second = v;
        ++writes[static_cast<int>(s)];
        return true;
    }
    std::string OffValue(DesktopSetting) override { return "false"; }
    std::map<int, std::string> values{{0, "true"}, {1, "'zoom'"}, {2, "true"}, {3, "true"}, {4, "true"}};
    std::map<int, int> reads, writes;
};

// Each test has its own journal folder.
class AdjusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_STATE_HOME");
        m_saved = old ? old : "";
        m_hadOld = old != nullptr;
        ::setenv("XDG_STATE_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld)
            ::setenv("XDG_STATE_HOME", m_saved.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::string Journal() { return hvtest::ReadFile(CSystemSettingsAdjuster::JournalPath()); }

    hvtest::TempDir m_dir;
    std::string m_saved;
    bool m_hadOld = false;
};

Platform::OSVersionFacts Facts(bool server) {
    Platform::OSVersionFacts f;
    f.valid = 1;
    f.majorVersion = 10;
    f.minorVersion = 0;
    f.buildNumber = server ? 17763 : 19045;  // Server 2019, Windows 10
    f.platformId = 2;
    f.productType = server ? 3 : 1;
    f.processorArchitecture = 9;
    return f;
}

TEST_F(AdjusterTest, AdjustsOnceAndRestoresWhatItChanged) {
    auto s = std::make_shared<FakeSettings>();
    CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustFullWindowDrag, s);
    EXPECT_EQ(a.Restore(), 0) << "nothing adjusted yet";
    EXPECT_EQ(a.Adjust(), 1);
    EXPECT_EQ(s->values[0], "false");
    EXPECT_EQ(s->values[1], "'zoom'");
    EXPECT_EQ(s->reads[1], 0) << "the wallpaper is never touched";
    EXPECT_EQ(a.Adjust(), 1);
    EXPECT_EQ(s->writes[0], 1) << "a second Adjust changes nothing";
    EXPECT_NE(Journal().find(" 0 true"), std::string::npos) << Journal();
    EXPECT_EQ(a.Restore(), 1);
    EXPECT_EQ(s->values[0], "true");
    EXPECT_FALSE(std::filesystem::exists(CSystemSettingsAdjuster::JournalPath())) << "the entries are gone";
    // Adjust, Restore, Adjust: off again.
    EXPECT_EQ(a.Adjust(), 1);
    EXPECT_EQ(s->values[0], "false");
}

TEST_F(AdjusterTest, AnAlreadyOffSettingIsPutBackOff) {
    auto s = std::make_shared<FakeSettings>();
    s->values[0] = "false";
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustFullWindowDrag, s);
        a.Adjust();
        EXPECT_EQ(s->writes[0], 1) << "still switched off";
        a.Restore();
        EXPECT_EQ(s->values[0], "false");
        EXPECT_EQ(s->writes[0], 2);
    }
    // Effects on before are on after; destruction restores.
    s->values[2] = "true";
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustUiEffects, s);
        a.Adjust();
        EXPECT_EQ(s->values[2], "false");
    }
    EXPECT_EQ(s->values[2], "true");
}

TEST_F(AdjusterTest, CompositionOnlyOnClientReleasesAndWhenOn) {
    auto s = std::make_shared<FakeSettings>();
    const Platform::OSVersionFacts server = Facts(true), client = Facts(false);
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustDwmComposition, s, &server);
        a.Adjust();
        EXPECT_EQ(s->reads[4], 0);
        EXPECT_EQ(s->values[4], "true");
    }
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustDwmComposition, s, &client);
        a.Adjust();
        EXPECT_EQ(s->values[4], "false");
        a.Restore();
        EXPECT_EQ(s->values[4], "true");
    }
    s->values[4] = "false";
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustDwmComposition, s, &client);
        a.Adjust();
        EXPECT_EQ(s->writes[4], 2) << "composition that is off is left alone";
    }
}

TEST_F(AdjusterTest, UnavailableSettingsAreLeftAlone) {
    auto s = std::make_shared<FakeSettings>();
    s->values.erase(1);
    CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustAll, s);
    EXPECT_EQ(a.Adjust(), 1);
    EXPECT_EQ(s->values[0], "false");
    a.Restore();
    EXPECT_EQ(s->writes.count(1), 0u);
    EXPECT_EQ(s->values[0], "true");
}

// Two adjusters of one process (the application core's and a display
// window's): the restore of one leaves the other's journal lines, so that a
// crash afterwards still puts back what the other switched off.
TEST_F(AdjusterTest, ARestoreRemovesOnlyTheLinesOfWhatItRestored) {
    auto s = std::make_shared<FakeSettings>();
    CSystemSettingsAdjuster core(CSystemSettingsAdjuster::AdjustFullWindowDrag, s);
    CSystemSettingsAdjuster window(CSystemSettingsAdjuster::AdjustWallpaper | CSystemSettingsAdjuster::AdjustUiEffects |
                                       CSystemSettingsAdjuster::AdjustFullWindowDrag,
                                   s);
    core.Adjust();    // saves drag "true"
    window.Adjust();  // saves drag "false" (switched off by the core), wallpaper, effects
    EXPECT_EQ(core.Restore(), 1);
    const std::string left = Journal();
    EXPECT_EQ(left.find(" 0 true"), std::string::npos) << left;
    EXPECT_NE(left.find(" 0 false"), std::string::npos) << left;
    EXPECT_NE(left.find(" 1 'zoom'"), std::string::npos) << left;
    EXPECT_NE(left.find(" 2 true"), std::string::npos) << left;
    EXPECT_EQ(window.Restore(), 1);
    EXPECT_FALSE(std::filesystem::exists(CSystemSettingsAdjuster::JournalPath())) << Journal();
}

TEST_F(AdjusterTest, EntriesOfEndedProcessesAreRecovered) {
    const std::string path = CSystemSettingsAdjuster::JournalPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A process that ended (pid 1 never has start time 1) and this one.
    hvtest::WriteFile(path, "999999999 1 1 'zoom'\n999999999 1 2 true\n");
    auto s = std::make_shared<FakeSettings>();
    s->values[1] = "false";
    s->values[2] = "false";
    EXPECT_EQ(CSystemSettingsAdjuster::RecoverJournal(*s), 2);
    EXPECT_EQ(s->values[1], "'zoom'");
    EXPECT_EQ(s->values[2], "true");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The helper processes of the crash tests, through GSettings. "all": one
// adjuster switches everything off. "two": the effects through one adjuster
// and the wallpaper through another, then the first restores. Either says
// "adjusted" and waits to be killed. "startup": the application's start-up
// call, which prints how many settings it put back.
TEST(AdjusterChild, AdjustsAndWaits) {
    const char* mode = std::getenv("HV_ADJUSTER_CHILD");
    if (!mode) GTEST_SKIP() << "runs only as the helper of the crash tests";
    if (std::string(mode) == "startup") {
        std::printf("recovered %d\n", CSystemSettingsAdjuster::RecoverAtStartup());
        std::fflush(stdout);
        return;
    }
    if (std::string(mode) == "two") {
        static CSystemSettingsAdjuster* effects = new CSystemSettingsAdjuster(CSystemSettingsAdjuster::AdjustUiEffects);
        static CSystemSettingsAdjuster* wallpaper = new CSystemSettingsAdjuster(CSystemSettingsAdjuster::AdjustWallpaper);
        effects->Adjust();
        wallpaper->Adjust();
        effects->Restore();
    } else {
        static CSystemSettingsAdjuster* a = new CSystemSettingsAdjuster(CSystemSettingsAdjuster::AdjustAll);
        a->Adjust();
    }
    std::printf("adjusted\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

// This test program in another process, running only the helper test with
// HV_ADJUSTER_CHILD=mode; its standard output comes through *out.
pid_t SpawnHelper(const std::string& mode, int* out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=AdjusterChild.AdjustsAndWaits";
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    envText.push_back("HV_ADJUSTER_CHILD=" + mode);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// Reads until `word` has come (or the output ends); what was read.
std::string ReadUntil(int fd, const std::string& word) {
    std::string text;
    char buf[256];
    while (text.find(word) == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Runs the helper in the given mode until it has adjusted, then kills it.
void AdjustInAHelperAndKillIt(const std::string& mode) {
    int out = -1;
    const pid_t pid = SpawnHelper(mode, &out);
    ASSERT_GT(pid, 0);
    const std::string text = ReadUntil(out, "adjusted\n");
    ::close(out);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_NE(text.find("adjusted\n"), std::string::npos) << text;
}

class GSettingsTest : public AdjusterTest {
protected:
    void SetUp() override {
        if (!Os::HasGnomeDesktopSchemas()) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
        AdjusterTest::SetUp();
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        // GIO keeps its settings backend for the process: one folder for all.
        static hvtest::TempDir* config = new hvtest::TempDir();
        ::setenv("XDG_CONFIG_HOME", config->path().c_str(), 1);
    }
    static std::string Get(Os::IDesktopSettings& s, DesktopSetting which) {
        std::string v;
        EXPECT_TRUE(s.Read(which, v));
        return v;
    }
    // Whether the setting reads `value` within a generous time: what another
    // process wrote is seen once the keyfile backend has learnt of the file
    // change, through the main context.
    static bool SeenSoon(Os::IDesktopSettings& s, DesktopSetting which, const std::string& value) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Get(s, which) != value) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            ::usleep(10000);
        }
        return true;
    }
};

TEST_F(GSettingsTest, BothKeysGoOffAndBack) {
    std::shared_ptr<Os::IDesktopSettings> s = Os::CreateDesktopSettings();
    ASSERT_TRUE(s->Write(DesktopSetting::Wallpaper, "'zoom'"));
    ASSERT_TRUE(s->Write(DesktopSetting::UiEffects, "true"));
    std::string unused;
    EXPECT_FALSE(s->Read(DesktopSetting::FullWindowDrag, unused)) << "no key";
    {
        CSystemSettingsAdjuster a(CSystemSettingsAdjuster::AdjustAll, s);
        a.Adjust();
        EXPECT_EQ(Get(*s, DesktopSetting::Wallpaper), "'none'");
        EXPECT_EQ(Get(*s, DesktopSetting::UiEffects), "false");
        a.Restore();
    }
    EXPECT_EQ(Get(*s, DesktopSetting::Wallpaper), "'zoom'");
    EXPECT_EQ(Get(*s, DesktopSetting::UiEffects), "true");
    EXPECT_FALSE(s->Write(DesktopSetting::Wallpaper, "'no such option'"));
}

TEST_F(GSettingsTest, AKilledAdjusterIsRecoveredByTheNextProcess) {
    std::shared_ptr<Os::IDesktopSettings> s = Os::CreateDesktopSettings();
    ASSERT_TRUE(s->Write(DesktopSetting::Wallpaper, "'scaled'"));
    ASSERT_TRUE(s->Write(DesktopSetting::UiEffects, "true"));

    ASSERT_NO_FATAL_FAILURE(AdjustInAHelperAndKillIt("all"));
    std::shared_ptr<Os::IDesktopSettings> after = Os::CreateDesktopSettings();
    EXPECT_TRUE(SeenSoon(*after, DesktopSetting::Wallpaper, "'none'"));
    EXPECT_EQ(CSystemSettingsAdjuster::RecoverJournal(*after), 2);
    EXPECT_EQ(Get(*after, DesktopSetting::Wallpaper), "'scaled'");
    EXPECT_EQ(Get(*after, DesktopSetting::UiEffects), "true");
    EXPECT_FALSE(std::filesystem::exists(CSystemSettingsAdjuster::JournalPath()));
}

// A process killed after one of its two adjusters restored: the next start
// of the application puts back what the other left switched off, through the
// start-up call alone (no adjuster, no Adjust).
TEST_F(GSettingsTest, TheStartUpCallRecoversAKilledProcessWithoutAnyAdjust) {
    std::shared_ptr<Os::IDesktopSettings> s = Os::CreateDesktopSettings();
    ASSERT_TRUE(s->Write(DesktopSetting::Wallpaper, "'scaled'"));
    ASSERT_TRUE(s->Write(DesktopSetting::UiEffects, "true"));

    ASSERT_NO_FATAL_FAILURE(AdjustInAHelperAndKillIt("two"));
    std::shared_ptr<Os::IDesktopSettings> after = Os::CreateDesktopSettings();
    ASSERT_TRUE(SeenSoon(*after, DesktopSetting::Wallpaper, "'none'")) << "the helper did not switch the wallpaper off";

    int out = -1;
    const pid_t started = SpawnHelper("startup", &out);
    ASSERT_GT(started, 0);
    const std::string text = ReadUntil(out, "[  PASSED  ]");  // the helper's whole output
    ::close(out);
    int status = 0;
    ::waitpid(started, &status, 0);
    EXPECT_NE(text.find("recovered 1"), std::string::npos) << text;

    EXPECT_TRUE(SeenSoon(*after, DesktopSetting::Wallpaper, "'scaled'")) << "the wallpaper stays switched off";
    EXPECT_EQ(Get(*after, DesktopSetting::UiEffects), "true");
    EXPECT_FALSE(std::filesystem::exists(CSystemSettingsAdjuster::JournalPath()));
}

}  // namespace
