// One update run in process against an HTTPS server of the tests: the
// information file, the package and its signature, the installation, and
// cancelling.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CabWriter.h"
#include "HttpTestServer.h"
#include "UpdateServer.h"
#include "OsLayer/Sync/Event.h"
#include "ScopedEnv.h"
#include "UpdaterTestSupport.h"
#include "Updater/Updater.h"
#include "Updater/UpdaterTypes.h"

namespace {

using namespace updatertest;
using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;
using Updater::CUpdater;

// Clears the proxy variables, in both spellings, once before the first test, so the requests go
// straight to the test's own server whatever the caller's shell has set.
class NoProxy : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // The test server's TLS writes to a client that stopped reading (a
        // refused package) must fail, not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
    }
};
// Registered while the globals are initialised, so it is in place before the tests start.
// GoogleTest takes ownership of the object, and it must not be deleted here.
const ::testing::Environment* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxy());

// Gives each test its own folder with an installation and a cache in it, and its own HTTPS server.
// A test publishes packages and an information file, calls Run, then compares the result code, a
// snapshot of the installation, the temporary files and the requests the server saw.
class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        FreshInstall(Install());
        m_Settings.trustedKeyPem = hvtest::ReadFile(Pki("sign.pub.pem"));
        m_Settings.caFile = Pki("ca.pem");
        // A fatal failure in SetUp skips the test body, so no test runs against a server that did
        // not start.
        ASSERT_TRUE(m_Server.ok());
    }

    fs::path Install() const { return m_Dir / "app"; }
    std::string Url(const std::string& path) const { return m_Server.Url(path); }

    // The shape changes the answer before it goes out, such as its status, its length or where it
    // stalls; null sends the body as it is. Serving a path again replaces what was there.
    void Serve(const std::string& path, const std::string& body, UpdateServer::Shape shape = nullptr) {
        m_Server.Serve(path, body, std::move(shape));
    }
    void Unserve(const std::string& path) { m_Server.Unserve(path); }
    std::string Body(const std::string& path) { return m_Server.Body(path); }
    // The defaults give a package that must be accepted: version 65 is one above the 64 that Run
    // claims to have, and sign.key belongs to the pinned public key. A failed ASSERT leaves only
    // this helper; the test itself goes on.
    void Publish(const std::string& name, const std::vector<CabEntry>& entries, int version = 65,
                 const std::string& key = "sign.key") {
        ASSERT_TRUE(m_Server.Publish(name, entries, version, key));
    }
    void Info(const std::string& text) { m_Server.Info(text); }

    // Builds a new CUpdater for each call, so runs share nothing but m_Settings, the server and
    // the files on disk. Settings changed in a test apply from its next Run.
    int Run(Updater::IProgress* progress = nullptr, Os::Event* cancel = nullptr, int32_t version = 64) {
        Updater::CCancelable cancelable(cancel);
        std::string info = Url("/version.txt");
        CUpdater updater(version, Base::String::FromUtf8(info.c_str()),
                         Base::String::FromUtf8(Install().string().c_str()), m_Settings);
        return updater.Run(progress, &cancelable);
    }
    std::vector<std::string> Targets() { return m_Server.Targets(); }
    // Looks for entries whose names begin with "UPD" below the cache folder that m_Cache sets. A
    // base that was never created counts as nothing left behind.
    bool NoTemporaryFiles() const {
        fs::path base = m_Dir / "cache" / "halvern-share" / "Temp";
        if (!fs::exists(base)) return true;
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().filename().string().rfind("UPD", 0) == 0) return false;
        return true;
    }

    // Must stay the first member: m_Cache and m_Server are built from its path, and as members are
    // destroyed in reverse order, the folder goes only after both.
    hvtest::TempDir m_Dir;
    hvtest::ScopedEnv m_Cache{"XDG_CACHE_HOME", (m_Dir / "cache").string()};
    UpdateServer m_Server{m_Dir.path()};
    Updater::CUpdaterSettings m_Settings;
};

const std::vector<CabEntry> kPackage = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"sub\\d", "new d"}};
// The package's "sub\d" becomes the file d in the folder sub. The entry {"sub", "d"} is the
// snapshot's mark for a folder, not a file containing "d".
const std::map<std::string, std::string> kInstalled = {
    {"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"sub", "d"}, {"sub/d", "new d"}};

TEST_F(UpdateRun, TheFirstAddressFailsTheSecondInstalls) {
    Publish("v65.cab", kPackage);
    // Nothing is served at the first address, so the run has to go on to the second one.
    Info("LatestVersion:65\r\nUpdatePath:" + Url("/missing.cab") + "\r\nUpdatePath:" + Url("/v65.cab") + "\r\n");
    RecordingProgress progress;
    EXPECT_EQ(Run(&progress), Updater::Updated);
    EXPECT_EQ(Snapshot(Install()), kInstalled);
    EXPECT_TRUE(NoTemporaryFiles());
    // The package is fetched before its signature, and no signature is asked for when the package
    // itself failed. Each address is tried once.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/version.txt", "/missing.cab", "/v65.cab", "/v65.cab.sig"}));
    std::vector<std::string> calls = progress.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "range 10000");
    EXPECT_EQ(calls[1], "text Connecting to the Update Server...");
    EXPECT_TRUE(progress.Saw("text Downloaded 0 KB of 0 KB"));
    EXPECT_EQ(calls.back(), "text Updating Files...");
    EXPECT_EQ(progress.LastPos(), 10000);  // the bar full
}

// Both packages carry a good signature, so they get through the download; their entry names, one
// climbing out with ".." and one with a drive letter, are what is refused. Hence InstallFailed and
// not DownloadFailed.
TEST_F(UpdateRun, BothPackagesRefusedByTheInstallation) {
    Publish("bad1.cab", {{"..\\escape", "x"}});
    Publish("bad2.cab", {{"C:\\escape", "x"}});
    Info("LatestVersion:65\nUpdatePath:" + Url("/bad1.cab") + "\nUpdatePath:" + Url("/bad2.cab") + "\n");
    auto before = Snapshot(Install());
    EXPECT_EQ(Run(), Updater::InstallFailed);
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_TRUE(NoTemporaryFiles());
}

// Each row starts from a good package and spoils one thing. The outcome is the same for all: a
// failed download, an untouched installation and no temporary files.
TEST_F(UpdateRun, EveryBadDownloadOrSignatureIsAFailedDownload) {
    struct Case {
        const char* what;
        // Called after the good package is published, so it overrides it. The signature is 68
        // bytes long, and the rows with 67 and 69 test both sides of that; the last row signs for
        // 60 while the information file announces 65.
        std::function<void()> spoil;
    } cases[] = {
        {"a flipped byte",
         [&] {
             // Only the cabinet is changed; the signature served is still the one for the
             // unchanged bytes.
             std::string body = Body("/p.cab");
             body[body.size() / 2] ^= 0x01;
             Serve("/p.cab", body);
         }},
        {"a truncated body", [&] { Serve("/p.cab", Body("/p.cab"), [](HttpAnswer& a) {
             // The full length has to be taken before the body is cut, so that the answer promises
             // 10 bytes more than it sends.
             a.contentLength = static_cast<long long>(a.body.size());
             a.body.resize(a.body.size() - 10);
         }); }},
        {"no length", [&] { Serve("/p.cab", Body("/p.cab"), [](HttpAnswer& a) { a.noContentLength = true; }); }},
        {"no signature", [&] { Unserve("/p.cab.sig"); }},
        {"a 67-byte signature", [&] { Serve("/p.cab.sig", Body("/p.cab.sig").substr(0, 67)); }},
        {"a 69-byte signature", [&] { Serve("/p.cab.sig", Body("/p.cab.sig") + "x"); }},
        {"another key", [&] { Publish("p.cab", kPackage, 65, "other.key"); }},
        {"signed for version 60", [&] { Publish("p.cab", kPackage, 60); }},
    };
    auto before = Snapshot(Install());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Publishing on each pass brings back the package and the signature that the previous row
        // replaced or removed.
        Publish("p.cab", kPackage);
        Info("LatestVersion:65\nUpdatePath:" + Url("/p.cab") + "\n");
        c.spoil();
        EXPECT_EQ(Run(), Updater::DownloadFailed);
        EXPECT_EQ(Snapshot(Install()), before);
        EXPECT_TRUE(NoTemporaryFiles());
    }
    // Without a pinned key every package is refused.
    Publish("p.cab", kPackage);
    // The package was just published in good form, so the empty key is the one thing left that can
    // cause the refusal.
    m_Settings.trustedKeyPem.clear();
    EXPECT_EQ(Run(), Updater::DownloadFailed);
    EXPECT_EQ(Snapshot(Install()), before);
}

// An older version, the same version and an unusable information file all have to end the run
// after its first request, which is checked by counting requests.
TEST_F(UpdateRun, NoNewerVersionDownloadsNothing) {
    Publish("v63.cab", kPackage, 63);
    struct Case {
        const char* info;
        int result;
    } cases[] = {
        {"LatestVersion:63\nUpdatePath:/v63.cab\n", Updater::UpToDate},
        {"LatestVersion:64\nUpdatePath:/v63.cab\n", Updater::UpToDate},
        {"UpdatePath:/v63.cab\n", Updater::InfoFailed},
        {"LatestVersion:65\n", Updater::InfoFailed},
    };
    for (const Case& c : cases) {
        std::string info = c.info;
        // The server's address is known only at run time, so the table holds the bare path, 8
        // characters long, and it is replaced by the full URL here. The row without an address
        // skips this.
        size_t at = info.find("/v63.cab");
        if (at != std::string::npos) info.replace(at, 8, Url("/v63.cab"));
        Info(info);
        // The server's list grows over the rows, so each row is measured against the count just
        // before its run.
        size_t before = m_Server.server().Requests().size();
        EXPECT_EQ(Run(), c.result) << c.info;
        EXPECT_EQ(m_Server.server().Requests().size(), before + 1) << c.info;  // only the information
    }
    Unserve("/version.txt");
    EXPECT_EQ(Run(), Updater::InfoFailed);  // a 404
}

TEST_F(UpdateRun, CancelDuringTheDownload) {
    Publish("big.cab", {{"a", std::string(3 << 20, 'x')}});
    std::string body = Body("/big.cab");
    // The server sends part of it, then holds the connection.
    Serve("/big.cab", body, [](HttpAnswer& a) { a.holdAfter = 65536; });
    Info("LatestVersion:65\nUpdatePath:" + Url("/big.cab") + "\n");
    // With manual reset the event stays set, so every later check still sees the cancel; an
    // automatic one would be used up by the first wait that succeeds.
    Os::Event cancel(Os::EventReset::Manual);
    RecordingProgress progress;
    // Setting the event from the progress text places the cancel within the download without
    // relying on sleeps.
    progress.CancelOnText(&cancel, "Downloaded");
    auto before = Snapshot(Install());
    EXPECT_EQ(Run(&progress, &cancel), Updater::Canceled);
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_TRUE(NoTemporaryFiles());
}

// Sets the cancel event at the first rename of the installation.
class CancelAtInstall : public Updater::IFileOps {
public:
    explicit CancelAtInstall(Os::Event* e) : m_Event(e) {}
    int RenameAt(int a, const std::string& from, int b, const std::string& to) override {
        // Set before the real rename, so the cancel is already pending for this rename and all
        // that follow. The base class then does the work, and the installation itself meets no
        // error.
        m_Event->Set();
        return IFileOps::RenameAt(a, from, b, to);
    }

private:
    // Not owned: the event has to outlive this object, which is why the test declares it first.
    Os::Event* m_Event;
};

// The result is Canceled although every file is the new one: an installation that has begun is
// carried through rather than left half done. The cancel does stop the run from going on to
// /never.cab, so the last request is the signature's.
TEST_F(UpdateRun, CancelDuringTheInstallationLetsItFinish) {
    Publish("v65.cab", kPackage);
    Info("LatestVersion:65\nUpdatePath:" + Url("/v65.cab") + "\nUpdatePath:" + Url("/never.cab") + "\n");
    Os::Event cancel(Os::EventReset::Manual);
    CancelAtInstall ops(&cancel);
    m_Settings.fileOps = &ops;
    EXPECT_EQ(Run(nullptr, &cancel), Updater::Canceled);
    EXPECT_EQ(Snapshot(Install()), kInstalled);
    EXPECT_EQ(Targets().back(), "/v65.cab.sig");
}

// Plain http is refused both as the target of a redirect and as the starting address.
TEST_F(UpdateRun, OnlyHttpsAlsoAfterARedirect) {
    HttpTestServer plain([](const HttpRequest&) { return HttpAnswer(200, "LatestVersion:65\nUpdatePath:x\n"); });
    ASSERT_TRUE(plain.Ok());
    Serve("/version.txt", "", [&](HttpAnswer& a) {
        a.status = 302;
        a.location = plain.Url("/version.txt");
    });
    EXPECT_EQ(Run(), Updater::InfoFailed);
    Updater::CCancelable none(nullptr);
    CUpdater direct(64, Base::String::FromUtf8(plain.Url("/version.txt").c_str()), u"/nonexistent", m_Settings);
    EXPECT_EQ(direct.Run(nullptr, &none), Updater::InfoFailed);
    // No connection at all shows that the address was refused before anything was sent, not after
    // an answer had been read.
    EXPECT_EQ(plain.Connections(), 0);

    // A redirect within https is followed.
    Publish("v65.cab", kPackage);
    Serve("/moved.txt", "LatestVersion:65\nUpdatePath:" + Url("/v65.cab") + "\n");
    // Replaces the redirect to plain http. The body is empty, so the version can only have come
    // from /moved.txt.
    Serve("/version.txt", "", [&](HttpAnswer& a) {
        a.status = 301;
        a.location = Url("/moved.txt");
    });
    EXPECT_EQ(Run(), Updater::Updated);
}

// The suffix goes at the end of the path, before any query, and the port is written out even when
// it is the default 443.
TEST(UpdateSignatureAddress, SigAddedToThePath) {
    EXPECT_EQ(CUpdater::SignatureAddress(u"https://h.example/p/v65.cab").ToUtf8String(),
              "https://h.example:443/p/v65.cab.sig");
    EXPECT_EQ(CUpdater::SignatureAddress(u"https://h.example:8443/v.cab?k=1").ToUtf8String(),
              "https://h.example:8443/v.cab.sig?k=1");
}

// The package is opened once: what was hashed is what is installed, also
// when its file or its folder is swapped right after the check (the hook
// between the signature check and the installation).
TEST_F(UpdateRun, ASwapAfterTheCheckInstallsOnlyWhatWasChecked) {
    Publish("v65.cab", kPackage);
    Info("LatestVersion:65\nUpdatePath:" + Url("/v65.cab") + "\n");
    std::string unsigned_ = (m_Dir / "unsigned.cab").string();
    // A readable cabinet with contents of its own: if the path were opened again after the check,
    // the snapshot would show a changed "a" and an extra file "evil".
    ASSERT_TRUE(WriteCabinet(unsigned_, {{"a", "evil"}, {"evil", "evil"}}));
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> swap;
    } cases[] = {
        {"the file", [&](const std::string& path) {
             // Copying to a second name and renaming puts a different file at the path and leaves
             // the open one intact. Copying straight over the path would rewrite the bytes of the
             // checked file itself.
             fs::copy_file(unsigned_, path + ".swap");
             fs::rename(path + ".swap", path);
         }},
        {"its folder", [&](const std::string& path) {
             fs::path folder = fs::path(path).parent_path();
             // Here the open file keeps its name but its folder moves away, and a new folder with
             // another package takes its place.
             fs::rename(folder, folder.string() + ".moved");
             fs::create_directories(folder);
             fs::copy_file(unsigned_, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second row would find the files the first one installed and pass even
        // if nothing was installed.
        FreshInstall(Install());
        int swaps = 0;
        m_Settings.afterSignatureCheck = [&](const std::string& path) {
            ++swaps;
            c.swap(path);
        };
        EXPECT_EQ(Run(), Updater::Updated);
        // Shows that the swap really took place; without it the other checks would prove nothing.
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(Snapshot(Install()), kInstalled);
    }
}

TEST_F(UpdateRun, APackageOverTheLimitIsRefused) {
    // Bytes that do not compress: the cabinet is larger than the limit.
    std::string noise;
    // The fixed start value gives the same bytes on every run. The top byte is used because the
    // low bits of such a generator repeat after few steps.
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    Publish("big.cab", {{"a", noise}});
    Publish("small.cab", kPackage);
    Info("LatestVersion:65\nUpdatePath:" + Url("/big.cab") + "\n");
    // Lies between the two packages: one holds 200000 bytes of noise, the other a few short texts.
    m_Settings.maxPackageBytes = 100000;
    auto before = Snapshot(Install());
    EXPECT_EQ(Run(), Updater::DownloadFailed);
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_TRUE(NoTemporaryFiles());
    // A package under the limit at the next address installs.
    Info("LatestVersion:65\nUpdatePath:" + Url("/big.cab") + "\nUpdatePath:" + Url("/small.cab") + "\n");
    EXPECT_EQ(Run(), Updater::Updated);
    EXPECT_EQ(Snapshot(Install()), kInstalled);
    // Looks at newly built settings, as m_Settings was changed above.
    EXPECT_EQ(Updater::CUpdaterSettings().maxPackageBytes, Updater::kDefaultMaxPackageBytes);
}

// The temporary base is used only when every folder from "/" belongs to root
// or to the user running the Updater and no one else can write it; running
// as root, a user's folder is never used and root's own base is taken.
TEST_F(UpdateRun, ATemporaryBaseOthersCanChangeIsNeverUsed) {
    Publish("v65.cab", kPackage);
    Info("LatestVersion:65\nUpdatePath:" + Url("/v65.cab") + "\n");
    fs::path open = m_Dir / "open";
    fs::create_directories(open / "cache");
    ::chmod(open.c_str(), 0777);
    // Replaces the fixture's cache folder until the end of the test with one below "open", where
    // any user may write.
    hvtest::ScopedEnv cache("XDG_CACHE_HOME", (open / "cache").string());
    std::string used;
    // Notes where the package was stored. It stays empty when the run ends before the signature
    // check.
    m_Settings.afterSignatureCheck = [&](const std::string& path) { used = path; };
    m_Settings.rootTemporaryBase = (m_Dir / "root-base").string();
    // Without root there is no other base to turn to, so the run fails before a package is
    // checked. The rest of the test needs root, also for the chown below.
    if (::geteuid() != 0) {
        EXPECT_EQ(Run(), Updater::DownloadFailed);
        EXPECT_EQ(used, "");
        return;
    }
    EXPECT_EQ(Run(), Updater::Updated);
    // The added "/" keeps a neighbour such as "root-base2" from matching.
    EXPECT_EQ(used.rfind((m_Dir / "root-base").string() + "/", 0), 0u) << used;

    // A folder of another user on the way, as with sudo keeping HOME.
    fs::remove_all(Install());
    fs::create_directories(Install());
    fs::path user = m_Dir / "user";
    fs::create_directories(user / "cache");
    ::chmod(open.c_str(), 0755);
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    hvtest::ScopedEnv userCache("XDG_CACHE_HOME", (user / "cache").string());
    // Otherwise the path from the run before would satisfy the check below.
    used.clear();
    EXPECT_EQ(Run(), Updater::Updated);
    EXPECT_EQ(used.rfind((m_Dir / "root-base").string() + "/", 0), 0u) << used;
    // The user's folder is left entirely alone: not even an empty folder was made in it.
    EXPECT_TRUE(fs::is_empty(user / "cache"));
}

}  // namespace
