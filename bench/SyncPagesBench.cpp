// sync_pages_bench: sync_bench's first run (small 4 KiB files in 100
// folders, half only on this computer and half only on the other, whose
// file system is served over loopback TCP) synchronised from the
// application's pages (Sync Selection with the pair ticked, Start, until
// "Finished" is entered; main dialog offscreen) beside the sync engine's
// synchronize task alone on the same pair. Each is the best of two rounds
// taken in turn on fresh trees, in one run.
//
//   sync_pages_bench [number of small files, default 10000] [rounds, default 2]
//
// (More rounds give a steadier best on a busy machine.)
//
// Goal: the pages' time at most 1.10 times the engine's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "BenchSupport.h"
#include "HVSync/App/OrvelleApp.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Selection/SelectionPage.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "Platform/Platform.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/MessageBox.h"

using namespace Bench;
using Base::SmartPtr;
using Base::String;

namespace {

// Progress sink for the engine-alone run: it discards each update, so that measurement carries no
// display cost.
class NullProgress : public Platform::IProgress {
public:
    void SetRange(unsigned) override {}
    void SetPosition(unsigned) override {}
    void SetText(const char16_t*) override {}
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

// Polls `done` on the calling thread and runs Qt events between polls, so work that needs this
// thread's event loop can move on while main or a timer callback waits. A condition that already
// holds returns true at once. The deadline is checked only between passes, so a slow event handler
// can overrun it.
bool Waited(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Asks again after the events, so a condition they have just met is not charged an extra
        // millisecond in the timed run.
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SetEnv(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

bool On(HVShare::COrvelleDlg& d, const char16_t* name) { return d.Wizard.IsCurrentPage(String(name)) != 0; }

}  // namespace

int main(int argc, char** argv) {
    const int smallFiles = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Zero, a negative number or text that is no number falls back to 2 rounds, so the loop below
    // runs at least once.
    const int rounds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 2;
    // Must come before the application object, because Qt picks its platform plugin at
    // construction. A value set by the user is kept.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");

    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/var/tmp/sync_pages_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    // A private computer: home, XDG folders and registry stores in the
    // temporary folder, firewall rules only recorded, no metrics address.
    for (const char* d : {"left/s", "right/s", "home/.config", "home/.cache", "home/.local/share", "home/.local/state",
                          "registry/user", "registry/machine", "runtime"})
        fs::create_directories(root / d);
    // The XDG rules want the runtime folder open to its owner only (0700), which default creation
    // modes do not give.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    SetEnv("HOME", root / "home");
    SetEnv("XDG_CONFIG_HOME", root / "home/.config");
    SetEnv("XDG_CACHE_HOME", root / "home/.cache");
    SetEnv("XDG_DATA_HOME", root / "home/.local/share");
    SetEnv("XDG_STATE_HOME", root / "home/.local/state");
    SetEnv("XDG_RUNTIME_DIR", root / "runtime");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-system-bus").string()).c_str(), 1);
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{root / "registry/user", root / "registry/machine"});
    // Held here for the whole run; main takes the backend out of use again before this pointer
    // goes out of scope.
    SmartPtr<AdvancedPlatform::CRecordingFirewallBackend> firewall = new AdvancedPlatform::CRecordingFirewallBackend();
    AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(firewall.Get());
    HVSyncLib::SetMetricsBaseUrl(u"");
    HVSyncLib::SetUpdateBaseUrl(u"");

    // Lives outside the block below, whose end destroys the application, channels and engines
    // before the overrides are lifted and the folder is deleted.
    int exitCode = 0;
    {
        HVShare::COrvelleApp app(argc, argv);
        HVShare::RegisterResources();
        UILib::CApplicationResources::get_Instance()->Initialize();
        const bool platformStarted = Platform::CPlatform::Initialize() == 1;
        // Answers OK to each message box, so an unattended run does not stop at one; the text goes
        // to stderr instead.
        UILib::CMessageBox::SetTestHook([](UILib::CMessageBox& box) -> std::optional<int> {
            std::fprintf(stderr, "message box: %s\n", QString::fromStdU16String(std::u16string(box.Text.View())).toUtf8().constData());
            return Win32::IDOK;
        });

        std::printf("preparing %d files of 4 KiB (half on each side)...\n", smallFiles);
        // Two maps let the same path C:\s mean left/s for this computer and right/s for the peer,
        // though both live in one process.
        const std::shared_ptr<const Os::Fs::DriveMap> leftMap = DriveC(root / "left"), rightMap = DriveC(root / "right");
        Os::Fs::ScopedDriveMapOverride drives(leftMap);
        SmartPtr<HVShare::CUiState> ui = HVShare::CUiState::get_Instance();
        HVSyncLib::CCoreUiState::SetInstance(ui);
        if (ui->Initialize(0) != 1) return 1;

        // The other computer: a serving sync engine on its own C:, over loopback TCP.
        SmartPtr<OrvelleLib::CSyncEngine> peer = new OrvelleLib::CSyncEngine(rightMap);
        int r = 0;
        if (peer->InitTask->Start(nullptr) != 1 || !peer->InitTask->Wait(&r) || r != 1) return 1;
        const int port = FreePort();
        SmartPtr<Transports::CTcpChannel> serverChannel =
            new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        SmartPtr<Transports::CTcpChannel> client =
            new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        // Both ends get their channel before either channel is started.
        if (peer->UseTransport(serverChannel.Get(), 1) != 1) return 1;
        if (ui->RegisterServices(client.Get()) != 1) return 1;
        if (!serverChannel->Start() || !client->Start()) return 1;
        // Waits through the event pump and not in a plain sleep, so Qt events on this thread are
        // still handled while the link comes up.
        if (!Waited([&] { return client->IsConnected() && serverChannel->IsConnected(); }, 60)) {
            std::fprintf(stderr, "sync_pages_bench: the link did not connect\n");
            return 1;
        }
        SmartPtr<OrvelleLib::CSyncEngine> engine = ui->GetSyncEngine();
        if (!engine || !Waited([&] { return engine->Initialized != 0; }, 60)) {
            std::fprintf(stderr, "sync_pages_bench: no initialised sync engine\n");
            return 1;
        }
        // The one pair C:\s <-> C:\s ticked, every built-in item unticked.
        {
            SmartPtr<Base::List<SmartPtr<OrvelleLib::CSyncItem>>> items = engine->get_SyncItems();
            // Leaves the pair added below as the only enabled item. The page runs and the engine
            // runs share this engine and so this selection.
            for (int i = 0; items && i < items->get_Count(); ++i) items->get_Item(i)->set_Enabled(0);
            SmartPtr<OrvelleLib::CSyncItem> pair = new OrvelleLib::CSyncItem(u"C:\\s - C:\\s", u"C:\\s", u"C:\\s", 0);
            pair->set_Enabled(1);
            engine->AddSyncItem(pair);
            engine->ItemsChanged = 1;
            // Each side holds files the other lacks, so a single direction would leave the count
            // in `complete` short.
            engine->SyncDir = OrvelleLib::SyncBothWays;
        }

        // Needed before each measurement: after a finished run both sides already match and there
        // would be nothing left to copy.
        auto fresh = [&] { WriteFirstRunTree(root / "left/s", root / "right/s", smallFiles); };
        // Counts regular files on both sides, not folders. With 10000 files each side starts with
        // 5000 and must end with 10000, so the sum has to be 20000.
        auto complete = [&] {
            size_t n = 0;
            for (const char* side : {"left/s", "right/s"})
                for (auto& e : fs::recursive_directory_iterator(root / side)) n += e.is_regular_file() ? 1 : 0;
            return n == static_cast<size_t>(2 * smallFiles);
        };
        // The pages: Start on Sync Selection until "Finished" is entered.
        auto pagesRun = [&]() -> double {
            // Stays -1 when the page is not reached or "Finished" does not appear within 600
            // seconds; `least` then ignores the round.
            double seconds = -1;
            HVShare::COrvelleDlg dialog;
            // Queued before DoModal, which holds this thread until the dialog ends; the callback
            // runs from the dialog's event loop and drives the wizard from inside.
            QTimer::singleShot(0, &dialog, [&] {
                dialog.Wizard.GoToPage(u"Sync Selection");
                auto* page = dynamic_cast<HVShare::CSelectionPage*>(dialog.Wizard.get_Page(dialog.Wizard.CurrentIndex.load()));
                if (page && On(dialog, u"Sync Selection")) {
                    // The clock starts once the page is showing, so building the dialog and moving
                    // to the page are not counted.
                    const auto t0 = Clock::now();
                    page->SendCommand(HVShare::IDC_NEXT);
                    if (Waited([&] { return On(dialog, u"Finished"); }, 600)) seconds = Seconds(t0, Clock::now());
                }
                // Outside the condition, so the dialog also closes after a failed or timed-out run
                // and DoModal can return.
                dialog.Wizard.Finish();
            });
            dialog.DoModal();
            return seconds;
        };
        // The engine's synchronize task alone.
        auto engineRun = [&]() -> double {
            SmartPtr<NullProgress> progress = new NullProgress();
            const auto t0 = Clock::now();
            int result = 0;
            if (engine->SynchronizeTask->Start(progress.Get()) != 1 || !engine->SynchronizeTask->Wait(&result))
                return -1;
            return Seconds(t0, Clock::now());
        };
        // Smaller of two times, where zero or less means no result: least(3.2, -1) is 3.2,
        // least(2.9, 3.2) is 2.9 and least(-1, 2.9) stays 2.9.
        auto least = [](double a, double b) { return a > 0 && (b <= 0 || a < b) ? a : b; };
        double pages = -1, alone = -1;
        bool allCopied = true;
        for (int round = 0; round < rounds; ++round) {
            fresh();
            const double p = pagesRun();
            // One incomplete run keeps this false for good; later trees are then no longer
            // counted.
            allCopied = allCopied && complete();
            std::printf("round %d: pages %.3f s\n", round + 1, p);
            pages = least(p, pages);
            fresh();
            const double e = engineRun();
            allCopied = allCopied && complete();
            std::printf("round %d: engine %.3f s\n", round + 1, e);
            alone = least(e, alone);
        }
        std::printf("first run, %d files, both ways, copied in full: %s\n", smallFiles, allCopied ? "yes" : "NO");
        // Each file is copied once, to the side that lacks it, so the rate uses smallFiles and not
        // twice that: 10000 files in 4 s give 2500 files/s.
        std::printf("from the pages (Start to \"Finished\"):   %.3f s, %.0f files/s\n", pages, smallFiles / pages);
        std::printf("the engine's synchronize task alone:    %.3f s, %.0f files/s\n", alone, smallFiles / alone);
        PrintGoalAtMost("the pages' time vs the engine alone", pages / alone, 1.10);
        // Success means both ways were timed and the copies were complete; missing the 1.10 goal
        // does not change the exit code.
        exitCode = pages > 0 && alone > 0 && allCopied ? 0 : 1;

        peer->Shutdown();
        ui->Shutdown();
        HVSyncLib::CCoreUiState::SetInstance(nullptr);
        UILib::CMessageBox::SetTestHook(nullptr);
        if (platformStarted) Platform::CPlatform::Uninitialize();
    }
    // The overrides are lifted before the folder behind the registry stores is removed.
    AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nullptr);
    Os::SetRegistryStoreOverride(std::nullopt);
    fs::remove_all(root);
    return exitCode;
}
