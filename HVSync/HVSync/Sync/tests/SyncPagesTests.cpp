// The sync and migration run pages in the real main dialog (offscreen), on
// the real core and engines: this computer's core linked over loopback TCP
// to a serving sync engine whose served file system can hold a run at a
// chosen call or report little free space, and which records the
// application calls it gets. Message boxes are answered by the kit's test
// hook, the conflict dialog from its Show event, the log opener is a fake
// xdg-open on PATH; TZ is UTC0.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "FileOperationTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Sync/ConflictDialog.h"
#include "HVSync/Shell/ElidedText.h"
#include "HVSync/Sync/MigrationProgressPage.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "PairChannel.h"
#include "Platform/Platform.h"
#include "Platform/Util.h"
#include "ScopedEnv.h"
#include "ScriptedCallback.h"
#include "SyncPeerTestSupport.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;
using Base::String;
namespace fs = std::filesystem;

using syncpeertest::Pump;
using syncpeertest::Q;
using syncpeertest::S;

// The served file system of the other computer: holds the first call that a
// predicate picks until it is opened, and can report nearly full volumes.
class GatedLocalFs : public OrvelleLib::CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    using FileList = Base::List<SmartPtr<OrvelleLib::CFileInfo>>;

    // Installs the predicate that picks the call to hold. It replaces an earlier one and is used
    // up by the first match, so a test that wants a second hold must call this again. The
    // predicate runs on whatever thread makes the file system call, with m_lock held, so it must
    // not call HoldAt itself.
    void HoldAt(std::function<bool(const char16_t* op, const char16_t* path)> which) {
        std::lock_guard<std::mutex> g(m_lock);
        m_which = std::move(which);
    }
    void Open() { m_gate.Set(); }
    // Counts holds that have begun, and nothing takes the count down again. The answer therefore
    // stays true after Open(); it says that a call reached the gate, not that one is waiting there
    // now.
    bool Held() const { return m_held.load() > 0; }
    // Atomic because the test sets it on its own thread while the serving side reads it on
    // another.
    std::atomic<bool> lowSpace{false};

    // Like the other held overrides, it stops before the real call. While the gate is shut nothing
    // has been read from the disk yet, and the caller on the other end of the link is still
    // waiting for its answer.
    SmartPtr<FileList> GetFiles(const char16_t* p) override {
        MaybeHold(u"GetFiles", p);
        return CLocalFileSystem::GetFiles(p);
    }
    SmartPtr<FileList> GetSubFolders(const char16_t* p) override {
        MaybeHold(u"GetSubFolders", p);
        return CLocalFileSystem::GetSubFolders(p);
    }
    Win32::DWORD GetFileAttributes_(const char16_t* p) override {
        MaybeHold(u"GetFileAttributes", p);
        return CLocalFileSystem::GetFileAttributes_(p);
    }
    String ExpandEnvironmentVariables(const char16_t* t) override {
        MaybeHold(u"ExpandEnvironmentVariables", t);
        return CLocalFileSystem::ExpandEnvironmentVariables(t);
    }
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* r) override {
        // The same figures are given for whatever volume is asked about: 1048576 and 4194304
        // bytes. The low space test copies a file of 3 << 20 = 3145728 bytes, which lies between
        // the two.
        if (lowSpace) return new Platform::CVolumeInformation(u"small", 1048576, 1048576 * 4);
        return CLocalFileSystem::GetVolumeInformation_(r);
    }

private:
    // Decides under the lock but waits outside it. Waiting with m_lock held would block the other
    // served calls at their own check, and HoldAt on the test's thread too.
    void MaybeHold(const char16_t* op, const char16_t* path) {
        bool hold = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // A null path reaches the predicate as an empty string, so predicates may build a
            // string from either argument without a check.
            if (m_which && m_which(op, path ? path : u"")) {
                hold = true;
                // Cleared in the same locked section as the match, so two calls that come at once
                // cannot both be picked. Calls after this one pass straight through.
                m_which = nullptr;
            }
        }
        if (!hold) return;
        // Counted before the wait begins; a test that pumps until Held() would otherwise see
        // nothing until the gate had opened.
        ++m_held;
        // The wait is bounded, so a test that fails before it calls Open() lets the served call go
        // on in the end instead of hanging the whole run.
        Os::WaitForSingle(&m_gate, 120000);
    }
    std::mutex m_lock;
    std::function<bool(const char16_t*, const char16_t*)> m_which;
    // A manual event that nothing here resets: after the first Open() the gate stays open for the
    // rest of the test, and calls picked later do not wait at it.
    Os::Event m_gate{Os::EventReset::Manual, false};
    std::atomic<int> m_held{0};
};

// What the other computer was told.
struct PeerCalls {
    // Guards both lists, which the channel's handlers fill while the test reads them. Count and
    // IdleSent take it themselves, and it is not recursive, so code that already holds it must not
    // call them.
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<std::pair<int32_t, uint32_t>> transfer;  // UI_TransferInProgress (idle, flags)
    size_t Count(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& s : names) n += s == name ? 1 : 0;
        return n;
    }
    // Searches the whole history, so the answer stays true once an idle value of 1 has come in,
    // even if a later call reported something else.
    bool IdleSent() {
        std::lock_guard<std::mutex> g(lock);
        for (auto& t : transfer)
            if (t.first == 1) return true;
        return false;
    }
};

// Snapshot of one conflict dialog when it was shown.
struct ShownDialog {
    // Copies of the texts, because the dialog is gone by the time a test compares them. A label
    // that could not be found reads "(none)", which keeps it apart from one that is there but
    // empty.
    std::u16string name, localSize, localModified, localLocation, remoteSize, remoteModified, remoteLocation;
    std::u16string localTip, remoteTip, localLabel, keepLocal;
    // True when both the name and the remote location label are set to plain text. These show
    // names that come from files, and Qt's automatic format could take a name with tags in it for
    // markup.
    bool plainText = false;
};

// The frame of each test here: SetUp links the peer and installs the watchers, the test's script
// drives the pages from inside the dialog's loop, and what happened is collected in visited,
// dialogs, boxes and calls. Most checks come after RunDialog returns, when the pages no longer
// exist, so scripts copy the texts they need into locals.
class SyncPagesTest : public syncpeertest::SyncPeerTest {
protected:
    void SetUp() override {
        computer = std::make_unique<coretest::PrivateComputer>();
        tz = std::make_unique<hvtest::ScopedEnv>("TZ", "UTC0");
        // Changing the variable alone need not reach the C library, which keeps the zone it read
        // before; localtime_r, for one, is not bound to look again.
        tzset();
        // The desktop's opener: records its argument, exits with the code in
        // a file. While the hold file exists it waits (as an opener that
        // waits for its viewer does; at most about 30 s, after which it
        // writes the "ended-alone" file); it reads the code first.
        bin = m_temp.path() / "bin";
        fs::create_directories(bin);
        openerRecord = m_temp.path() / "opened.txt";
        openerCode = m_temp.path() / "opener-code";
        openerHold = m_temp.path() / "opener-hold";
        openerEndedAlone = m_temp.path() / "opener-ended-alone";
        {
            // The inner block closes the script before it can be run. That flushes its text, and
            // Linux refuses to execute a file that is still open for writing.
            std::ofstream script(bin / "xdg-open");
            // The order inside the script matters to the tests: exit code first, then the recorded
            // argument, then the hold. A line in the record thus proves that the code has been
            // read, and the code file may be changed for the next run. With no code file the
            // script exits with 0.
            script << "#!/bin/sh\ncode=$(cat '" << openerCode.string() << "' 2>/dev/null || echo 0)\nprintf '%s\\n' \"$1\" >> '"
                   << openerRecord.string() << "'\ni=0\nwhile [ -e '" << openerHold.string()
                   << "' ]; do\n  i=$((i + 1))\n  if [ $i -gt 600 ]; then : > '" << openerEndedAlone.string()
                   << "'; break; fi\n  sleep 0.05\ndone\nexit $code\n";
        }
        // A file made by ofstream has no execute permission, and the search on PATH would pass
        // over it.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // PATH holds the fake opener and the two tools it uses, so that no
        // text viewer or editor of this machine is ever tried after it.
        for (const char* tool : {"cat", "sleep"})
            for (const char* dir : {"/usr/bin", "/bin"})
                if (fs::exists(fs::path(dir) / tool) && !fs::exists(bin / tool)) fs::create_symlink(fs::path(dir) / tool, bin / tool);
        // The script names /bin/sh by its full path, so the shell is found although PATH no longer
        // leads to it.
        path = std::make_unique<hvtest::ScopedEnv>("PATH", bin.string());
        restarts = std::make_unique<coretest::Recorder>("HVShare");
        // The setting is static and so outlives this fixture; TearDown sets it again. Restarts
        // asked for during a test go to the recorder's program, and the tests count its runs.
        HVSyncLib::CCoreUiState::SetRestartProgram(restarts->program());

        // An ordinary user of this computer, at home on its C: drive (the
        // log files need a profile).
        UseOrdinaryUser();
        served = new GatedLocalFs(m_rightMap);
        // The handlers registered here capture the fixture and write to its calls member from the
        // channel's side, so the link has to be taken down before the fixture goes. Unlink in
        // TearDown does that.
        LinkServingPeer(served, [this](Transports::CTcpChannel& channel) {
            channel.RegisterRPC(u"UI_TransferInProgress",
                                new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                                    int32_t idle = 0;
                                    uint32_t flags = 0;
                                    // The message is read as two 4-byte values, idle and then
                                    // flags. Bytes 01 00 00 00 00 00 00 00 give idle 1 and flags 0
                                    // on a little-endian machine. A shorter or absent input leaves
                                    // both at 0, yet the call is still recorded.
                                    if (p.m_Input && p.m_Input->get_Length() >= 8) {
                                        std::memcpy(&idle, p.m_Input->get_Data(), 4);
                                        std::memcpy(&flags, p.m_Input->get_Data() + 4, 4);
                                    }
                                    {
                                        std::lock_guard<std::mutex> g(calls.lock);
                                        calls.names.push_back("UI_TransferInProgress");
                                        calls.transfer.emplace_back(idle, flags);
                                    }
                                    // The reply is the 4 bytes of the number 1, while
                                    // UI_RemoteCancel below answers with an array of no bytes.
                                    const int32_t one = 1;
                                    p.m_Output = new Base::ByteArray(reinterpret_cast<const uint8_t*>(&one), 4);
                                }));
            channel.RegisterRPC(u"UI_RemoteCancel",
                                new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                                    std::lock_guard<std::mutex> g(calls.lock);
                                    calls.names.push_back("UI_RemoteCancel");
                                    p.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
                                }));
        });
        // A failed ASSERT inside LinkServingPeer returns from that helper alone. Without this
        // check SetUp would go on to use an engine that may not be there. TearDown still runs
        // afterwards, which is why it tests filter and served for null.
        if (HasFatalFailure()) return;

        // Conflicts are put to the user as a question; the tests that count conflict dialogs
        // depend on it.
        engine->ConflictRes = OrvelleLib::ConflictAskResolver;

        AnswerBoxes();
        filter = std::make_unique<DialogWatcher>(this);
        // Installed on the application object, the filter sees the events of every object in the
        // main thread. It needs no pointer to a conflict dialog, which the page creates by itself
        // in the middle of a run.
        qApp->installEventFilter(filter.get());
    }
    void TearDown() override {
        if (filter) qApp->removeEventFilter(filter.get());
        filter.reset();
        RestoreBoxes();
        // Before Unlink, because a served call still held at the gate would otherwise keep its
        // thread waiting for up to the full time limit while the link is being closed.
        if (served) served->Open();
        Unlink();
        HVSyncLib::CCoreUiState::SetRestartProgram("");
    }

    // Runs the main dialog with `script` started inside its loop; the
    // dialog's result.
    int RunDialog(const std::function<void(COrvelleDlg&)>& script) {
        // The lambdas take the dialog and the script by reference. That holds because DoModal
        // returns before either goes out of scope.
        COrvelleDlg dialog;
        // A timer of 0 fires when the event loop runs, so the script starts inside DoModal rather
        // than before it. The script or the pages must end the dialog, or DoModal does not return.
        QTimer::singleShot(0, &dialog, [&] {
            // Connected before the script runs, so that the first page change is recorded too. A
            // page entered twice is listed twice, and the tests that expect exactly one "Finished"
            // rely on this.
            QObject::connect(&dialog.Wizard, &QStackedWidget::currentChanged, &dialog, [&] {
                if (UILib::CWizardPage* page = dialog.Wizard.get_CurrentPage()) visited.push_back(S(page->GetPageName()));
            });
            script(dialog);
        });
        return dialog.DoModal();
    }
    // Gives null for a name that no page has. The callers use the result unchecked, so a misspelt
    // page name crashes the test rather than failing it.
    static UILib::CWizardPage* Page(COrvelleDlg& d, const char16_t* name) {
        for (int i = 0; i < d.Wizard.get_PageCount(); ++i)
            if (S(d.Wizard.get_Page(i)->GetPageName()) == name) return d.Wizard.get_Page(i);
        return nullptr;
    }
    static bool On(COrvelleDlg& d, const char16_t* name) { return d.Wizard.IsCurrentPage(String(name)) != 0; }
    // Reads the full text behind the label, not the shortened one on screen, so the comparison
    // does not depend on the width of the window or the font.
    static std::u16string Text(UILib::CWizardPage* page, int id) {
        auto* label = qobject_cast<QLabel*>(page->GetDlgItem(id));
        return label ? Q(FullTextOf(label)) : u"(none)";
    }
    // Waits until the page is current and its activation has run.
    static void Arrive(COrvelleDlg& d, const char16_t* name) {
        Pump([&] { return On(d, name); });
        // Being current is not enough: the page does part of its activation through messages
        // queued to its own window, and texts read before those have run may be old ones.
        Settle(Page(d, name));
    }
    // Lets what is queued for the page run.
    static void Settle(UILib::CWizardPage* page) {
        // First the page's own message queue is emptied, then Qt's events are handled once more
        // for whatever those messages set off. The page must not be null.
        Pump([&] { return Os::PendingMessageCount(page->MessageWindow.GetWindowId()) == 0; });
        QCoreApplication::processEvents();
    }
    void AddPair(const char16_t* local, const char16_t* remote) {
        engine->AddSyncItem(new OrvelleLib::CSyncItem(u"Data", local, remote, 0));
    }
    // One line for each run of the fake opener, in order. If it has not run there is no file; the
    // stream then fails at once and the list is empty.
    std::vector<std::string> Opened() {
        std::vector<std::string> lines;
        std::ifstream in(openerRecord);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Sets access and modification time to a whole second. ASSERT_EQ needs a function returning
    // void, and a failure leaves this helper only; the test itself goes on.
    static void SetTime(const fs::path& p, time_t t) {
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), times, 0));
    }
    static void Write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of the statement. A write left in its
        // buffer would reach the file after SetTime and change the time again.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that does not exist reads as an empty string, so comparing with a non-empty text also
    // checks that the file is there.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Paths are relative to the root and include the folders, for example "l0" and "l0/f0.bin".
    // The set sorts them, so two trees can be compared although the file system lists them in no
    // fixed order.
    static std::set<std::string> Tree(const fs::path& root) {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
        return out;
    }

    // Takes a snapshot of a conflict dialog on its first Show event and hands the dialog to the
    // test's onDialog afterwards. It writes into the fixture through m_t, so it must be removed
    // from the application before the fixture goes.
    class DialogWatcher : public QObject {
    public:
        explicit DialogWatcher(SyncPagesTest* t) : m_t(t) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            // False on every path: the filter looks on, and the dialog still gets its event.
            if (e->type() != QEvent::Show) return false;
            auto* dialog = dynamic_cast<CConflictDialog*>(o);
            // A window can be shown more than once, and a second snapshot would spoil the tests
            // that count the questions asked.
            if (!dialog || m_seen.count(dialog)) return false;
            m_seen.insert(dialog);
            ShownDialog shown;
            auto text = [&](int id) {
                auto* l = qobject_cast<QLabel*>(dialog->GetDlgItem(id));
                return l ? Q(FullTextOf(l)) : std::u16string(u"(none)");
            };
            shown.name = text(IDC_CONFLICT_NAME);
            shown.localSize = text(IDC_LOCAL_SIZE);
            shown.localModified = text(IDC_LOCAL_MODIFIED);
            shown.localLocation = text(IDC_LOCAL_LOCATION);
            shown.remoteSize = text(IDC_REMOTE_SIZE);
            shown.remoteModified = text(IDC_REMOTE_MODIFIED);
            shown.remoteLocation = text(IDC_REMOTE_LOCATION);
            shown.localLabel = text(IDC_LOCAL_LABEL);
            if (auto* b = qobject_cast<QAbstractButton*>(dialog->GetDlgItem(IDC_CHOICE_LOCAL))) shown.keepLocal = Q(b->text());
            // Unlike the texts above, the tips are read without a null check, so both location
            // controls must exist in the dialog.
            shown.localTip = Q(dialog->GetDlgItem(IDC_LOCAL_LOCATION)->toolTip());
            shown.remoteTip = Q(dialog->GetDlgItem(IDC_REMOTE_LOCATION)->toolTip());
            auto* name = qobject_cast<QLabel*>(dialog->GetDlgItem(IDC_CONFLICT_NAME));
            auto* remote = qobject_cast<QLabel*>(dialog->GetDlgItem(IDC_REMOTE_LOCATION));
            shown.plainText = name && remote && name->textFormat() == Qt::PlainText && remote->textFormat() == Qt::PlainText;
            m_t->dialogs.push_back(shown);
            // Answering inside the Show event would close the dialog while it is still being
            // shown. The posted call runs from the event loop instead, and since the dialog is its
            // context, it is dropped if the dialog is destroyed first. A test that sets no
            // onDialog leaves the question open.
            QTimer::singleShot(0, dialog, [t = m_t, dialog] {
                if (t->onDialog) t->onDialog(*dialog);
            });
            return false;
        }

    private:
        SyncPagesTest* m_t;
        std::set<QObject*> m_seen;
    };

    // Answers as a user would, by clicks, so the dialog's own handlers run. The choice comes
    // before IDOK, which ends the question with whatever is selected at that moment.
    static void Choose(CConflictDialog& d, int id, bool repeat) {
        qobject_cast<QAbstractButton*>(d.GetDlgItem(id))->click();
        auto* box = qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_REPEAT_ANSWER));
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (box->isChecked() != repeat) box->click();
        d.SendCommand(Win32::IDOK);
    }

    std::unique_ptr<hvtest::ScopedEnv> tz, path;
    std::unique_ptr<coretest::Recorder> restarts;
    SmartPtr<GatedLocalFs> served;
    PeerCalls calls;
    fs::path bin, openerRecord, openerCode, openerHold, openerEndedAlone;
    std::vector<std::u16string> visited;
    std::vector<ShownDialog> dialogs;
    std::function<void(CConflictDialog&)> onDialog;
    std::unique_ptr<DialogWatcher> filter;
};

TEST_F(SyncPagesTest, ARunIsBusyUntilItsRangeThenFinishedOnceWithEqualTreesAndItsLog) {
    // 5 folders of 20 files on each side, with different folder and file names, so that nothing
    // conflicts: 100 files have to go each way. The seeds differ from file to file, so a mixed-up
    // copy shows in the comparison.
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 20; ++i) {
            fotest::WriteRandomFile(Left("Data/l" + std::to_string(f) + "/f" + std::to_string(i) + ".bin"), 300 + i,
                                    static_cast<uint32_t>(f * 100 + i));
            fotest::WriteRandomFile(Right("Data/r" + std::to_string(f) + "/g" + std::to_string(i) + ".bin"), 200 + i,
                                    static_cast<uint32_t>(1000 + f * 100 + i));
        }
    AddPair(u"C:\\Data", u"C:\\Data");
    // Held at its first file listing, the run cannot yet know how much there is to do, so the page
    // can be observed before it gets a range.
    served->HoldAt([](const char16_t* op, const char16_t*) { return std::u16string(op) == u"GetFiles"; });
    bool busy = false, viewLogShown = false;
    std::u16string title, message, sent;
    std::vector<std::u16string> boxesAfterFailedOpen;
    bool openerHeldUp = true;
    const int result = RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return served->Held(); });
        UILib::CWizardPage* progress = Page(d, u"Sync Progress");
        auto* bar = qobject_cast<QProgressBar*>(progress->GetDlgItem(IDC_PROGRESS_BAR));
        // Qt draws a progress bar whose minimum and maximum are both 0 as busy, without a
        // percentage.
        busy = bar && bar->minimum() == 0 && bar->maximum() == 0;
        served->Open();
        Arrive(d, u"Finished");
        // Messages of the run may still be queued for the page that was left. They are let through
        // here so that a second move to "Finished", if one came, would show in visited.
        Settle(progress);
        UILib::CWizardPage* finished = Page(d, u"Finished");
        title = Text(finished, IDC_TITLE);
        message = Text(finished, IDC_FINISHED_MESSAGE);
        sent = Text(finished, IDC_SENT_LINE);
        viewLogShown = finished->GetDlgItem(IDC_VIEW_LOG)->isVisible();
        // An opener that waits for its viewer does not hold the window up:
        // the command returns while the opener still waits for the hold.
        std::ofstream(openerHold) << "";
        finished->SendCommand(IDC_VIEW_LOG);
        // Had the command waited for the opener, it could have returned only after the opener gave
        // up by itself, and that leaves this file behind.
        openerHeldUp = fs::exists(openerEndedAlone);
        Pump([&] { return Opened().size() == 1; });  // it has read its files
        fs::remove(openerHold);
        std::ofstream(openerCode) << "1";
        finished->SendCommand(IDC_VIEW_LOG);
        Pump([&] { return !boxes.empty(); });  // the failure is told when the opener ends
        boxesAfterFailedOpen = boxes;
        finished->SendCommand(IDC_NEXT);
        // The page change happens here, but the idle report travels over the link and may arrive
        // later, so both are waited for.
        Pump([&] { return On(d, u"Tools") && calls.IdleSent(); });
        d.Wizard.Finish();
    });
    EXPECT_EQ(result, Win32::IDOK);
    EXPECT_TRUE(busy);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 1);
    EXPECT_EQ(title, u"Finished");
    EXPECT_EQ(message, u"All files were successfully synchronized.");
    // rfind with position 0 tests for a prefix. The count is fixed at 5 * 20 = 100; the byte total
    // in the brackets is left open here.
    EXPECT_EQ(sent.rfind(u"Files Sent:\t 100  (", 0), 0u) << std::string(String(sent).ToUtf8String());
    EXPECT_TRUE(viewLogShown);
    EXPECT_FALSE(openerHeldUp) << "View Log waited for the opener";
    ASSERT_EQ(Opened().size(), 2u);
    EXPECT_EQ(Opened()[0], engine->LogFilePath.ToUtf8String());
    EXPECT_TRUE(fs::exists(Opened()[0]));
    // Nothing else on PATH can open it: the box names the log.
    EXPECT_EQ(boxesAfterFailedOpen,
              std::vector<std::u16string>{u"There was an error opening the log.\n" + S(engine->LogFilePath)});
    EXPECT_EQ(Tree(Left("Data")), Tree(Right("Data")));
    // 100 files from each side make 200, and the folders l0 to l4 and r0 to r4 add 10.
    EXPECT_EQ(Tree(Left("Data")).size(), 210u);
    for (const std::string& rel : Tree(Left("Data"))) {
        if (fs::is_directory(Left("Data/" + rel))) continue;
        SCOPED_TRACE(rel);
        EXPECT_TRUE(fotest::SameBytes(Left("Data/" + rel), Right("Data/" + rel)));
        // The copies must carry the modification time of their source, compared in steps of 100
        // ns, and not the time at which they were written.
        EXPECT_EQ(fotest::Time100ns(Left("Data/" + rel)), fotest::Time100ns(Right("Data/" + rel)));
    }
}

// A plain window manager: the desktop's opener has nothing for a text file.
// View Log then tries a text editor found on PATH; where there is none, the
// box says where the log is.
TEST_F(SyncPagesTest, ViewLogTriesATextEditorWhenTheOpenerFailsAndElseNamesTheLog) {
    fotest::WriteRandomFile(Left("Data/one"), 512, 1);
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    std::ofstream(openerCode) << "3";  // xdg-open's "no method available"
    const fs::path editorRecord = m_temp.path() / "edited.txt";
    {
        std::ofstream editor(bin / "mousepad");
        // The editor records its argument in a file of its own, which shows that it got the log
        // and not merely that something was started.
        editor << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << editorRecord.string() << "'\n";
    }
    fs::permissions(bin / "mousepad", fs::perms::owner_all);
    std::vector<std::string> edited;
    std::vector<std::u16string> boxesWithEditor, boxesWithNothing;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Arrive(d, u"Finished");
        UILib::CWizardPage* finished = Page(d, u"Finished");
        finished->SendCommand(IDC_VIEW_LOG);
        Pump([&] { return fs::exists(editorRecord); });
        // The editor's end is told; a box would come with it.
        QCoreApplication::processEvents();
        Settle(finished);
        boxesWithEditor = boxes;
        std::ifstream in(editorRecord);
        for (std::string l; std::getline(in, l);) edited.push_back(l);

        // With both scripts gone, PATH holds nothing that could open a text file. The next command
        // must therefore end in the box.
        fs::remove(bin / "xdg-open");
        fs::remove(bin / "mousepad");
        finished->SendCommand(IDC_VIEW_LOG);
        // Works as a wait for the second command because the first one is expected to raise no
        // box; boxesWithEditor checks that.
        Pump([&] { return !boxes.empty(); });
        boxesWithNothing = boxes;
        d.Wizard.Finish();
    });
    const std::string log = engine->LogFilePath.ToUtf8String();
    EXPECT_EQ(Opened(), std::vector<std::string>{log}) << "xdg-open is tried first";
    EXPECT_EQ(edited, std::vector<std::string>{log});
    EXPECT_TRUE(boxesWithEditor.empty());
    EXPECT_EQ(boxesWithNothing, std::vector<std::u16string>{u"There was an error opening the log.\n" + S(engine->LogFilePath)});
    EXPECT_TRUE(fs::exists(log));
}

TEST_F(SyncPagesTest, CountLinesShowTheSentBytesAndNothingAfterZero) {
    for (int i = 0; i < 3; ++i) fotest::WriteRandomFile(Left("Data/s" + std::to_string(i)), 512, i);
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    std::u16string sent, received;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Arrive(d, u"Finished");
        sent = Text(Page(d, u"Finished"), IDC_SENT_LINE);
        received = Text(Page(d, u"Finished"), IDC_RECEIVED_LINE);
        d.Wizard.Finish();
    });
    // 3 files of 512 bytes are 1536 bytes, which is 1536 / 1024 = 1.50 KB.
    EXPECT_EQ(sent, u"Files Sent:\t 3  (1.50 KB)");
    // With a count of 0 the bracketed size is left out but the space before it stays. When there
    // is no report at all the line ends right after the 0, as the test of the finished page's
    // texts shows.
    EXPECT_EQ(received, u"Files Received:\t 0 ");
}

TEST_F(SyncPagesTest, LowFreeSpaceLeadsBackToTheSelectionWithItsText) {
    fotest::WriteRandomFile(Left("Data/big.bin"), 3 << 20, 8);
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    served->lowSpace = true;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        // Waits for both, so the test does not depend on whether the box or the page change comes
        // first.
        Pump([&] { return On(d, u"Sync Selection") && !boxes.empty(); });
        d.Wizard.Finish();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], S(engine->SynchronizeTask->Message));
    EXPECT_NE(boxes[0].find(u"There is not enough disk space"), std::u16string::npos);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 0);
    // Not even a part of the file may be left: the lack of space has to be noticed before the
    // copying starts.
    EXPECT_FALSE(fs::exists(Right("Data/big.bin")));
}

TEST_F(SyncPagesTest, ALinkLostMidRunShowsConnectionLostExitAndRestartsOnce) {
    fotest::WriteRandomFile(Left("Data/a.bin"), 4096, 1);
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    served->HoldAt([](const char16_t* op, const char16_t*) { return std::u16string(op) == u"GetFiles"; });
    std::u16string title, message, next;
    const int result = RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return served->Held(); });
        // The link goes while the other computer is still answering.
        m_client->Stop();
        served->Open();
        m_serverChannel->Stop();
        Arrive(d, u"Finished");
        UILib::CWizardPage* finished = Page(d, u"Finished");
        title = Text(finished, IDC_TITLE);
        message = Text(finished, IDC_FINISHED_MESSAGE);
        if (auto* b = qobject_cast<QAbstractButton*>(finished->GetDlgItem(IDC_NEXT))) next = Q(b->text());
        // The restart has finished the dialog.
    });
    EXPECT_EQ(result, Win32::IDOK);
    EXPECT_EQ(title, u"Connection Lost");
    EXPECT_EQ(message, S(UILib::CApplicationBranding::get_Instance()->LoadString(IDS_SYNC_LOST_TEXT)));
    EXPECT_EQ(message.find(u"<appname>"), std::u16string::npos);
    EXPECT_EQ(next, u"Exit");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], S(UILib::CApplicationBranding::get_Instance()->ReplaceProductName(Platform::CUtil::LoadStr(102))));
    // The restarted program is a process of its own and may write its record after the dialog has
    // ended, so the test waits for it before it counts.
    const auto runs = restarts->WaitForRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv.back(), "/wait");
}

TEST_F(SyncPagesTest, AConflictIsAskedOnceWithRepeatAndThisComputersVersionWins) {
    Write(Left("Data/a.txt"), "left version of a");
    Write(Right("Data/a.txt"), "right a");
    Write(Left("Data/b.txt"), "left version of b");
    Write(Right("Data/b.txt"), "right b, longer text");
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean March 2021. timegm reads the
    // fields as UTC, which matches the time zone set in SetUp.
    when.tm_year = 121;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    SetTime(Left("Data/a.txt"), timegm(&when));
    // The other computer's file is 30 days newer. That this computer's version still wins shows
    // that the answer decided, not the time.
    SetTime(Right("Data/a.txt"), timegm(&when) + 86400 * 30);
    AddPair(u"C:\\Data", u"C:\\Data");
    // Repeat is ticked, so the answer given for a.txt also has to settle b.txt; the single entry
    // in dialogs confirms it.
    onDialog = [](CConflictDialog& d) { Choose(d, IDC_CHOICE_LOCAL, true); };
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return On(d, u"Finished"); });
        d.Wizard.Finish();
    });
    ASSERT_EQ(dialogs.size(), 1u);
    const ShownDialog& shown = dialogs[0];
    EXPECT_EQ(shown.name, u"a.txt");
    // "left version of a" has 17 characters and "right a" has 7.
    EXPECT_EQ(shown.localSize, S(Platform::CUtil::FormatByteSize(17)));
    EXPECT_EQ(shown.remoteSize, S(Platform::CUtil::FormatByteSize(7)));
    EXPECT_EQ(shown.localModified, UILib::FormatLocalDateTime(1614834360).toStdU16String());   // 2021-03-04 05:06
    EXPECT_EQ(shown.remoteModified, UILib::FormatLocalDateTime(1617426360).toStdU16String());  // 2021-04-03 05:06
    EXPECT_EQ(shown.localLocation, u"C:\\Data");
    EXPECT_EQ(shown.remoteLocation, u"C:\\Data");
    EXPECT_EQ(shown.localTip, u"C:\\Data");
    EXPECT_EQ(shown.localLabel, u"This computer:");
    EXPECT_EQ(shown.keepLocal, u"Keep only this computer's version");
    EXPECT_TRUE(shown.plainText);
    EXPECT_EQ(Read(Left("Data/a.txt")), "left version of a");
    EXPECT_EQ(Read(Right("Data/a.txt")), "left version of a");
    EXPECT_EQ(Read(Right("Data/b.txt")), "left version of b");
    EXPECT_EQ(Read(Left("Data/b.txt")), "left version of b");
}

TEST_F(SyncPagesTest, AFolderConflictShowsFolderTextsAndARemoteCancelMeanwhileIsIgnored) {
    fs::create_directories(Left("Data/x"));
    Write(Left("Data/x/inner.txt"), "inner");
    Write(Right("Data/x"), "a file named x");
    AddPair(u"C:\\Data", u"C:\\Data");
    bool dispatchedWhileOpen = false;
    onDialog = [&](CConflictDialog& d) {
        // The other computer cancels while the question is open: its call
        // has posted 1327 to the page by the time it returns.
        SmartPtr<Transports::CCallbackParams> params = new Transports::CCallbackParams(
            new Base::ByteArray(static_cast<uint64_t>(0)), new Base::ByteArray(static_cast<uint64_t>(0)));
        m_serverChannel->SendRPC(u"UI_RemoteCancel", *params, 60000);
        const Os::HWND window = CUiState::get_Instance()->CurrentPageWindow.load();
        Pump([&] { return Os::PendingMessageCount(window) == 0; });
        // The page has handled the cancel message by now, so a dialog still visible shows that the
        // message did not close the open question.
        dispatchedWhileOpen = d.isVisible();
        Choose(d, IDC_CHOICE_NOTHING, false);
    };
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return On(d, u"Finished"); });
        d.Wizard.Finish();
    });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dispatchedWhileOpen);
    EXPECT_EQ(dialogs[0].name, u"x");
    EXPECT_EQ(dialogs[0].localSize, u"It is a Folder");
    EXPECT_EQ(dialogs[0].localModified, u"--");
    // "a file named x" is 14 bytes. The folder on this side has neither a size nor a date to show.
    EXPECT_EQ(dialogs[0].remoteSize, S(Platform::CUtil::FormatByteSize(14)));
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 1);
    EXPECT_TRUE(fs::is_directory(Left("Data/x")));
    EXPECT_EQ(Read(Right("Data/x")), "a file named x");
}

TEST_F(SyncPagesTest, CancellingTheConflictDialogEndsTheRunHereAndThere) {
    Write(Left("Data/a.txt"), "left a");
    Write(Right("Data/a.txt"), "right a!");
    AddPair(u"C:\\Data", u"C:\\Data");
    onDialog = [&](CConflictDialog& d) {
        // Taken in this order: the first IDCANCEL gets No and leaves the dialog open, the second
        // gets Yes. Both questions then appear in boxes with the same text.
        answers = {Win32::IDNO, Win32::IDYES};
        d.SendCommand(Win32::IDCANCEL);  // No: the dialog stays
        EXPECT_TRUE(d.isVisible());
        d.SendCommand(Win32::IDCANCEL);  // Yes
    };
    // The script starts the run and does not call Finish: cancelling from the conflict dialog has
    // to end the main dialog by itself.
    const int result = RunDialog([&](COrvelleDlg& d) { d.Wizard.GoToPage(u"Sync Progress"); });
    EXPECT_EQ(result, Win32::IDOK);
    ASSERT_EQ(dialogs.size(), 1u);
    const std::u16string question = S(Platform::CUtil::LoadStr(IDS_CONFIRM_SYNC_CANCEL));
    EXPECT_EQ(boxes, (std::vector<std::u16string>{question, question}));
    EXPECT_FALSE(engine->SynchronizeTask->IsRunning());
    // The notice to the other computer goes over the link and may arrive after the dialog has
    // returned.
    EXPECT_TRUE(hvtest::WaitUntil([&] { return calls.Count("UI_RemoteCancel") == 1; }, 120000));
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 0);
    EXPECT_EQ(Read(Left("Data/a.txt")), "left a");
    EXPECT_EQ(Read(Right("Data/a.txt")), "right a!");
}

// Yes while the run goes on: the run stops before its question, and the
// finished page says that it was cancelled; its Next leads to Tools.
TEST_F(SyncPagesTest, CancelWhileTheRunIsAboutToAskEndsAsCancelledWithoutADialog) {
    Write(Left("Data/a.txt"), "left a");
    Write(Right("Data/a.txt"), "right a!");
    AddPair(u"C:\\Data", u"C:\\Data");
    served->HoldAt([](const char16_t* op, const char16_t*) { return std::u16string(op) == u"GetFiles"; });
    std::thread opener;
    bool onFinished = false, idleBeforeNext = true;
    std::u16string title, message;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return served->Held(); });
        // The run goes on exactly when the cancel is given.
        SmartPtr<Platform::CAsyncTask> task = engine->SynchronizeTask.Get();
        // A thread of its own, because the main thread is inside SendCommand when the gate has to
        // open. It waits for the task's cancel event, so the held call goes on only after Yes has
        // taken effect. Its copy of the smart pointer keeps the task alive meanwhile.
        opener = std::thread([this, task] {
            Os::WaitForSingle(task->GetCancelEvent(), 120000);
            served->Open();
        });
        answers = {Win32::IDYES};
        Page(d, u"Sync Progress")->SendCommand(IDC_CANCEL_RUN);
        // Read straight after the command, with no pumping between: the cancel must have brought
        // the finished page up by the time the command returns.
        onFinished = On(d, u"Finished");
        if (!onFinished) {
            d.Wizard.Finish();
            return;
        }
        Settle(Page(d, u"Finished"));
        title = Text(Page(d, u"Finished"), IDC_TITLE);
        message = Text(Page(d, u"Finished"), IDC_FINISHED_MESSAGE);
        // Staying on the finished page does not count as idle. The other computer is told so only
        // when Next leads on to Tools.
        idleBeforeNext = calls.IdleSent();
        Page(d, u"Finished")->SendCommand(IDC_NEXT);
        Pump([&] { return On(d, u"Tools") && calls.IdleSent(); });
        d.Wizard.Finish();
    });
    opener.join();
    EXPECT_TRUE(onFinished);
    EXPECT_EQ(title, u"Finished");
    EXPECT_EQ(message, S(Platform::CUtil::GetErrorMessage(Win32::ERROR_CANCELLED)));
    EXPECT_FALSE(idleBeforeNext);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(boxes, std::vector<std::u16string>{S(Platform::CUtil::LoadStr(IDS_CONFIRM_SYNC_CANCEL))});
    EXPECT_FALSE(engine->SynchronizeTask->IsRunning());
    EXPECT_EQ(engine->SynchronizeTask->Result, OrvelleLib::SyncResultCanceled);
    EXPECT_EQ(Read(Left("Data/a.txt")), "left a");
    EXPECT_EQ(Read(Right("Data/a.txt")), "right a!");
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 1);
}

// The question of Cancel belongs to the run it would stop: when the run ends
// while the question is open, the question closes by itself; an answer that
// comes only after the run has ended does nothing but close it. Either way
// the page shows the run's own end, and the run was not cancelled.
TEST_F(SyncPagesTest, TheCancelQuestionEndsWithTheRunAndALateYesOnlyClosesIt) {
    struct Case {
        const char* name;
        bool yesAfterTheEnd;  // else the question is left open
    };
    const Case cases[] = {{"left open while the run ends", false}, {"Yes once the run has ended", true}};
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    RunDialog([&](COrvelleDlg& d) {
        int round = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new name in each round gives the second run something to copy; with the first file
            // alone the two sides would already be equal.
            const std::string name = "Data/run" + std::to_string(++round) + ".bin";
            fotest::WriteRandomFile(Left(name), 70000, static_cast<uint32_t>(round));
            served->HoldAt([](const char16_t* op, const char16_t*) { return std::u16string(op) == u"GetFiles"; });
            d.Wizard.GoToPage(u"Sync Progress");
            Pump([&] { return served->Held(); });
            SmartPtr<Platform::CAsyncTask> task = engine->SynchronizeTask.Get();
            int asked = 0;
            bool openOnFinished = false;
            // Takes the place of the fixture's hook for this round. The lambda refers to locals of
            // the loop body, so the earlier hook must be put back before the round ends.
            UILib::CMessageBox::TestHook previous =
                UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox& box) -> std::optional<int> {
                    ++asked;
                    served->Open();
                    if (c.yesAfterTheEnd) {
                        // The run's thread has ended; the page has not yet heard of its end.
                        int ignored = 0;
                        // Blocks the main thread until the task is over. The page's messages are
                        // handled on this same thread, so it cannot learn of the end before Yes is
                        // returned.
                        task->Wait(&ignored);
                        return Win32::IDYES;
                    }
                    // Left open; should the page move on under it, it is
                    // noted and closed here.
                    QPointer<UILib::CMessageBox> open(&box);
                    auto* watch = new QTimer(&box);
                    QObject::connect(watch, &QTimer::timeout, &box, [&, open] {
                        if (!open || !open->isVisible() || !On(d, u"Finished")) return;
                        openOnFinished = true;
                        open->EndDialog(Win32::IDNO);
                    });
                    watch->start(1);
                    // No value means that the hook gives no answer, and the box stays open with an
                    // event loop that lets the run's end reach the page.
                    return std::nullopt;
                });
            Page(d, u"Sync Progress")->SendCommand(IDC_CANCEL_RUN);
            UILib::CMessageBox::SetTestHook(previous);
            // Tools is where a cancelled run would lead. Waiting for it as well lets a wrong
            // outcome fail below at once instead of running into the time limit.
            Pump([&] { return (On(d, u"Finished") || On(d, u"Tools")) && !task->IsRunning(); });
            EXPECT_EQ(asked, 1);
            EXPECT_FALSE(openOnFinished) << "the question outlived the run";
            if (!On(d, u"Finished")) {
                ADD_FAILURE() << "the page left the run for Tools";
                // The later steps need the finished page, and so would the next round.
                break;
            }
            Settle(Page(d, u"Finished"));
            EXPECT_EQ(Text(Page(d, u"Finished"), IDC_TITLE), u"Finished");
            EXPECT_EQ(Text(Page(d, u"Finished"), IDC_FINISHED_MESSAGE), u"All files were successfully synchronized.");
            EXPECT_FALSE(task->IsCanceled());
            EXPECT_EQ(engine->SynchronizeTask->Result, OrvelleLib::SyncResultCompleted);
            EXPECT_TRUE(fotest::SameBytes(Left(name), Right(name)));
            Page(d, u"Finished")->SendCommand(IDC_NEXT);
            Pump([&] { return On(d, u"Tools"); });
        }
        d.Wizard.Finish();
    });
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Finished"), 2);
}

TEST_F(SyncPagesTest, CancelAnsweredNoLeavesTheRunGoing) {
    fotest::WriteRandomFile(Left("Data/a.bin"), 4096, 3);
    fs::create_directories(Right("Data"));
    AddPair(u"C:\\Data", u"C:\\Data");
    served->HoldAt([](const char16_t* op, const char16_t*) { return std::u16string(op) == u"GetFiles"; });
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Progress");
        Pump([&] { return served->Held(); });
        answers = {Win32::IDNO};
        Page(d, u"Sync Progress")->SendCommand(IDC_CANCEL_RUN);
        EXPECT_TRUE(On(d, u"Sync Progress"));
        // Certain at this point, since the run is held at the gate: it can have neither finished
        // nor been stopped by the question.
        EXPECT_TRUE(engine->SynchronizeTask->IsRunning());
        served->Open();
        Pump([&] { return On(d, u"Finished"); });
        d.Wizard.Finish();
    });
    EXPECT_TRUE(fotest::SameBytes(Left("Data/a.bin"), Right("Data/a.bin")));
}

TEST_F(SyncPagesTest, OldAndNewSetTheDirectionAndTheScanLeadsToTheSelection) {
    SmartPtr<OrvelleLib::CMigrationEngine> migration = ui->get_MigrationEngine();
    ASSERT_TRUE(migration);
    std::vector<int> directions;
    RunDialog([&](COrvelleDlg& d) {
        // Each button sets its direction and opens the scan page within the command; the selection
        // comes later, when the scan has ended. The old computer gives 1 and the new one 2.
        for (int id : {IDC_OLD_COMPUTER, IDC_NEW_COMPUTER}) {
            d.Wizard.GoToPage(u"Migration Old New");
            Page(d, u"Migration Old New")->SendCommand(id);
            directions.push_back(migration->Direction);
            EXPECT_TRUE(On(d, u"Migration Scan"));
            Pump([&] { return On(d, u"Migration Selection"); });
        }
        d.Wizard.GoToPage(u"Migration Old New");
        Page(d, u"Migration Old New")->SendCommand(IDC_BACK);
        EXPECT_TRUE(On(d, u"Tools"));
        Pump([&] { return calls.IdleSent(); });
        d.Wizard.Finish();
    });
    EXPECT_EQ(directions, (std::vector<int>{1, 2}));
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Migration Selection"), 2);
}

TEST_F(SyncPagesTest, ClosingDuringAHeldScanEndsTheScanBeforeTheRunEnds) {
    SmartPtr<OrvelleLib::CMigrationEngine> migration = ui->get_MigrationEngine();
    ASSERT_TRUE(migration);
    // Any held kind of call will do, whichever the scan makes first on the other computer.
    served->HoldAt([](const char16_t*, const char16_t*) { return true; });
    std::thread opener;
    bool scanRunningAfterClose = true;
    const int result = RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Old New");
        Page(d, u"Migration Old New")->SendCommand(IDC_NEW_COMPUTER);
        Pump([&] { return served->Held(); });
        SmartPtr<Platform::CAsyncTask> scan = migration->ScanTask.Get();
        opener = std::thread([this, scan] {
            Os::WaitForSingle(scan->GetCancelEvent(), 120000);
            served->Open();
        });
        d.close();
        // Read directly after close() returns, so closing has to wait until the scan has really
        // stopped and not merely ask it to.
        scanRunningAfterClose = scan->IsRunning() != 0;
    });
    opener.join();
    EXPECT_EQ(result, Win32::IDOK);
    EXPECT_FALSE(scanRunningAfterClose);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), u"Migration Selection"), 0);
    EXPECT_TRUE(hvtest::WaitUntil([&] { return calls.Count("UI_RemoteCancel") == 1; }, 120000));
}

TEST_F(SyncPagesTest, FinishedPageTextsFollowTheResultAndAMissingReport) {
    struct Case {
        int result;
        std::u16string title, message;
        bool warning;
    };
    auto branded = [](Win32::UINT id) { return S(UILib::CApplicationBranding::get_Instance()->LoadString(id)); };
    // Five results set by hand, without a run. 9 and 4 share the success text, 7 reads as
    // cancelled, and of the five only 10 shows the warning image.
    const std::vector<Case> cases = {
        {10, branded(IDS_SYNC_ERRORS_TITLE), branded(IDS_SYNC_ERRORS_TEXT), true},
        {0, branded(IDS_SYNC_FAILED_TITLE), branded(IDS_SYNC_FAILED_TEXT), false},
        {7, u"Finished", S(Platform::CUtil::GetErrorMessage(Win32::ERROR_CANCELLED)), false},
        {9, u"Finished", u"All files were successfully synchronized.", false},
        {4, u"Finished", u"All files were successfully synchronized.", false},
    };
    // Without a report there are no counts and no log to offer: both lines end in a bare 0 and the
    // View Log button is hidden.
    engine->SynchronizeTask->Report = nullptr;
    RunDialog([&](COrvelleDlg& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.result);
            engine->SynchronizeTask->Result = static_cast<OrvelleLib::SyncResult>(c.result);
            // The detour makes the finished page become current anew, so that it reads the result
            // just set. Asking for the page that is already current would change nothing.
            d.Wizard.GoToPage(u"Tools");
            d.Wizard.GoToPage(u"Finished");
            Arrive(d, u"Finished");
            UILib::CWizardPage* page = Page(d, u"Finished");
            EXPECT_EQ(Text(page, IDC_TITLE), c.title);
            EXPECT_EQ(Text(page, IDC_FINISHED_MESSAGE), c.message);
            EXPECT_EQ(page->GetDlgItem(IDC_WARNING_IMAGE)->isVisible(), c.warning);
            EXPECT_EQ(Text(page, IDC_SENT_LINE), u"Files Sent:\t 0");
            EXPECT_EQ(Text(page, IDC_RECEIVED_LINE), u"Files Received:\t 0");
            EXPECT_FALSE(page->GetDlgItem(IDC_VIEW_LOG)->isVisible());
            EXPECT_EQ(Q(qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_NEXT))->text()), u"Next");
        }
        d.Wizard.Finish();
    });
    EXPECT_TRUE(boxes.empty());
}

// A migration of one added folder from this computer to the other: only that
// task is ticked.
class MigrationPagesTest : public SyncPagesTest {
protected:
    // The order is needed: detection fills the task list, all that it found is unticked, and only
    // then is the folder's own task added as ticked. Detecting later could bring in ticked tasks
    // that change the counts.
    SmartPtr<OrvelleLib::CMigrationEngine> PrepareProjects() {
        for (int i = 0; i < 3; ++i) fotest::WriteRandomFile(Left("Projects/p" + std::to_string(i)), 1000 + i, 40 + i);
        SmartPtr<OrvelleLib::CMigrationEngine> migration = ui->get_MigrationEngine();
        // The same value that the old computer button sets: this computer is the source.
        migration->Direction = 1;
        migration->DetectTasks();
        if (migration->Tasks)
            for (int i = 0; i < migration->Tasks->get_Count(); ++i) migration->Tasks->get_Item(i)->set_State(0);
        SmartPtr<OrvelleLib::CMigrationTask> task =
            OrvelleLib::CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"C:\\Projects", u"C:\\Projects");
        task->set_State(1);
        migration->AddMigrationTask(task);
        return migration;
    }
};

TEST_F(MigrationPagesTest, ARunCopiesTheFolderAndCountsTheCopiedFiles) {
    SmartPtr<OrvelleLib::CMigrationEngine> migration = PrepareProjects();
    std::u16string title, copied;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Progress");
        Arrive(d, u"Migration Finished");
        title = Text(Page(d, u"Migration Finished"), IDC_TITLE);
        copied = Text(Page(d, u"Migration Finished"), IDC_SENT_LINE);
        Page(d, u"Migration Finished")->SendCommand(IDC_NEXT);
        Pump([&] { return On(d, u"Tools") && calls.IdleSent(); });
        d.Wizard.Finish();
    });
    EXPECT_EQ(migration->MigrationTask->Result, OrvelleLib::SyncResultCompleted);
    EXPECT_EQ(title, u"Finished");
    // The files are 1000, 1001 and 1002 bytes long, 3003 together.
    EXPECT_EQ(copied, u"Files Copied:\t 3  (" + S(Platform::CUtil::FormatByteSize(3003)) + u")");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fotest::SameBytes(Left("Projects/p" + std::to_string(i)), Right("Projects/p" + std::to_string(i))));
    // "/Transfer.log" has 13 characters, so finding it at size - 13 means that the path ends with
    // it.
    EXPECT_EQ(S(migration->LogFilePath).find(u"/Transfer.log"), S(migration->LogFilePath).size() - 13);
}

// Yes while the migration runs: it stops, and its finished page says that
// it was cancelled.
TEST_F(MigrationPagesTest, CancelYesWhileItRunsEndsAsCancelled) {
    SmartPtr<OrvelleLib::CMigrationEngine> migration = PrepareProjects();
    served->HoldAt([](const char16_t*, const char16_t*) { return true; });
    std::thread opener;
    bool onFinished = false;
    std::u16string title, message;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Progress");
        Pump([&] { return served->Held(); });
        SmartPtr<Platform::CAsyncTask> task = migration->MigrationTask.Get();
        // As in the sync test: the held call is released from a second thread once the cancel
        // event is set, because the main thread is busy with the command.
        opener = std::thread([this, task] {
            Os::WaitForSingle(task->GetCancelEvent(), 120000);
            served->Open();
        });
        answers = {Win32::IDYES};
        Page(d, u"Migration Progress")->SendCommand(IDC_CANCEL_RUN);
        onFinished = On(d, u"Migration Finished");
        if (onFinished) {
            Settle(Page(d, u"Migration Finished"));
            title = Text(Page(d, u"Migration Finished"), IDC_TITLE);
            message = Text(Page(d, u"Migration Finished"), IDC_FINISHED_MESSAGE);
        }
        // Called on both outcomes, so a cancel that failed to reach the finished page is reported
        // by the checks below and does not leave the dialog open.
        d.Wizard.Finish();
    });
    opener.join();
    EXPECT_EQ(boxes, std::vector<std::u16string>{S(Platform::CUtil::LoadStr(IDS_CONFIRM_MIGRATION_CANCEL))});
    EXPECT_TRUE(onFinished);
    EXPECT_EQ(title, u"Finished");
    EXPECT_EQ(message, S(Platform::CUtil::GetErrorMessage(Win32::ERROR_CANCELLED)));
    EXPECT_FALSE(migration->MigrationTask->IsRunning());
    EXPECT_EQ(migration->MigrationTask->Result, OrvelleLib::SyncResultCanceled);
}

TEST_F(MigrationPagesTest, ALostLinkShowsItsTextsAndExitWithoutARestart) {
    PrepareProjects();
    served->HoldAt([](const char16_t*, const char16_t*) { return true; });
    std::u16string title, message, next;
    bool stillRunning = false;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Progress");
        Pump([&] { return served->Held(); });
        m_client->Stop();
        served->Open();
        m_serverChannel->Stop();
        Arrive(d, u"Migration Finished");
        UILib::CWizardPage* finished = Page(d, u"Migration Finished");
        title = Text(finished, IDC_TITLE);
        message = Text(finished, IDC_FINISHED_MESSAGE);
        if (auto* b = qobject_cast<QAbstractButton*>(finished->GetDlgItem(IDC_NEXT))) next = Q(b->text());
        // After a lost sync link the restart ends the dialog by itself. Here the dialog must still
        // be running, so the script has to finish it.
        stillRunning = d.IsInModalLoop();
        d.Wizard.Finish();
    });
    EXPECT_EQ(title, u"Connection Lost");
    EXPECT_EQ(message, S(Platform::CUtil::LoadStr(IDS_MIGRATION_LOST_TEXT)));
    EXPECT_EQ(next, u"Exit");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], S(UILib::CApplicationBranding::get_Instance()->ReplaceProductName(
                            Platform::CUtil::LoadStr(IDS_MIGRATION_LOST_EXIT))));
    EXPECT_TRUE(stillRunning);
    // Checked after the dialog has ended, so that a restart made while it closed would be seen as
    // well.
    EXPECT_TRUE(hvtest::ReadAppStubRecords(restarts->Records()).empty());
}

}  // namespace
