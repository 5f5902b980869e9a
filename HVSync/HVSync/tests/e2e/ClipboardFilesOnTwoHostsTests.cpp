// Files copied with the shared clipboard between two hosts, as a person does
// it with the programs beside the application: xclip puts a file on one X
// server's clipboard as a file manager's copy does (text/uri-list), and the
// other host's clipboard offers the copy that arrived, read back with xclip
// as text/uri-list and as a file manager pastes it
// (x-special/gnome-copied-files). Both hosts run with the drive map of the
// demo (C: a folder of their own that does not hold the user's cache
// folder), A views B's screen.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "NetNamespace.h"
#include "RemoteFrameTestSupport.h"
#include "SpawnLogged.h"
#include "TempDir.h"
#include "TwoHostsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::TwoHosts;
using hvtest::AppInstance;

// xclip is the program a person uses beside the application here.
bool XclipAvailable() { return hvtest::RunProgram({"sh", "-c", "command -v xclip"}) == 0; }

// "%20" and its kin of a file URL decoded.
std::string Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The local paths of the "file://" lines of a list (CR LF or LF ends a
// line; other lines, such as gnome-copied-files' "copy", left out).
std::vector<std::string> FilePaths(const std::string& list) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("file://", 0) == 0) paths.push_back(Decoded(line.substr(7)));
    }
    return paths;
}

// What the clipboard of `display` offers as `type`, read by xclip ("" when
// it offers nothing of that type).
std::string ReadClipboard(const std::string& display, const std::string& type) {
    std::string out;
    const int status = hvtest::RunProgram(
        {"timeout", "60", "env", "DISPLAY=" + display, "xclip", "-selection", "clipboard", "-t", type, "-o"}, &out);
    return status == 0 ? out : std::string();
}

// xclip owning the clipboard of a display with a file list as text/uri-list,
// in the foreground until another program takes the clipboard or the test
// ends it.
class XclipOffer {
public:
    XclipOffer(const std::string& display, const fs::path& file) {
        const fs::path list = m_dir / "list";
        std::ofstream(list, std::ios::binary) << "file://" << Encoded(file.string()) << "\r\n";
        m_pid = hvtest::SpawnLogged(
            {"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", list.string()},
            {"DISPLAY=" + display, "PATH=/usr/local/bin:/usr/bin:/bin"}, (m_dir / "xclip.log").string(),
            hvtest::SpawnOptions{.dieWithParent = true});
    }
    ~XclipOffer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool Started() const { return m_pid > 0; }

private:
    static std::string Encoded(const std::string& path) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char ch : path) {
            if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
                out += static_cast<char>(ch);
            } else {
                out += '%';
                out += hex[ch >> 4];
                out += hex[ch & 15];
            }
        }
        return out;
    }
    hvtest::TempDir m_dir;
    pid_t m_pid = -1;
};

std::string RandomBytes(size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Waits (a generous watchdog, not a measure) until the clipboard of
// `display` offers one file below `pool` as text/uri-list; its path, or "".
std::string WaitForArrivedFile(const std::string& display, const fs::path& pool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> paths = FilePaths(ReadClipboard(display, "text/uri-list"));
        if (paths.size() == 1 && paths[0].rfind(pool.string() + "/", 0) == 0) return paths[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

TEST(HVShareClipboardFilesOnTwoHosts, AFileCopiedWithXclipArrivesWholeBothWaysWithTheDemosDriveMap) {
    HV_REQUIRE_TWO_HOSTS();
    if (!XclipAvailable()) GTEST_SKIP() << "xclip is not installed (package xclip): the clipboard test is skipped";
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        ASSERT_TRUE(app->SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ClipboardIntegration", 1));
        // The demo's drive map: C: is a folder of its own, beside the home
        // and its cache folder.
        const std::vector<std::string> env = app->Environment();
        EXPECT_NE(std::find(env.begin(), env.end(), "HALVERN_SHARE_DRIVES=C=" + (app->Folder() / "c").string()),
                  env.end());
    }
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << app->Log();
    const std::string frame = apptest::OpenRemoteFrame(hosts.a);
    ASSERT_EQ(frame.rfind("ok visible=1", 0), 0u) << frame;
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");

    struct Way {
        const char* name;
        AppInstance& from;
        hvtest::XvfbServer& fromScreen;
        AppInstance& to;
        hvtest::XvfbServer& toScreen;
        size_t size;
    };
    const Way ways[] = {
        {"the sharing side to the viewer", hosts.b, hosts.xb, hosts.a, hosts.xa, 3 * 1024 * 1024 + 101},
        {"the viewer to the sharing side", hosts.a, hosts.xa, hosts.b, hosts.xb, 2 * 1024 * 1024 + 7},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const fs::path file = way.from.Folder() / "c" / "Copied files" / "report 1.bin";
        const std::string bytes = RandomBytes(way.size);
        hvtest::WriteFile(file, bytes);
        XclipOffer offer(way.fromScreen.DisplayName(), file);
        ASSERT_TRUE(offer.Started());

        const fs::path pool = way.to.Home() / ".cache/halvern-share/Temp";
        const std::string arrived = WaitForArrivedFile(way.toScreen.DisplayName(), pool);
        ASSERT_FALSE(arrived.empty()) << "nothing arrived on the other clipboard\nfrom:\n"
                                      << apptest::Tail(way.from.Log()) << "\nto:\n" << apptest::Tail(way.to.Log());
        EXPECT_EQ(fs::path(arrived).filename(), "report 1.bin");
        const std::string copy = hvtest::ReadFile(arrived);
        EXPECT_TRUE(copy == bytes) << copy.size() << " of " << bytes.size() << " bytes arrived";
        // As a file manager pastes it.
        const std::string gnome = ReadClipboard(way.toScreen.DisplayName(), "x-special/gnome-copied-files");
        EXPECT_EQ(gnome.rfind("copy\n", 0), 0u) << gnome;
        EXPECT_EQ(FilePaths(gnome), std::vector<std::string>{arrived}) << gnome;
    }
}

}  // namespace
