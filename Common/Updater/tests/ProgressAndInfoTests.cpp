// The progress stages, the update-information file and the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UpdaterTestSupport.h"
#include "Updater/Progress.h"
#include "Updater/UpdateInfo.h"
#include "Updater/UpdaterProgram.h"

namespace {

using namespace Updater;

// Turns every sink call into a line of text in one list, so a test checks the calls, their
// arguments and their order with a single comparison. SetText drops its text, so only the fact of
// that call is kept.
class PositionLog : public IProgress {
public:
    std::vector<std::string> calls;
    void SetRange(int max) override { calls.push_back("range " + std::to_string(max)); }
    void SetPos(int position) override { calls.push_back("pos " + std::to_string(position)); }
    void SetText(const char16_t*) override { calls.push_back("text"); }
    void Done() override { calls.push_back("done"); }
};

TEST(ProgressTicker, StagesAndShares) {
    PositionLog sink;
    CProgressTicker ticker(&sink);
    // The weights are each stage's share of the bar. With the second DownloadUpdate weight in
    // place of the first they add up to 1000 + 7000 + 2000 = 10000.
    ticker.AddStage("DownloadInfo", 1000);
    ticker.AddStage("DownloadUpdate", 5000);
    ticker.AddStage("DownloadUpdate", 7000);  // the later weight counts
    ticker.AddStage("InstallUpdate", 2000);
    ticker.Start();
    ticker.AddStage("Late", 500);  // ignored once started
    EXPECT_EQ(ticker.get_Total(), 10000);

    // Bound to one stage by name, this object moves the same total as the ticker: 0.5 of 2000 adds
    // 1000 to the 2533 already reached, giving 3533.
    CStageTicker install(&ticker, "InstallUpdate");
    ticker.SetStageProgress("DownloadInfo", 0.1);    // 100
    ticker.SetStageProgress("DownloadInfo", 0.2);    // 200
    // 7000 / 3 is 2333.33, cut to 2333; with the 200 of DownloadInfo the position is 2533.
    ticker.SetStageProgress("DownloadUpdate", 1.0 / 3.0);  // 2333 (cut)
    ticker.SetStageProgress("DownloadUpdate", 1.5);  // ignored
    ticker.SetStageProgress("DownloadUpdate", -0.1); // ignored
    // The log tells the two kinds of useless call apart: a fraction outside 0 to 1 leaves no
    // entry, while an unknown stage repeats "pos 2533".
    ticker.SetStageProgress("Unknown", 0.5);         // no change, still reported
    install.SetProgress(0.5);                        // 1000
    // A stage's progress is replaced, not added up, so the bar may move backwards: 3533 - 200 =
    // 3333.
    ticker.SetStageProgress("DownloadInfo", 0.0);    // back to 0
    // Jumps to the full total although no stage is complete, and makes no Done call on the sink:
    // the expected list ends with the position.
    ticker.Finish();
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"range 10000", "pos 0", "pos 100", "pos 200", "pos 2533",
                                                    "pos 2533", "pos 3533", "pos 3333", "pos 10000"}));
    // Without a sink nothing is reported, and nothing fails.
    CProgressTicker silent(nullptr);
    silent.AddStage("DownloadInfo", 1000);
    silent.Start();
    silent.SetStageProgress("DownloadInfo", 0.5);
    EXPECT_EQ(silent.get_Position(), 500);
}

// Parse accepts a text only if it yields a usable version and at least one address. What it did
// read stays in the object on refusal, so the version and the paths are compared for refused rows
// too: "LatestVersion:65" alone returns false but leaves 65.
TEST(UpdateInfoFile, ParseRules) {
    struct Case {
        const char16_t* text;
        bool valid;
        // Both ends of the int32_t range count as no version and leave 0. A number too large for
        // the type ends up at the upper end and is refused by the same rule.
        int32_t version;
        // Addresses in the order of the file, which is the order they are tried in, without the
        // blanks around them.
        std::vector<std::string> paths;
    } cases[] = {
        {u"LatestVersion:65\r\nUpdatePath:https://h/a.cab\r\n", true, 65, {"https://h/a.cab"}},
        {u"LatestVersion:  65\n\n\nUpdatePath:  https://h/a.cab  \nUpdatePath:https://h/b.cab", true, 65,
         {"https://h/a.cab", "https://h/b.cab"}},
        {u"LatestVersion:65\nLatestVersion:70\nUpdatePath:x", true, 70, {"x"}},     // the later line
        {u"LatestVersion:70\nLatestVersion:0\nUpdatePath:x", true, 70, {"x"}},      // 0 ignored
        {u"LatestVersion:2147483647\nUpdatePath:x", false, 0, {"x"}},
        {u"LatestVersion:-2147483648\nUpdatePath:x", false, 0, {"x"}},
        {u"LatestVersion:99999999999\nUpdatePath:x", false, 0, {"x"}},              // overflow is INT_MAX
        {u"LatestVersion:66abc\nUpdatePath:x", true, 66, {"x"}},
        {u" LatestVersion:65\nUpdatePath:x", false, 0, {"x"}},                      // not at the start
        {u"latestversion:65\nUpdatePath:x", false, 0, {"x"}},                       // case-sensitive
        {u"LatestVersion:65\nUpdatePath:   \n", false, 65, {}},                     // an empty address
        {u"LatestVersion:65", false, 65, {}},
        {u"", false, 0, {}},
        {u"garbage\nUpdatePath:x\nLatestVersion:7", true, 7, {"x"}},
    };
    for (const Case& c : cases) {
        // A new object for each row, since values kept from an earlier text could hide a line that
        // was not read.
        CUpdateInfo info;
        std::u16string text(c.text);
        EXPECT_EQ(info.Parse(text), c.valid) << Base::String(c.text).ToUtf8String();
        EXPECT_EQ(info.get_LatestVersion(), c.version) << Base::String(c.text).ToUtf8String();
        std::vector<std::string> paths;
        for (const Base::String& p : info.get_UpdatePaths()) paths.push_back(p.ToUtf8String());
        EXPECT_EQ(paths, c.paths) << Base::String(c.text).ToUtf8String();
    }
}

// The switch, in either case, and the argument count select the mode. Counting the program name,
// /c takes exactly 4 arguments and /u takes 5 to 7; one fewer or one more gives None.
TEST(UpdaterCommandLine, Forms) {
    struct Case {
        std::vector<const char*> argv;
        UpdaterMode mode;
        // Read like the version in the information file: leading blanks and trailing letters are
        // passed over, so "  12xyz" is 12, while 0 and both int32_t extremes refuse the line.
        int32_t version;
    } cases[] = {
        {{"Updater", "/c", "64", "https://h/v"}, UpdaterMode::CheckOnly, 64},
        {{"Updater", "/C", "64", "https://h/v"}, UpdaterMode::CheckOnly, 64},
        {{"Updater", "/c", "64", "https://h/v", "extra"}, UpdaterMode::None, 0},
        {{"Updater", "/c", "64"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "64", "https://h/v", "/opt/app"}, UpdaterMode::Update, 64},
        {{"Updater", "/U", "64", "https://h/v", "/opt/app", "/opt/app/HVShare"}, UpdaterMode::Update, 64},
        {{"Updater", "/u", "64", "https://h/v", "/opt/app", "/opt/app/HVShare", "/postupdate"}, UpdaterMode::Update, 64},
        {{"Updater", "/u", "64", "https://h/v"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "64", "https://h/v", "/opt/app", "a", "b", "c"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "0", "https://h/v", "/opt/app"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "2147483647", "https://h/v", "/opt/app"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "-2147483648", "https://h/v", "/opt/app"}, UpdaterMode::None, 0},
        {{"Updater", "/u", "  12xyz", "https://h/v", "/opt/app"}, UpdaterMode::Update, 12},
        {{"Updater", "/x", "64", "https://h/v"}, UpdaterMode::None, 0},
        {{"Updater"}, UpdaterMode::None, 0},
    };
    for (const Case& c : cases) {
        CUpdateThreadParams params;
        bool ok = params.ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        // The row with only the program name has no argv[1] or argv[2] to print, hence the size
        // check.
        std::string what = c.argv.size() > 2 ? std::string(c.argv[1]) + " " + c.argv[2] : "short";
        EXPECT_EQ(params.Mode, c.mode) << what << " (" << c.argv.size() << ")";
        // The return value and Mode must agree: true exactly when a mode was chosen.
        EXPECT_EQ(ok, c.mode != UpdaterMode::None) << what;
        if (ok) {
            EXPECT_EQ(params.CurrentVersion, c.version) << what;
        }
    }
    // The paths of a refused version stay read: the application is still started.
    CUpdateThreadParams refused;
    const char* argv[] = {"Updater", "/u", "0", "https://h/v", "/opt/app", "/opt/app/HVShare", "/postupdate"};
    EXPECT_FALSE(refused.ParseCommandLine(7, argv));
    // argv[5] and argv[6] land here although the 0 in argv[2] had the line refused.
    EXPECT_EQ(refused.ApplicationPath.ToUtf8String(), "/opt/app/HVShare");
    EXPECT_EQ(refused.ApplicationArguments.ToUtf8String(), "/postupdate");
    // Windows-form paths become native ones.
    CUpdateThreadParams windows;
    const char* wargv[] = {"Updater", "/u", "64", "https://h/v", "C:\\opt\\app", "C:\\opt\\app\\HVShare"};
    // The drive letter goes and the backslashes turn round: C:\opt\app becomes /opt/app.
    ASSERT_TRUE(windows.ParseCommandLine(6, wargv));
    EXPECT_EQ(windows.InstallFolder.ToUtf8String(), "/opt/app");
    EXPECT_EQ(windows.ApplicationPath.ToUtf8String(), "/opt/app/HVShare");
}

}  // namespace
