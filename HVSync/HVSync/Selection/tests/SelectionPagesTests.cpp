// The sync and migration selection pages and the folder pickers, in the real
// main dialog (offscreen) on the real core and engines: this computer's core
// linked over loopback TCP to a serving sync engine of the other computer.
// Message boxes are answered by the kit's test hook; a picker or options
// dialog is driven by a script started when it shows.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "ExplorerTestSupport.h"
#include "FileOperationTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/Selection/DriveMappingPropertiesPage.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Selection/FolderMappingPropertiesPage.h"
#include "HVSync/Selection/MappingResources.h"
#include "HVSync/Selection/MigrationSelectionPage.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Selection/SelectFolderDialog.h"
#include "HVSync/Selection/SelectFoldersDialog.h"
#include "HVSync/Selection/SelectMigrationFoldersDialog.h"
#include "HVSync/Selection/SelectionPage.h"
#include "HVSync/Selection/SyncOptionsDlg.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/SyncSettingsStore.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/Migration/DriveMigrationTask.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/Platform.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"
#include "PairChannel.h"
#include "ScopedEnv.h"
#include "Watchdog.h"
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
// The expected box texts are loaded by resource id, not written out, so a reworded resource does
// not break the comparisons with `boxes`. The u16string result compares directly with the entries
// there.
std::u16string Str(Win32::UINT id) { return S(Platform::CUtil::LoadStr(id)); }

// The served file system of the other computer, refusing folder creation
// with "access denied" when asked to.
class RefusingFs : public OrvelleLib::CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    // Off at the start, so listings and creations behave as on a plain local file system. The flag
    // concerns the other computer only: a folder created in the left tree goes through
    // engine->LocalSystem and never reaches this object.
    std::atomic<bool> refuse{false};
    // A refusal touches nothing on the disk. It returns 0, as a failed call does, and notes in
    // m_refused that the next GetLastError has to explain it.
    int CreateFolder(const char16_t* path) override {
        if (!refuse) return CLocalFileSystem::CreateFolder(path);
        m_refused = true;
        return 0;
    }
    // The exchange takes the note and clears it in one step, so 5 ("access denied") is reported
    // once per refusal and later calls get the base class's own code again. With refuse set,
    // CreateFolder gives 0, the first GetLastError gives 5, and the second gives whatever
    // CLocalFileSystem holds.
    Win32::DWORD GetLastError() override { return m_refused.exchange(false) ? 5 : CLocalFileSystem::GetLastError(); }

private:
    // True between a refused CreateFolder and the GetLastError that reports it. It is one flag and
    // not a count: two refusals in a row are explained by a single 5.
    std::atomic<bool> m_refused{false};
};

// The Show of each dialog of the kind runs the next script queued for it.
class ShowWatcher : public QObject {
public:
    // First in, first out: one script is used up per newly shown dialog, so scripts are queued in
    // the order in which the dialogs will open. A script left over at the end means that its
    // dialog never came, which some tests check with scripts.empty().
    std::deque<std::function<void(UILib::CDialog&)>> scripts;
    // Installed on the application, this sees the events of its objects before they do. Each path
    // returns false, so no event is swallowed and the dialogs behave as they would without the
    // watcher.
    bool eventFilter(QObject* o, QEvent* e) override {
        // A dialog on the stack may come back at the same address.
        if (e->type() == QEvent::Hide || e->type() == QEvent::Destroy) m_seen.erase(o);
        if (e->type() != QEvent::Show) return false;
        // Most objects passing through here are not dialogs, and the cast gives null for them.
        // Message boxes are left out because the box hook answers them, and the main dialog
        // because RunDialog starts its script itself.
        auto* dialog = dynamic_cast<UILib::CDialog*>(o);
        // Tab pages show inside their dialog: only the dialog runs a script.
        if (!dialog || m_seen.count(dialog) || dynamic_cast<COrvelleDlg*>(o) || dynamic_cast<UILib::CMessageBox*>(o) ||
            dynamic_cast<UILib::CPage*>(o))
            return false;
        // The dialog is marked before the queue is looked at. One that shows while the queue is
        // empty therefore stays without a script, and a script queued later goes to the next
        // dialog opened. Tests rely on this when they drive a picker with a timer of their own and
        // queue scripts only for the dialogs it opens.
        m_seen.insert(dialog);
        if (scripts.empty()) return false;
        // The script leaves the queue before it runs, since it may open a further dialog itself,
        // and that one must find its own script at the front.
        auto script = std::move(scripts.front());
        scripts.pop_front();
        // The zero timer puts the script off until the Show event has been handled and the
        // dialog's loop is running. With the dialog as the timer's context, the call is dropped if
        // the dialog is destroyed first, so the captured pointer is not used after its end.
        QTimer::singleShot(0, dialog, [dialog, script] { script(*dialog); });
        return false;
    }

private:
    // Dialogs now showing that have already had their turn. A second Show without a Hide in
    // between does not use up another script; the pointers serve as keys only and are erased on
    // Hide or Destroy.
    std::set<QObject*> m_seen;
};

// Fixture for the tests that need the linked pair of computers. Most tests call RunDialog with a
// script that goes to a page, queue scripts for the dialogs the page will open, and send the page
// its commands. `answers` holds the buttons to press in coming message boxes and `boxes` the texts
// of those shown.
class SelectionPagesTest : public syncpeertest::SyncPeerTest {
protected:
    void SetUp() override {
        computer = std::make_unique<coretest::PrivateComputer>();
        // The profile folder is made before the ordinary user is taken on and before the link is
        // up, so both find a home folder with Documents in it.
        fs::create_directories(Left("home/hvuser/Documents"));
        UseOrdinaryUser();
        // The serving peer uses this object, and the fixture keeps its own reference so that a
        // test can switch `refuse` on in the middle of a run.
        served = new RefusingFs(m_rightMap);
        LinkServingPeer(served, [this](Transports::CTcpChannel& channel) {
            // Stands in for the other computer's user interface. The pages report to it whether a
            // transfer is in progress, and the handler keeps only the fact that an idle report
            // came.
            channel.RegisterRPC(u"UI_TransferInProgress",
                                new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                                    int32_t idle = 0;
                                    // Input that is missing or shorter than four bytes leaves idle
                                    // at 0, so such a call is answered but does not count as an
                                    // idle report.
                                    if (p.m_Input && p.m_Input->get_Length() >= 4)
                                        std::memcpy(&idle, p.m_Input->get_Data(), 4);
                                    if (idle == 1) idleSent = true;
                                    // The reply is a four-byte 1, copied into the byte array, so
                                    // the local variable may end with the handler.
                                    const int32_t one = 1;
                                    p.m_Output = new Base::ByteArray(reinterpret_cast<const uint8_t*>(&one), 4);
                                }));
        });
        // A fatal assertion inside LinkServingPeer returns from that helper only. Without this
        // check SetUp would go on with a link that may not exist; GoogleTest then skips the test
        // body but still calls TearDown.
        if (HasFatalFailure()) return;
        AnswerBoxes();
        qApp->installEventFilter(&watcher);
    }
    void TearDown() override {
        // The filter goes first, so a dialog showing while the boxes are restored and the link is
        // taken down cannot start a script left in the queue.
        qApp->removeEventFilter(&watcher);
        RestoreBoxes();
        Unlink();
    }

    // Runs the main dialog modally with `script` inside its loop. The timer is set before DoModal
    // because DoModal blocks, and the capture by reference holds because this function does not
    // return until the dialog has ended. The script has to end the dialog itself, which the tests
    // do with Wizard.Finish().
    int RunDialog(const std::function<void(COrvelleDlg&)>& script) {
        COrvelleDlg dialog;
        QTimer::singleShot(0, &dialog, [&] { script(dialog); });
        return dialog.DoModal();
    }
    // Finds a wizard page by its name and casts it to the wanted type. The result is null both for
    // an unknown name and for a page of another type, so a test that goes on to use the page
    // asserts on it first or relies on it being there.
    template <class T>
    static T* Page(COrvelleDlg& d, const char16_t* name) {
        for (int i = 0; i < d.Wizard.get_PageCount(); ++i)
            if (S(d.Wizard.get_Page(i)->GetPageName()) == name) return dynamic_cast<T*>(d.Wizard.get_Page(i));
        return nullptr;
    }
    static bool On(COrvelleDlg& d, const char16_t* name) { return d.Wizard.IsCurrentPage(String(name)) != 0; }
    // The next picker: both sides chosen by path (empty: nothing), then OK;
    // a picker still open after OK is cancelled.
    void PickNext(std::u16string left, std::u16string right, bool showProtected = false) {
        // Everything is captured by value because the script runs only when the picker shows, long
        // after PickNext has returned. Call this before the command that opens the picker: that
        // command blocks until the picker has closed.
        watcher.scripts.push_back([this, left, right, showProtected](UILib::CDialog& d) {
            // The cast to a reference throws std::bad_cast if another kind of dialog took the
            // script. The migration picker derives from this class, so the same script serves
            // both.
            auto& picker = dynamic_cast<CSelectFoldersDialog&>(d);
            if (showProtected) {
                // The Yes goes to the front so that the question asked by Show Protected takes it,
                // and answers a test has queued for later boxes keep their order. The question's
                // own text is then cleared from `boxes`, leaving only what OK brings up.
                answers.push_front(Win32::IDYES);
                qobject_cast<QAbstractButton*>(picker.GetDlgItem(IDC_SHOW_PROTECTED))->click();
                boxes.clear();
            }
            if (!left.empty()) {
                // ExpandToPath also selects the folder, but the levels on the way are listed in
                // the background. OK must wait for those listings, or it could judge a selection
                // that is not there yet.
                picker.LeftTree.ExpandToPath(String(std::u16string_view(left)), 0);
                picker.LeftTree.WaitForListings();
            }
            if (!right.empty()) {
                picker.RightTree.ExpandToPath(String(std::u16string_view(right)), 0);
                picker.RightTree.WaitForListings();
            }
            // An accepted OK hides the picker. A refused one leaves it visible behind its message
            // box, and without the Cancel the modal loop would go on for good. A refusal therefore
            // reaches the caller as IDCANCEL plus one text in `boxes`.
            picker.SendCommand(Win32::IDOK);
            if (picker.isVisible()) picker.SendCommand(Win32::IDCANCEL);
        });
    }
    // Reads the texts of the top level only; children are not visited. The order is that of the
    // model, so back() is the item added last.
    std::vector<std::u16string> TopItems(UILib::CUiNodeTreeCtrl& tree) {
        std::vector<std::u16string> out;
        for (int i = 0; i < tree.model()->rowCount(); ++i) out.push_back(Q(tree.GetItemText(tree.model()->index(i, 0))));
        return out;
    }
    // Settings are kept in one registry key per peer below the store's own key. OpenKey gives null
    // when there is none, which the tests take as "nothing saved for this peer".
    bool PeerKeyExists(const String& peerName) {
        SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(
            (S(HVSyncLib::CSyncSettingsStore::KeyName) + u"\\" + S(peerName)).c_str());
        return key != nullptr;
    }

    // The platform's standard icons, which the folder trees need.
    explorertest::PlatformScope platform;
    // Null until SetUp. Shared with the serving peer, so it must not be replaced once the link is
    // up.
    SmartPtr<RefusingFs> served;
    // Set by the RPC handler and polled by the test while it pumps events. It is never set back;
    // each test has a fixture of its own and starts with false.
    std::atomic<bool> idleSent{false};
    ShowWatcher watcher;
};

// ---- Sync selection ------------------------------------------------------------------

TEST_F(SelectionPagesTest, StartWithNothingTickedAsks107AndSavesNothing) {
    const String peerName = HVSyncLib::CSyncSettingsStore::GetRemoteComputerName();
    // With an empty peer name PeerKeyExists would look for a key that is not a peer's, and the
    // check at the end that nothing was saved would prove nothing.
    ASSERT_FALSE(peerName.IsNull() || peerName.get_Length() == 0);
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Selection");
        auto* page = Page<CSelectionPage>(d, u"Sync Selection");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Tree->windowTitle(), QStringLiteral("Selection"));
        // Six items are offered before anything is added. Other tests count from here: one added
        // folder makes seven.
        EXPECT_EQ(TopItems(*page->Tree).size(), 6u);
        // State 1 is unticked and 3 is ticked. Setting it on the root clears the whole tree,
        // whatever was ticked by default.
        page->Tree->GetRootNode()->SetCheckState(1);
        page->SendCommand(IDC_NEXT);
        EXPECT_TRUE(On(d, u"Sync Selection"));
        d.Wizard.Finish();
    });
    // Comparing the whole list proves that the question came exactly once and that no other box
    // followed it.
    EXPECT_EQ(boxes, (std::vector<std::u16string>{Str(IDS_SELECT_AN_ITEM)}));
    EXPECT_FALSE(PeerKeyExists(peerName));
}

// Adding a folder has to show in two places: the tree gets an item that is selected and ticked,
// and the engine's list gets the sync item behind it. Both are checked, since an item in the tree
// alone would sync nothing.
TEST_F(SelectionPagesTest, AddFolderAppendsTheNamedPairSelectedAndTicked) {
    fs::create_directories(Left("Data"));
    fs::create_directories(Right("Data"));
    std::u16string selected;
    int checkState = 0;
    std::vector<std::u16string> items;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Selection");
        auto* page = Page<CSelectionPage>(d, u"Sync Selection");
        // The picker's script is queued first, because the command below opens the picker and
        // returns only when it has closed. That is also why the tree can be read straight after
        // it.
        PickNext(u"C:\\Data", u"C:\\Data");
        page->SendCommand(IDC_ADD_FOLDER);
        items = TopItems(*page->Tree);
        selected = Q(page->Tree->GetItemText(page->Tree->currentIndex()));
        // Without a current item the node is null and checkState stays 0, so the check for 3 fails
        // instead of the test crashing.
        if (UIBase::IUiNode* node = page->Tree->GetNode(page->Tree->currentIndex())) checkState = node->GetCheckState();
        d.Wizard.Finish();
    });
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items.back(), u"Folder 'C:\\Data' (to 'C:\\Data')");
    EXPECT_EQ(selected, items.back());
    EXPECT_EQ(checkState, 3);
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CSyncItem>>> list = engine->get_SyncItems();
    // Six items from the start plus the added one. It was appended, so it is found at index 6.
    ASSERT_EQ(list->get_Count(), 7);
    EXPECT_EQ(list->get_Item(6)->get_IsUserAdded(), 1);
    EXPECT_EQ(S(list->get_Item(6)->get_RemoteDir()), u"C:\\Data");
}

// Goes the whole way from the ticked pair to the finished sync. a.txt exists on the left side
// only, so equal bytes on the right at the end can only come from the run.
TEST_F(SelectionPagesTest, StartWithATickedPairSavesItForThePeerAndRunsTheSync) {
    fs::create_directories(Left("Data"));
    fs::create_directories(Right("Data"));
    std::ofstream(Left("Data/a.txt")) << "from this side";
    const String peerName = HVSyncLib::CSyncSettingsStore::GetRemoteComputerName();
    bool storedAtProgress = false;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Selection");
        auto* page = Page<CSelectionPage>(d, u"Sync Selection");
        PickNext(u"C:\\Data", u"C:\\Data");
        page->SendCommand(IDC_ADD_FOLDER);
        page->SendCommand(IDC_NEXT);
        // Read straight after Next and before any pumping, so it shows that the selection was
        // saved when the sync started and not when it finished.
        storedAtProgress = On(d, u"Sync Progress") && PeerKeyExists(peerName);
        // The sync makes its way while events are handled, so the script has to keep the loop
        // turning until the last page comes up.
        Pump([&] { return On(d, u"Finished"); });
        d.Wizard.Finish();
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(storedAtProgress);
    EXPECT_TRUE(fotest::SameBytes(Left("Data/a.txt"), Right("Data/a.txt")));
}

// Choosing the conflict rule with the value 5 brings up a question. No keeps the options dialog
// open with nothing applied, Yes closes it and applies the rule, and Cancel leaves the engine as
// it was.
TEST_F(SelectionPagesTest, OptionsNewestAsksAndCancelKeepsTheEngine) {
    struct Case {
        const char* name;
        // An empty list means that the rule is not touched and OK is not pressed. Otherwise the
        // script picks 5 and presses OK, and this answers the question that follows.
        std::deque<int> answers;  // to 156
        int pressCancel;
        int expectedConflict;
        bool stayedOpenAfterNo;
    };
    const Case cases[] = {{"newest, No then Cancel", {Win32::IDNO}, 1, 1, true},
                          {"newest, Yes", {Win32::IDYES}, 0, 5, false},
                          {"Cancel", {}, 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back for each case, because the Yes case leaves 5 in the engine, while the Cancel
        // case after it expects to find and keep 1.
        engine->ConflictRes = OrvelleLib::ConflictAskResolver;
        engine->SyncDir = OrvelleLib::SyncBothWays;
        answers = c.answers;
        boxes.clear();
        bool stayedOpen = false;
        // A start value that is none of the expected ones, so a script that never ran cannot pass
        // for one that read the combo.
        int shownConflict = -2;
        RunDialog([&](COrvelleDlg& d) {
            d.Wizard.GoToPage(u"Sync Selection");
            watcher.scripts.push_back([&](UILib::CDialog& dlg) {
                auto& options = dynamic_cast<CSyncOptionsDlg&>(dlg);
                shownConflict = options.ConflictCombo.currentData().toInt();
                if (!c.answers.empty()) {
                    options.ConflictCombo.setCurrentIndex(options.ConflictCombo.findData(5));
                    options.SendCommand(Win32::IDOK);
                    // Taken right after OK and before the Cancel below, which would hide the
                    // dialog in either case. In the first case it is true, in the Yes case false.
                    stayedOpen = options.isVisible();
                }
                if (c.pressCancel && options.isVisible()) options.SendCommand(Win32::IDCANCEL);
            });
            Page<CSelectionPage>(d, u"Sync Selection")->SendCommand(IDC_OPTIONS);
            d.Wizard.Finish();
        });
        EXPECT_EQ(shownConflict, 1);
        EXPECT_EQ(stayedOpen, c.stayedOpenAfterNo);
        EXPECT_EQ(static_cast<int>(engine->ConflictRes), c.expectedConflict);
        // The direction was shown in the dialog but not changed, so it must come back as
        // SyncBothWays, whose value is 3, even when OK applied the conflict rule.
        EXPECT_EQ(static_cast<int>(engine->SyncDir), 3);
        // One box for each answer given: one in the first two cases, none when only Cancel is
        // pressed.
        EXPECT_EQ(boxes.size(), c.answers.size());
    }
}

TEST(FolderPickerPictureTest, ThePickersShowPicture236WhateverDialogOpensFirst) {
    // The pickers first: picture 236 is already the one the create-folder
    // dialog shows, and opening that dialog later does not change it.
    HVShare::RegisterPickResources();
    // Loaded with no dialog created yet, so the text can only come from the registration above. It
    // is the reference for the comparison after the create-folder dialog has been constructed.
    const Base::String before = Platform::CUtil::LoadTextResource(HVShare::IDR_PICK_IMAGE, u"RT_SVG", nullptr);
    ASSERT_FALSE(before.IsNull());
    ASSERT_GT(before.get_Length(), 0);
    HVShare::CCreateFolderDialog create;
    EXPECT_EQ(Platform::CUtil::LoadTextResource(HVShare::IDR_CREATE_FOLDER_IMAGE, u"RT_SVG", nullptr), before);
}

// The direction 7 has no item in its combo. The combo must then show no selection, and OK must
// hand back 7 instead of falling to the first item. The conflict value 2 does have an item and
// shows that the ordinary case works beside it.
TEST(SyncOptionsDlgTest, AValueWithoutItemLeavesNoSelectionAndOkKeepsIt) {
    CSyncOptionsDlg dialog;
    dialog.Direction = 7;
    dialog.ConflictRes = 2;
    // Each start value differs from the one expected later (0 against -1, -1 against 2, 0 against
    // the counts), so a script that did not run is noticed.
    int directionIndex = 0, conflictIndex = -1, directionItems = 0, conflictItems = 0;
    QTimer::singleShot(0, &dialog, [&] {
        directionIndex = dialog.DirectionCombo.currentIndex();
        conflictIndex = dialog.ConflictCombo.currentIndex();
        directionItems = dialog.DirectionCombo.count();
        conflictItems = dialog.ConflictCombo.count();
        dialog.SendCommand(Win32::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), Win32::IDOK);
    EXPECT_EQ(directionIndex, -1);
    EXPECT_EQ(conflictIndex, 2);  // "Make Copies", the third item
    EXPECT_EQ(directionItems, 3);
    EXPECT_EQ(conflictItems, 6);
    EXPECT_EQ(dialog.Direction, 7);
    EXPECT_EQ(dialog.ConflictRes, 2);
}

TEST_F(SelectionPagesTest, UseDefaultsNoKeepsYesResetsAndDropsThePeersKeyUntilStart) {
    fs::create_directories(Left("Data"));
    fs::create_directories(Right("Data"));
    const String peerName = HVSyncLib::CSyncSettingsStore::GetRemoteComputerName();
    // storedAfterDefaults starts as true because false is expected: only a real look into the
    // registry can make the check pass.
    bool storedAfterStart = false, storedAfterDefaults = true;
    size_t itemsAfterNo = 0;
    std::vector<std::u16string> itemsAfterYes;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Selection");
        auto* page = Page<CSelectionPage>(d, u"Sync Selection");
        PickNext(u"C:\\Data", u"C:\\Data");
        page->SendCommand(IDC_ADD_FOLDER);
        // Moves the engine away from its default of 1, so that the reset is visible at the end.
        // Otherwise the final check would hold even if Use Defaults left the options alone.
        engine->ConflictRes = OrvelleLib::ConflictKeepBoth;
        HVSyncLib::CSyncSettingsStore::Save();  // as Start does
        // Proves that the key exists before the defaults are applied. Without it, the missing key
        // at the end could mean that it had never been written.
        storedAfterStart = PeerKeyExists(peerName);
        answers = {Win32::IDNO};
        page->SendCommand(IDC_USE_DEFAULTS);
        // After No the six items and the added pair are still there, seven in all. After Yes only
        // the six remain.
        itemsAfterNo = TopItems(*page->Tree).size();
        answers = {Win32::IDYES};
        page->SendCommand(IDC_USE_DEFAULTS);
        itemsAfterYes = TopItems(*page->Tree);
        storedAfterDefaults = PeerKeyExists(peerName);
        d.Wizard.Finish();
    });
    EXPECT_TRUE(storedAfterStart);
    EXPECT_EQ(itemsAfterNo, 7u);
    EXPECT_EQ(itemsAfterYes.size(), 6u);
    EXPECT_EQ(std::count(itemsAfterYes.begin(), itemsAfterYes.end(), u"Folder 'C:\\Data' (to 'C:\\Data')"), 0);
    EXPECT_FALSE(storedAfterDefaults);
    EXPECT_EQ(static_cast<int>(engine->ConflictRes), 1);
    EXPECT_EQ(static_cast<int>(engine->SyncDir), 3);
}

TEST_F(SelectionPagesTest, BackGoesToToolsAndTellsThePeerThisSideIsIdle) {
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Sync Selection");
        Page<CSelectionPage>(d, u"Sync Selection")->SendCommand(IDC_BACK);
        EXPECT_TRUE(On(d, u"Tools"));
        // The report travels over the link, so it may arrive after the page has already changed.
        // The flag is checked once more after the dialog has ended, so the result does not rest on
        // how the waiting ended.
        Pump([&] { return idleSent.load(); });
        d.Wizard.Finish();
    });
    EXPECT_TRUE(idleSent);
}

// ---- Pickers ---------------------------------------------------------------------------

TEST_F(SelectionPagesTest, PickersRefuseByTheirTables) {
    for (const char* d : {"Data", "Long"}) fs::create_directories(Left(d));
    fs::create_directories(Right("Shared"));
    SmartPtr<OrvelleLib::IFileSystem> local = engine->LocalSystem->get_FileSystem();
    // The remote file system goes to the picker inside the wrapper, as the mapping page hands it
    // to its own picker.
    SmartPtr<OrvelleLib::IFileSystem> remote =
        new OrvelleLib::CExceptionlessFileSystem(engine->RemoteSystem->get_FileSystem().Get());
    // One row per rule of the pickers. `expected` is the resource id of the refusal, and 0 means
    // that OK takes the pair. Where both sides are empty, the expected text is the one about the
    // left side, so that side is judged first.
    struct Case {
        const char* name;
        bool migration;
        std::u16string left, right;
        Win32::UINT expected;
        // Set only for the profile folder, which the script reaches after ticking Show Protected.
        bool showProtected = false;
    };
    const Case cases[] = {
        {"both sides empty (sync)", false, u"", u"", IDS_NEED_LOCAL},
        {"both sides empty (migration)", true, u"", u"", IDS_NEED_SOURCE},
        {"the other side's system drive", false, u"C:\\Data", u"C:", IDS_REMOTE_SYSTEM_DISK},
        {"this side's system drive", false, u"C:", u"C:\\Shared", IDS_LOCAL_SYSTEM_DISK},
        {"a drive root as migration destination", true, u"C:\\Data", u"C:", IDS_DESTINATION_IS_ROOT},
        {"a drive root as migration source", true, u"D:", u"C:\\Shared", IDS_SOURCE_IS_DISK},
        {"a user's profile folder", false, u"C:\\home\\hvuser", u"C:\\Shared", IDS_LOCAL_NOT_SAFE, true},
        {"no folder on the other side", false, u"C:\\Data", u"", IDS_NEED_REMOTE},
        {"a valid pair", false, u"C:\\Data", u"C:\\Shared", 0},
        {"a valid migration pair", true, u"C:\\Data", u"C:\\Shared", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // A new picker for each row, so neither a selection nor a path is carried over from the
        // row before. The migration picker is held by its base class, which is all PickNext needs.
        std::unique_ptr<CSelectFoldersDialog> picker(c.migration ? new CSelectMigrationFoldersDialog
                                                                 : new CSelectFoldersDialog);
        picker->LeftFileSystem = local.Get();
        picker->RightFileSystem = remote.Get();
        PickNext(c.left, c.right, c.showProtected);
        const int result = picker->DoModal();
        if (c.expected) {
            // The refusal itself does not end the dialog; IDCANCEL comes from the Cancel that
            // PickNext sends to a picker still open. The empty LeftPath shows that a refused OK
            // handed out nothing.
            EXPECT_EQ(result, Win32::IDCANCEL);
            EXPECT_EQ(boxes, (std::vector<std::u16string>{Str(c.expected)}));
            EXPECT_TRUE(picker->LeftPath.IsNull() || picker->LeftPath.get_Length() == 0);
        } else {
            EXPECT_EQ(result, Win32::IDOK);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(S(picker->LeftPath), c.left);
            EXPECT_EQ(S(picker->RightPath), c.right);
        }
    }
}

TEST_F(SelectionPagesTest, PickerLabelsTreesCreationAndProtectedFolders) {
    // With "C:\Data\" before it the whole path has 128 characters, too long for the label under
    // the tree, which is what forces it to be shortened.
    const std::string longName(120, 'n');
    fs::create_directories(Left("Data/" + longName));
    fs::create_directories(Right("Shared"));
    SmartPtr<OrvelleLib::IFileSystem> local = engine->LocalSystem->get_FileSystem();
    // The other computer lists a folder whose name looks like markup.
    SmartPtr<OrvelleLib::IFileSystem> inner =
        new OrvelleLib::CExceptionlessFileSystem(engine->RemoteSystem->get_FileSystem().Get());
    SmartPtr<explorertest::RecordingFs> remote = new explorertest::RecordingFs(inner);
    // Adds the invented folder to the listing of "C:" alone; other paths pass through unchanged,
    // and so does a null list. The folder is not on the disk, only in the answer. `inner` is
    // captured by value, so the hook holds its own reference.
    remote->subFolders = [inner](const char16_t* path) {
        SmartPtr<explorertest::FileList> list = inner->GetSubFolders(path);
        if (list && String::CompareNoCase(String(path), String(u"C:")) == 0)
            list->Add(explorertest::Info(u"<b>x", 0, 132000000000000000ull, Win32::FILE_ATTRIBUTE_DIRECTORY));
        return list;
    };
    CSelectFoldersDialog picker;
    picker.LeftFileSystem = local.Get();
    picker.RightFileSystem = remote.Get();
    const QString longPath = QStringLiteral("C:\\Data\\") + QString::fromStdString(longName);
    // The script only collects values here, and they are checked after DoModal has returned. The
    // variables start with values other than the expected ones where a missing reading could
    // otherwise go unnoticed, such as RichText against PlainText.
    QString leftShown, leftTip, rightShown, noneText, createdPath, createdLabel;
    Qt::TextFormat rightFormat = Qt::RichText;
    int tipDuration = 0, rootsBefore = 0, rootsAfterNo = -1;
    bool boxAfterNo = true, selectionKeptAfterNo = false, boxAfterYes = false, labelsReset = false;
    int maskRoots = 0;
    std::vector<std::u16string> creationBoxes;
    // Driven by a timer of its own and not by the watcher. The picker shows while the watcher's
    // queue is empty and is marked as seen, so the scripts queued further down go to the
    // create-folder dialogs it opens.
    QTimer::singleShot(0, &picker, [&] {
        auto* left = qobject_cast<QLabel*>(picker.GetDlgItem(IDC_LEFT_PATH));
        auto* right = qobject_cast<QLabel*>(picker.GetDlgItem(IDC_RIGHT_PATH));
        auto* box = qobject_cast<QAbstractButton*>(picker.GetDlgItem(IDC_SHOW_PROTECTED));
        // Read before anything is selected. This text is the reference for the labels after both
        // trees have been refilled.
        noneText = left->text();
        maskRoots = picker.LeftTree.DriveTypeMask;
        // Create Folder without a selection.
        picker.SendCommand(IDC_CREATE_LEFT);
        creationBoxes.push_back(boxes.empty() ? u"" : boxes.back());
        // A long path: elided, whole in the tooltip.
        picker.LeftTree.ExpandToPath(String(longPath.toStdU16String()), 0);
        picker.LeftTree.WaitForListings();
        leftShown = left->text();
        leftTip = left->toolTip();
        tipDuration = left->toolTipDuration();
        // A folder name that looks like markup.
        picker.RightTree.ExpandToPath(u"C:\\<b>x", 0);
        picker.RightTree.WaitForListings();
        rightShown = right->text();
        rightFormat = right->textFormat();
        // Show Protected: No keeps everything.
        rootsBefore = picker.LeftTree.model()->rowCount();
        // The click ticks the box first and the question comes after it, so No has to take the
        // tick away again and leave the roots and the selected folder as they were.
        answers = {Win32::IDNO};
        box->click();
        boxAfterNo = box->isChecked();
        rootsAfterNo = picker.LeftTree.model()->rowCount();
        selectionKeptAfterNo = Q(UILib::ToQString(picker.LeftTree.get_SelectedPath())) == longPath.toStdU16String();
        // Yes: both trees refilled, both labels back to "None Selected".
        answers = {Win32::IDYES};
        box->click();
        boxAfterYes = box->isChecked();
        // Path, label and tooltip have to go together: a label still naming a folder that the
        // refilled tree no longer has selected would show a choice that OK does not see.
        labelsReset = left->text() == noneText && right->text() == noneText && left->toolTip().isEmpty() &&
                      picker.LeftTree.get_SelectedPath().IsNull() && picker.RightTree.get_SelectedPath().IsNull();
        // A created folder is selected.
        picker.LeftTree.ExpandToPath(u"C:\\Data", 0);
        picker.LeftTree.WaitForListings();
        // Queued when the picker is already showing, so it is the create-folder dialog that takes
        // it. Creation on the left goes to the real local file system and leaves a folder on the
        // disk.
        watcher.scripts.push_back([](UILib::CDialog& d) {
            qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_CREATE_FOLDER_NAME))->setText(QStringLiteral("Made"));
            d.SendCommand(Win32::IDOK);
        });
        picker.SendCommand(IDC_CREATE_LEFT);
        // The new folder turns up in the tree through another listing, so the selection can be
        // read only after the wait.
        picker.LeftTree.WaitForListings();
        createdPath = UILib::ToQString(picker.LeftTree.get_SelectedPath());
        createdLabel = left->text();
        // A creation the other computer refuses.
        served->refuse = true;
        picker.RightTree.ExpandToPath(u"C:\\Shared", 0);
        picker.RightTree.WaitForListings();
        watcher.scripts.push_back([](UILib::CDialog& d) {
            qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_CREATE_FOLDER_NAME))->setText(QStringLiteral("No"));
            d.SendCommand(Win32::IDOK);
        });
        picker.SendCommand(IDC_CREATE_RIGHT);
        // back() is the box of the refused creation, the latest one. Earlier questions are still
        // in `boxes`, which this test does not clear.
        creationBoxes.push_back(boxes.empty() ? u"" : boxes.back());
        picker.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(picker.DoModal(), Win32::IDCANCEL);
    EXPECT_EQ(noneText, QStringLiteral("None Selected"));
    EXPECT_EQ(maskRoots, 12);
    EXPECT_NE(leftShown, longPath);
    // The character 0x2026 is the ellipsis. As the text still starts with "C:\", the shortening
    // leaves the drive readable, and the full path is left to the tooltip.
    EXPECT_TRUE(leftShown.contains(QChar(0x2026)));
    EXPECT_TRUE(leftShown.startsWith(QStringLiteral("C:\\")));
    EXPECT_EQ(leftTip, longPath);
    EXPECT_EQ(tipDuration, 30000);
    EXPECT_EQ(rightShown, QStringLiteral("C:\\<b>x"));
    // Left to guess the format, a QLabel may take "<b>x" for rich text and show a bold x. Plain
    // text shows the name exactly as the other computer sent it.
    EXPECT_EQ(rightFormat, Qt::PlainText);
    EXPECT_FALSE(boxAfterNo);
    EXPECT_EQ(rootsAfterNo, rootsBefore);
    EXPECT_TRUE(selectionKeptAfterNo);
    EXPECT_TRUE(boxAfterYes);
    EXPECT_TRUE(labelsReset);
    EXPECT_EQ(createdPath, QStringLiteral("C:\\Data\\Made"));
    EXPECT_EQ(createdLabel, QStringLiteral("C:\\Data\\Made"));
    EXPECT_TRUE(fs::is_directory(Left("Data/Made")));
    EXPECT_FALSE(fs::exists(Right("Shared/No")));
    ASSERT_EQ(creationBoxes.size(), 2u);
    EXPECT_EQ(creationBoxes[0], Str(IDS_SELECT_FOLDER_ABOVE));
    // The last sentence belongs to error 5, which RefusingFs reports once after its refusal, so
    // the code has to survive the way from the other computer through the wrapper to the box.
    EXPECT_EQ(creationBoxes[1], u"There was an error creating the folder:\n\nAccess is denied.");
}

// A click on a folder of a picker's tree names it in the label under the
// tree (a press makes the folder current before it selects it), and OK
// takes it: both trees of the folder-pair picker and the one-folder picker.
TEST_F(SelectionPagesTest, AClickInAPickersTreeNamesTheFolderAndOkTakesIt) {
    fs::create_directories(Left("Data"));
    fs::create_directories(Right("Shared"));
    SmartPtr<OrvelleLib::IFileSystem> local = engine->LocalSystem->get_FileSystem();
    SmartPtr<OrvelleLib::IFileSystem> remote =
        new OrvelleLib::CExceptionlessFileSystem(engine->RemoteSystem->get_FileSystem().Get());
    // Expands C: and clicks `name` under it; the label's text after the click.
    auto click = [](HVShare::CFileSystemTreeCtrl& tree, QWidget* label, const char16_t* path) {
        // Only the drive is expanded here. ExpandToPath would select the folder by itself, and
        // then the click would prove nothing.
        tree.ExpandItem(tree.FindItemByPath(u"C:"));
        tree.WaitForListings();
        const QModelIndex item = tree.FindItemByPath(path);
        // An EXPECT and not an ASSERT, because the lambda returns a value and the ASSERT macros
        // need a function returning void.
        EXPECT_TRUE(item.isValid());
        // visualRect is empty for items that are not laid out and may lie outside the view. The
        // item is scrolled into sight first, and the click goes to the viewport, which is the
        // widget that takes an item view's mouse events.
        tree.scrollTo(item);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualRect(item).center());
        return qobject_cast<QLabel*>(label)->text();
    };
    CSelectFoldersDialog pair;
    pair.LeftFileSystem = local.Get();
    pair.RightFileSystem = remote.Get();
    QString left, right;
    QTimer::singleShot(0, &pair, [&] {
        left = click(pair.LeftTree, pair.GetDlgItem(IDC_LEFT_PATH), u"C:\\Data");
        right = click(pair.RightTree, pair.GetDlgItem(IDC_RIGHT_PATH), u"C:\\Shared");
        pair.SendCommand(Win32::IDOK);
        // Keeps a refused OK from leaving the modal loop running; DoModal then returns IDCANCEL
        // and the check below reports it.
        if (pair.isVisible()) pair.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(pair.DoModal(), Win32::IDOK);
    EXPECT_EQ(left, QStringLiteral("C:\\Data"));
    EXPECT_EQ(right, QStringLiteral("C:\\Shared"));
    CSelectFolderDialog one;
    one.FileSystem = local.Get();
    QString shown;
    QTimer::singleShot(0, &one, [&] {
        shown = click(one.Tree, one.GetDlgItem(IDC_ONE_PATH), u"C:\\Data");
        one.SendCommand(Win32::IDOK);
        if (one.isVisible()) one.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(one.DoModal(), Win32::IDOK);
    EXPECT_EQ(shown, QStringLiteral("C:\\Data"));
    EXPECT_EQ(S(one.Path), u"C:\\Data");
}

TEST_F(SelectionPagesTest, TheOneFolderPickerRefusesByItsTable) {
    fs::create_directories(Left("Data"));
    SmartPtr<OrvelleLib::IFileSystem> local = engine->LocalSystem->get_FileSystem();
    const std::pair<std::u16string, Win32::UINT> cases[] = {
        {u"", IDS_ONE_NEEDED}, {u"C:", IDS_ONE_SYSTEM_DISK}, {u"C:\\home\\hvuser", IDS_ONE_NOT_SAFE}, {u"C:\\Data", 0}};
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(std::string(String(std::u16string_view(path)).ToUtf8String()));
        boxes.clear();
        CSelectFolderDialog picker;
        picker.FileSystem = local.Get();
        // `path` is copied into p because a structured binding cannot be captured by reference in
        // C++17. The rest may be captured by reference, since DoModal runs within this pass of the
        // loop.
        QTimer::singleShot(0, &picker, [&, p = path] {
            // Show Protected is ticked in each row, not just the one that needs it, and its
            // question is cleared from `boxes` so that only the refusal remains to be compared.
            answers = {Win32::IDYES};
            qobject_cast<QAbstractButton*>(picker.GetDlgItem(IDC_SHOW_PROTECTED))->click();
            boxes.clear();
            // With the empty path nothing is selected, which is the case for IDS_ONE_NEEDED.
            if (!p.empty()) {
                picker.Tree.ExpandToPath(String(std::u16string_view(p)), 0);
                picker.Tree.WaitForListings();
            }
            picker.SendCommand(Win32::IDOK);
            if (picker.isVisible()) picker.SendCommand(Win32::IDCANCEL);
        });
        const int result = picker.DoModal();
        EXPECT_EQ(result, expected ? Win32::IDCANCEL : Win32::IDOK);
        // A refusal is checked by its text and an accepted folder by the path handed out: C:\Data
        // gives no box and comes back as it was chosen.
        if (expected) EXPECT_EQ(boxes, (std::vector<std::u16string>{Str(expected)}));
        else EXPECT_EQ(S(picker.Path), path);
    }
}

// ---- Migration selection ---------------------------------------------------------------

TEST_F(SelectionPagesTest, MigrationSelectionStartNeedsATickedLeafAndRefusesKnownFolders) {
    // C:\Projects lies directly under the drive, so the scan finds it and makes a task for it.
    // Work is one level deeper and can still be added by hand, which gives one folder for each of
    // the two refusals below.
    fs::create_directories(Left("Projects/Work"));
    fs::create_directories(Right("Target"));
    std::ofstream(Left("home/hvuser/Documents/a.txt")) << "a";
    SmartPtr<OrvelleLib::CMigrationEngine> migration = ui->get_MigrationEngine();
    ASSERT_TRUE(migration);
    std::vector<std::u16string> ids;
    std::u16string firstSelected;
    bool firstExpanded = false;
    size_t itemsBefore = 0, itemsAfterAdd = 0, itemsAfterRefusals = 0;
    std::vector<std::u16string> boxesOfAdds;
    bool stayed = false, addedShown = false;
    std::vector<std::u16string> startBoxes;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Old New");
        d.Wizard.get_CurrentPage()->SendCommand(IDC_OLD_COMPUTER);  // this computer is the source
        Pump([&] { return On(d, u"Migration Selection"); });
        auto* page = Page<CMigrationSelectionPage>(d, u"Migration Selection");
        ASSERT_NE(page, nullptr);
        // Lets the work that the page queued on becoming active finish before its first selection
        // is read.
        QCoreApplication::processEvents();
        if (page->Tree->currentIndex().isValid()) {
            firstSelected = Q(page->Tree->GetItemText(page->Tree->currentIndex()));
            // An item without children cannot be expanded, so it counts as expanded here.
            firstExpanded = page->Tree->isExpanded(page->Tree->currentIndex()) ||
                            page->Tree->model()->rowCount(page->Tree->currentIndex()) == 0;
        }
        SmartPtr<Base::List<SmartPtr<OrvelleLib::CMigrationTask>>> tasks = migration->get_Tasks();
        for (int i = 0; tasks && i < tasks->get_Count(); ++i) ids.push_back(S(tasks->get_Item(i)->get_ID()));
        itemsBefore = tasks ? tasks->get_Count() : 0;

        // Nothing ticked: 107, the page stays.
        if (UIBase::IUiNode* root = migration->get_TaskTree()) root->SetCheckState(1);
        page->SendCommand(IDC_NEXT);
        stayed = On(d, u"Migration Selection");
        startBoxes = boxes;

        // C:\Projects\Work added; then the same source in other case (an
        // earlier addition spelt in lower case); then a folder the scan found.
        boxes.clear();
        PickNext(u"C:\\Projects\\Work", u"C:\\Target");
        page->SendCommand(IDC_ADD_FOLDER);
        // This count is compared twice: it must be one more than the scan found, and it must be
        // unchanged after both refusals.
        itemsAfterAdd = migration->get_Tasks()->get_Count();
        addedShown = page->Tree->model()->rowCount() > 0;
        boxesOfAdds.push_back(boxes.empty() ? u"" : boxes.back());
        // Swaps the task just added for one with the same source in lower case. One is removed and
        // one added, so the count stays the same, and the next attempt must be recognised by a
        // comparison that ignores case.
        migration->Tasks->RemoveAt(migration->Tasks->get_Count() - 1);
        migration->AddMigrationTask(OrvelleLib::CDataFoldersAgent::GetUserAddedFolderMigrationTask(
            u"c:\\projects\\work", u"c:\\target"));
        PickNext(u"C:\\Projects\\Work", u"C:\\Target");
        page->SendCommand(IDC_ADD_FOLDER);
        boxesOfAdds.push_back(boxes.empty() ? u"" : boxes.back());
        // The scan has this folder as "c:\Projects", so here a task that was found refuses the
        // addition, with a different text than for one added by hand.
        PickNext(u"C:\\Projects", u"C:\\Target");
        page->SendCommand(IDC_ADD_FOLDER);
        boxesOfAdds.push_back(boxes.empty() ? u"" : boxes.back());
        itemsAfterRefusals = migration->get_Tasks()->get_Count();
        d.Wizard.Finish();
    });
    EXPECT_EQ(startBoxes, (std::vector<std::u16string>{Str(IDS_SELECT_AN_ITEM)}));
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(firstSelected.empty());
    EXPECT_TRUE(firstExpanded);
    EXPECT_EQ(itemsAfterAdd, itemsBefore + 1);
    EXPECT_TRUE(addedShown);
    // The refusal as already detected means something only if the scan really found the folder,
    // and found it once.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), u"Folder c:\\Projects"), 1);
    EXPECT_EQ(boxesOfAdds, (std::vector<std::u16string>{u"", Str(IDS_ALREADY_ADDED), Str(IDS_ALREADY_DETECTED)}));
    EXPECT_EQ(itemsAfterRefusals, itemsAfterAdd);
}

// Run as root, no user profile can be offered (root has none and offers no
// other user's): a line under the tree says so and how to get one offered.
// Run as an ordinary user, the user's profile is offered and the line is not
// there.
TEST_F(SelectionPagesTest, MigrationSelectionSaysWhyNoProfileIsOfferedToRoot) {
    std::ofstream(Left("home/hvuser/Documents/a.txt")) << "a";
    SmartPtr<OrvelleLib::CMigrationEngine> migration = ui->get_MigrationEngine();
    ASSERT_TRUE(migration);
    // The text is passed through the same replacement of the product name as on the page, so the
    // comparison holds under any branding. The check after it makes sure that the placeholder was
    // really replaced.
    const std::u16string note =
        S(UILib::CApplicationBranding::get_Instance()->ReplaceProductName(
            u"No user profile can be offered: <appname> runs as root. Start it as yourself to migrate your profile."));
    ASSERT_EQ(note.find(u"<appname>"), std::u16string::npos);
    struct Case {
        const char* name;
        uint32_t uid;
        bool profileOffered;
        bool noteShown;
    } cases[] = {
        {"an ordinary user", 1000, true, false},
        {"root", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The platform started again as that user (its uses ended and taken again).
        Platform::CPlatformSources sources = Platform::CPlatform::GetSources();
        sources.currentUid = c.uid;
        // The platform ends only when its last use is given back, and the fixture's members hold
        // uses too. The count is read before the loop because each Uninitialize lowers it, and the
        // same number is taken again afterwards, so their later releases still balance.
        const int uses = Platform::CPlatform::GetUseCount();
        for (int i = 0; i < uses; ++i) Platform::CPlatform::Uninitialize();
        Platform::CPlatform::SetSources(sources);
        for (int i = 0; i < uses; ++i) ASSERT_EQ(1, Platform::CPlatform::Initialize());
        ASSERT_EQ(Platform::CPlatform::GetInstance()->get_CurrentUid(), c.uid);

        std::vector<std::u16string> ids;
        bool shown = false;
        // Stays as it is if the page has no such label, which then shows as a clear difference and
        // not as an empty text.
        std::u16string text = u"(no such line)";
        RunDialog([&](COrvelleDlg& d) {
            d.Wizard.GoToPage(u"Migration Old New");
            d.Wizard.get_CurrentPage()->SendCommand(IDC_OLD_COMPUTER);  // this computer is the source
            Pump([&] { return On(d, u"Migration Selection"); });
            auto* page = Page<CMigrationSelectionPage>(d, u"Migration Selection");
            ASSERT_NE(page, nullptr);
            // The page can be current before its tree is filled, so the test waits for the first
            // rows as well.
            Pump([&] { return page->Tree->model()->rowCount() > 0; });
            QCoreApplication::processEvents();
            SmartPtr<Base::List<SmartPtr<OrvelleLib::CMigrationTask>>> tasks = migration->get_Tasks();
            for (int i = 0; tasks && i < tasks->get_Count(); ++i) ids.push_back(S(tasks->get_Item(i)->get_ID()));
            if (auto* line = qobject_cast<QLabel*>(page->GetDlgItem(IDC_NO_PROFILE_NOTE))) {
                // Asks whether the label itself is hidden within the page, whatever the state of
                // the windows around it. The label exists with its text in both cases; only its
                // visibility depends on the user.
                shown = line->isVisibleTo(page);
                text = Q(line->text());
            }
            d.Wizard.Finish();
        });
        EXPECT_EQ(std::count(ids.begin(), ids.end(), u"UserProfile hvuser"), c.profileOffered ? 1 : 0);
        EXPECT_EQ(shown, c.noteShown);
        EXPECT_EQ(text, note);
    }
}

TEST_F(SelectionPagesTest, MigrationSelectionListsADrivesFoldersByName) {
    // Made in an order that is neither theirs by name nor its reverse; the
    // disk lists them in an order of its own.
    const std::vector<std::string> made = {"Mango", "apple", "Zebra", "banana", "Cherry", "kiwi", "Date"};
    for (const std::string& name : made) fs::create_directories(Left(name));
    std::vector<std::string> listed;
    RunDialog([&](COrvelleDlg& d) {
        d.Wizard.GoToPage(u"Migration Old New");
        d.Wizard.get_CurrentPage()->SendCommand(IDC_OLD_COMPUTER);
        Pump([&] { return On(d, u"Migration Selection"); });
        auto* page = Page<CMigrationSelectionPage>(d, u"Migration Selection");
        ASSERT_NE(page, nullptr);
        Pump([&] { return page->Tree->model()->rowCount() > 0; });
        // The drive's item, under "My Computer".
        QAbstractItemModel* model = page->Tree->model();
        // Searches the tree depth first. It is a std::function because the lambda has to call
        // itself, which it does through the captured variable.
        std::function<QModelIndex(const QModelIndex&)> drive = [&](const QModelIndex& parent) -> QModelIndex {
            for (int i = 0; i < model->rowCount(parent); ++i) {
                const QModelIndex index = model->index(i, 0, parent);
                // Looked up by the node's id, since the text shown for a drive is built from its
                // label and may change.
                if (UIBase::IUiNode* node = page->Tree->GetNode(index); node && S(node->GetID()) == u"Drive c:")
                    return index;
                const QModelIndex inner = drive(index);
                if (inner.isValid()) return inner;
            }
            return QModelIndex();
        };
        const QModelIndex c = drive(QModelIndex());
        ASSERT_TRUE(c.isValid());
        for (int j = 0; j < model->rowCount(c); ++j) {
            const std::string text = page->Tree->GetItemText(model->index(j, 0, c)).toStdString();
            // The drive has other folders too, such as home. Those are passed over, and the order
            // among the ones made here is kept.
            if (std::find(made.begin(), made.end(), text) != made.end()) listed.push_back(text);
        }
        d.Wizard.Finish();
    });
    // As the explorer's folder tree has them: by name, whatever the case.
    EXPECT_EQ(listed, (std::vector<std::string>{"apple", "banana", "Cherry", "Date", "kiwi", "Mango", "Zebra"}));
}

// ---- Migration properties ---------------------------------------------------------------

// The migration selection page after the scan with this computer as the
// source (1) or the other computer as the source (2); the page's Properties
// is then tried by `script`.
class MigrationPropertiesTest : public SelectionPagesTest {
protected:
    // `script` runs as a function of its own, so an ASSERT that fails inside it returns to this
    // lambda, and Finish still ends the main dialog.
    void RunOnSelectionPage(int direction, const std::function<void(COrvelleDlg&, CMigrationSelectionPage&)>& script) {
        RunDialog([&](COrvelleDlg& d) {
            d.Wizard.GoToPage(u"Migration Old New");
            d.Wizard.get_CurrentPage()->SendCommand(direction == 1 ? IDC_OLD_COMPUTER : IDC_NEW_COMPUTER);
            Pump([&] { return On(d, u"Migration Selection"); });
            auto* page = Page<CMigrationSelectionPage>(d, u"Migration Selection");
            ASSERT_NE(page, nullptr);
            // The page shows the scan's tree once it is active.
            Pump([&] { return page->Tree->model()->rowCount() > 0; });
            script(d, *page);
            d.Wizard.Finish();
        });
    }
    SmartPtr<OrvelleLib::CMigrationEngine> Migration() { return ui->get_MigrationEngine(); }
    // Looks the task up afresh in the engine's current list. The ids are compared exactly, with
    // the drive letter as the scan writes it ("Folder c:\Projects"); null means that there is no
    // such task.
    SmartPtr<OrvelleLib::CMigrationTask> TaskOf(const std::u16string& id) {
        SmartPtr<Base::List<SmartPtr<OrvelleLib::CMigrationTask>>> tasks = Migration()->get_Tasks();
        for (int i = 0; tasks && i < tasks->get_Count(); ++i)
            if (S(tasks->get_Item(i)->get_ID()) == id) return tasks->get_Item(i);
        return nullptr;
    }
    // The destination of a folder task with exactly one pair. Another kind of task, or a task with
    // no pair or several, gives the marker text, which no expected path equals.
    static std::u16string DestOf(const SmartPtr<OrvelleLib::CMigrationTask>& task) {
        auto folder = task.DynamicCast<OrvelleLib::CFolderMigrationTask>();
        if (!folder || folder->FolderPairs->get_Count() != 1) return u"(no pair)";
        return S(folder->FolderPairs->get_Item(0)->DestFolder->get_Folder());
    }
    // Makes the tree item of the task with that id the selected one.
    static bool Select(CMigrationSelectionPage& page, const std::u16string& id) {
        // Depth first through the whole tree, comparing node ids and not the texts shown.
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
            for (int i = 0; i < page.Tree->model()->rowCount(parent); ++i) {
                const QModelIndex index = page.Tree->model()->index(i, 0, parent);
                if (UIBase::IUiNode* node = page.Tree->GetNode(index); node && S(node->GetID()) == id) return index;
                const QModelIndex inner = find(index);
                if (inner.isValid()) return inner;
            }
            return QModelIndex();
        };
        const QModelIndex index = find(QModelIndex());
        if (!index.isValid()) return false;
        page.Tree->setCurrentIndex(index);
        // Confirms that the tree took the selection; Properties works on the current item, so a
        // selection that did not hold would test another item.
        return page.Tree->currentIndex() == index;
    }
    // Queues the script of the next properties dialog; the dialog it saw is
    // counted in `sheets`.
    void OnNextSheet(std::function<void(CFilePropertiesDlg&)> script) {
        // A dialog of another kind is cancelled and not counted, so it shows up as a wrong number
        // of sheets and does not hang the test. A sheet that the script leaves open is cancelled
        // too, because Properties blocks until it has closed.
        watcher.scripts.push_back([this, script](UILib::CDialog& d) {
            auto* sheet = dynamic_cast<CFilePropertiesDlg*>(&d);
            if (!sheet) {
                d.SendCommand(Win32::IDCANCEL);
                return;
            }
            ++sheets;
            script(*sheet);
            if (sheet->isVisible()) sheet->SendCommand(Win32::IDCANCEL);
        });
    }
    // Counted over the whole test and not set back between cases, so a test with two cases expects
    // 2.
    int sheets = 0;
};

TEST_F(MigrationPropertiesTest, WithoutAnEditablePageItTellsWhy) {
    fs::create_directories(Left("Projects"));
    fs::create_directories(Right("Target"));
    std::vector<std::vector<std::u16string>> shown;
    RunOnSelectionPage(1, [&](COrvelleDlg&, CMigrationSelectionPage& page) {
        // No selection.
        page.Tree->setCurrentIndex(QModelIndex());
        page.SendCommand(IDC_PROPERTIES);
        shown.push_back(boxes);
        // A container: the computer's node.
        boxes.clear();
        ASSERT_TRUE(Select(page, u"MyComputer"));
        page.SendCommand(IDC_PROPERTIES);
        shown.push_back(boxes);
        // A folder task of two pairs.
        boxes.clear();
        SmartPtr<OrvelleLib::CFolderMigrationTask> task =
            TaskOf(u"Folder c:\\Projects").DynamicCast<OrvelleLib::CFolderMigrationTask>();
        ASSERT_TRUE(task);
        // A folder task can be edited while it has a single pair. With the second one there is no
        // single destination to show, so it is treated like an item without properties.
        task->FolderPairs->Add(new OrvelleLib::CMigrationFolderPair(new OrvelleLib::CMigrationFolder(u"c:\\Other"),
                                                                    new OrvelleLib::CMigrationFolder(u"c:\\Other")));
        ASSERT_TRUE(Select(page, u"Folder c:\\Projects"));
        page.SendCommand(IDC_PROPERTIES);
        shown.push_back(boxes);
    });
    EXPECT_EQ(shown, (std::vector<std::vector<std::u16string>>{
                         {Str(IDS_ITEM_FOR_PROPERTIES)}, {Str(IDS_NO_PROPERTIES)}, {Str(IDS_NO_PROPERTIES)}}));
    // The three items were answered by a box alone; no dialog was opened and closed on the way.
    EXPECT_EQ(sheets, 0);
    EXPECT_TRUE(watcher.scripts.empty());
}

// The new destination lives on the page until the dialog ends. In both cases the page shows
// C:\Target after the picker, but only OK writes it to the task; after Cancel the task still has
// c:\Projects.
TEST_F(MigrationPropertiesTest, ChangeGivesAFolderTaskANewDestination) {
    fs::create_directories(Left("Projects"));
    fs::create_directories(Right("Target"));
    struct Case {
        const char* name;
        bool ok;  // OK on the dialog after the picker's choice, else Cancel
        std::u16string expected;
    };
    const Case cases[] = {{"OK", true, u"C:\\Target"}, {"Cancel", false, u"c:\\Projects"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::u16string title, tab, name, location, before, after, beforeOnPage;
        bool wrapped = false, changeShown = false;
        std::u16string destAfter;
        RunOnSelectionPage(1, [&](COrvelleDlg&, CMigrationSelectionPage& page) {
            ASSERT_TRUE(Select(page, u"Folder c:\\Projects"));
            before = DestOf(TaskOf(u"Folder c:\\Projects"));
            OnNextSheet([&](CFilePropertiesDlg& sheet) {
                title = Q(sheet.windowTitle());
                tab = S(sheet.TabCtrl.GetItemText(0));
                auto* mapping = dynamic_cast<CFolderMappingPropertiesPage*>(sheet.Pages->get_Item(0));
                // Returning early leaves the sheet open, and OnNextSheet then cancels it. The
                // variables stay empty and the checks below report it.
                if (!mapping) return;
                name = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_NAME))->text());
                location = Q(qobject_cast<QLabel*>(mapping->GetDlgItem(IDC_MAPPING_LOCATION))->text());
                beforeOnPage = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_DEST_FOLDER))->text());
                changeShown = mapping->ChangeButton.isVisibleTo(mapping);
                // The picker runs on the other computer's drives through the wrapper.
                watcher.scripts.push_back([&](UILib::CDialog& d) {
                    auto& picker = dynamic_cast<CSelectFolderDialog&>(d);
                    wrapped = dynamic_cast<OrvelleLib::CExceptionlessFileSystem*>(picker.FileSystem) != nullptr;
                    picker.Tree.ExpandToPath(u"C:\\Target", 0);
                    picker.Tree.WaitForListings();
                    picker.SendCommand(Win32::IDOK);
                    if (picker.isVisible()) picker.SendCommand(Win32::IDCANCEL);
                });
                mapping->SendCommand(IDC_MAPPING_CHANGE);
                // Read before the sheet is closed: this is what the page shows, while the task is
                // looked at only after Properties has returned.
                after = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_DEST_FOLDER))->text());
                sheet.SendCommand(c.ok ? Win32::IDOK : Win32::IDCANCEL);
            });
            page.SendCommand(IDC_PROPERTIES);
            destAfter = DestOf(TaskOf(u"Folder c:\\Projects"));
        });
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(title, u"Folder Properties");
        EXPECT_EQ(tab, u"Folder Mapping");
        EXPECT_EQ(name, u"Projects");
        // The task's folders as the scan names them, shown with the drive
        // letter as the drive pages show it.
        EXPECT_EQ(location, u"C:\\Projects");
        // The task keeps the scan's lower-case letter while the page shows "C:". A folder left
        // unchanged must keep its own spelling in the task, which is why the Cancel case expects
        // "c:\Projects".
        EXPECT_EQ(before, u"c:\\Projects");
        EXPECT_EQ(beforeOnPage, u"C:\\Projects");
        EXPECT_TRUE(changeShown);
        EXPECT_TRUE(wrapped);
        EXPECT_EQ(after, u"C:\\Target");
        EXPECT_EQ(destAfter, c.expected);
    }
    EXPECT_EQ(sheets, 2);
}

TEST_F(MigrationPropertiesTest, AFolderWhoseDestinationIsFixedShowsItWithoutChange) {
    fs::create_directories(Left("Projects"));
    const std::u16string id = u"Folder c:\\Projects";
    std::u16string destBefore, destAfter, shown;
    // Starts as true because a hidden button is expected, so a script that never reached the page
    // cannot pass.
    bool changeShown = true;
    RunOnSelectionPage(1, [&](COrvelleDlg&, CMigrationSelectionPage& page) {
        SmartPtr<OrvelleLib::CMigrationTask> task = TaskOf(id);
        ASSERT_TRUE(task);
        // As the profile folders' tasks are: properties, but a fixed destination.
        task->CanChangeDestination = 0;
        destBefore = DestOf(task);
        ASSERT_TRUE(Select(page, id));
        OnNextSheet([&](CFilePropertiesDlg& sheet) {
            auto* mapping = dynamic_cast<CFolderMappingPropertiesPage*>(sheet.Pages->get_Item(0));
            if (!mapping) return;
            changeShown = mapping->ChangeButton.isVisibleTo(mapping);
            shown = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_DEST_FOLDER))->text());
            // OK is pressed on purpose: the page shows "C:\Projects", and that display form must
            // not find its way into the task, which still has "c:\Projects" afterwards.
            sheet.SendCommand(Win32::IDOK);
        });
        page.SendCommand(IDC_PROPERTIES);
        destAfter = DestOf(TaskOf(id));
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sheets, 1);
    EXPECT_FALSE(changeShown);
    EXPECT_EQ(destBefore, u"c:\\Projects");
    EXPECT_EQ(shown, u"C:\\Projects");
    EXPECT_EQ(destAfter, destBefore);
}

TEST_F(MigrationPropertiesTest, ADriveTaskTakesOnlyADifferentDestinationAndItsChildrenFollow) {
    // The other computer is the source: its c: maps onto this computer's
    // c: or d:.
    fs::create_directories(Right("Projects"));
    struct Case {
        const char* name;
        std::u16string taskDestBefore;  // set on the task before the dialog
        int choose;                     // list index chosen, -1: as shown
        bool ok;
        std::u16string expectedShown, expectedTaskDest, expectedChildDest;
    };
    // The list's choice is put in lower case and compared exactly with the task's text. "d:" shown
    // as "D:" gives "d:" again, so nothing is applied and the child stays on c:. "D:" also gives
    // "d:", but that differs from "D:", so it is applied and the child moves to d:\Projects.
    // Choosing index 1 turns c: into d: in the same way.
    const Case cases[] = {
        {"the same text is left alone", u"d:", -1, true, u"D:", u"d:", u"c:\\Projects"},
        {"a change of case only is applied", u"D:", -1, true, u"D:", u"d:", u"d:\\Projects"},
        {"another drive", u"c:", 1, true, u"C:", u"d:", u"d:\\Projects"},
        {"Cancel", u"c:", 1, false, u"C:", u"c:", u"c:\\Projects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::u16string title, tab, shown, name, childBefore, taskDest, childDest, freeSpace;
        std::vector<std::u16string> list;
        RunOnSelectionPage(2, [&](COrvelleDlg&, CMigrationSelectionPage& page) {
            SmartPtr<OrvelleLib::CDriveMigrationTask> drive =
                TaskOf(u"Drive c:").DynamicCast<OrvelleLib::CDriveMigrationTask>();
            ASSERT_TRUE(drive);
            // Read before the drive's destination is set, to show where the child starts. The
            // first case proves that setting it on the task alone moves no child, so a moved child
            // means that the dialog applied its choice.
            childBefore = DestOf(TaskOf(u"Folder c:\\Projects"));
            drive->set_DestDrive(String(std::u16string_view(c.taskDestBefore)));
            ASSERT_TRUE(Select(page, u"Drive c:"));
            OnNextSheet([&](CFilePropertiesDlg& sheet) {
                title = Q(sheet.windowTitle());
                tab = S(sheet.TabCtrl.GetItemText(0));
                auto* mapping = dynamic_cast<CDriveMappingPropertiesPage*>(sheet.Pages->get_Item(0));
                if (!mapping) return;
                name = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_NAME))->text());
                for (int i = 0; i < mapping->DestDrives.count(); ++i) list.push_back(Q(mapping->DestDrives.itemText(i)));
                shown = Q(mapping->DestDrives.currentText());
                freeSpace = Q(qobject_cast<QLabel*>(mapping->GetDlgItem(IDC_MAPPING_FREE_SPACE))->text());
                // -1 leaves the item that the page selected by itself; 1 is the second drive in
                // the list, D:.
                if (c.choose >= 0) mapping->DestDrives.setCurrentIndex(c.choose);
                sheet.SendCommand(c.ok ? Win32::IDOK : Win32::IDCANCEL);
            });
            page.SendCommand(IDC_PROPERTIES);
            taskDest = S(drive->get_DestDrive());
            childDest = DestOf(TaskOf(u"Folder c:\\Projects"));
        });
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(title, u"Drive Properties");
        EXPECT_EQ(tab, u"Drive Mapping");
        EXPECT_EQ(name, u"Local Disk (C:)");
        EXPECT_EQ(list, (std::vector<std::u16string>{u"C:", u"D:"}));
        EXPECT_EQ(shown, c.expectedShown);
        // This computer's own disk, measured through the wrapper.
        EXPECT_NE(freeSpace.find(u" free / "), std::u16string::npos);
        // " total" has six characters. The size is checked first because substr throws when its
        // start lies beyond the end, which a short or empty text would cause.
        EXPECT_EQ(freeSpace.size() > 6 ? freeSpace.substr(freeSpace.size() - 6) : u"", u" total");
        EXPECT_EQ(childBefore, u"c:\\Projects");
        EXPECT_EQ(taskDest, c.expectedTaskDest);
        EXPECT_EQ(childDest, c.expectedChildDest);
    }
    EXPECT_EQ(sheets, 4);
}

// The migration selection page with its own user-interface state, whose
// restart is counted instead of run.
class MigrationLinkLossTest : public MigrationPropertiesTest {
protected:
    class RestartCountingUiState : public CUiState {
    public:
        // Only counts and reports success, so that the loss of the link does not start the program
        // again in the middle of the tests.
        int RestartElevated() override {
            ++restarts;
            return 1;
        }
        int ShowNotification(int) override { return 1; }
        // Compared with exactly 1 at the end: a second restart for the same lost link would be
        // noticed as well as a missing one.
        std::atomic<int> restarts{0};
    };

    void SetUp() override {
        // Put in place before the base SetUp, so whatever that sets up already finds this
        // instance. The previous one has to be read first, since SetInstance replaces it.
        state = new RestartCountingUiState();
        previousCore = HVSyncLib::CCoreUiState::GetInstance();
        HVSyncLib::CCoreUiState::SetInstance(state);
        MigrationPropertiesTest::SetUp();
    }
    void TearDown() override {
        // The reverse of SetUp: the link is taken down while the counting state is still
        // installed, and only then does the previous instance return for the tests that follow.
        MigrationPropertiesTest::TearDown();
        HVSyncLib::CCoreUiState::SetInstance(previousCore);
    }

    // The link is lost while the page's Properties dialog shows the folder
    // task's mapping: after Change chose a new destination, or while Change's
    // picker is still open. The main dialog relays 1326 to the page.
    void LoseTheLinkOnTheMappingPage(bool pickerOpen) {
        fs::create_directories(Left("Projects"));
        fs::create_directories(Right("Target"));
        const std::u16string id = u"Folder c:\\Projects";
        std::u16string destBefore, destAfter, shownAfterChange;
        bool pickerEnded = false;
        QWidget* modalAfter = nullptr;
        COrvelleDlg* main = nullptr;
        RunOnSelectionPage(1, [&](COrvelleDlg& d, CMigrationSelectionPage& page) {
            // Kept for the comparison after the dialog has ended; by then the pointer is compared
            // and no longer followed.
            main = &d;
            ASSERT_TRUE(Select(page, id));
            destBefore = DestOf(TaskOf(id));
            const Os::HWND mainWindow = d.MessageWindow.GetWindowId();
            // The window handle is captured by value, the rest by reference. The nested scripts
            // run while Properties blocks, so the variables outside are still alive.
            OnNextSheet([&, mainWindow](CFilePropertiesDlg& sheet) {
                auto* mapping = dynamic_cast<CFolderMappingPropertiesPage*>(sheet.Pages->get_Item(0));
                if (!mapping) return;
                // The message is posted and not sent, so it is handled by the pumping below,
                // inside the innermost loop, as a real loss would be. Waiting for the sheet to
                // hide shows that the main dialog can end dialogs lying above it.
                auto lose = [&] {
                    Os::PostMessage(mainWindow, WM_CONNECTION_LOST, 0, 0);
                    Pump([&] { return !sheet.isVisible(); });
                };
                watcher.scripts.push_back([&](UILib::CDialog& dialog) {
                    auto& picker = dynamic_cast<CSelectFolderDialog&>(dialog);
                    picker.Tree.ExpandToPath(u"C:\\Target", 0);
                    picker.Tree.WaitForListings();
                    if (pickerOpen) {
                        lose();
                        // Read straight after the sheet has gone. The Cancel that follows lets the
                        // test reach its checks when the picker was not ended along with it.
                        pickerEnded = !picker.isVisible();
                        if (!pickerEnded) picker.SendCommand(Win32::IDCANCEL);
                        return;
                    }
                    picker.SendCommand(Win32::IDOK);
                    if (picker.isVisible()) picker.SendCommand(Win32::IDCANCEL);
                });
                mapping->SendCommand(IDC_MAPPING_CHANGE);
                // With the picker open no choice was made, so the page still shows C:\Projects.
                // After a choice it shows C:\Target, and the link is lost only then.
                shownAfterChange = Q(qobject_cast<QLineEdit*>(mapping->GetDlgItem(IDC_MAPPING_DEST_FOLDER))->text());
                if (!pickerOpen) lose();
            });
            page.SendCommand(IDC_PROPERTIES);
            destAfter = DestOf(TaskOf(id));
            // Taken after Properties has returned and before Finish, the one moment when the main
            // dialog should be the only modal window.
            modalAfter = QApplication::activeModalWidget();
        });
        EXPECT_EQ(sheets, 1);
        // An empty queue shows that the picker really opened and took its script.
        EXPECT_TRUE(watcher.scripts.empty());
        if (pickerOpen) EXPECT_TRUE(pickerEnded);
        EXPECT_EQ(shownAfterChange, pickerOpen ? u"C:\\Projects" : u"C:\\Target");
        // Ended as Cancel: the task keeps its destination.
        EXPECT_EQ(destBefore, u"c:\\Projects");
        EXPECT_EQ(destAfter, destBefore);
        // Only the main dialog's own loop was left.
        EXPECT_EQ(modalAfter, main);
        ASSERT_EQ(boxes.size(), 1u);
        // rfind from position 0 is a test for the beginning only, so the rest of the message may
        // be worded freely.
        EXPECT_EQ(boxes[0].rfind(u"The connection between the other computer was lost.", 0), 0u);
        EXPECT_EQ(state->restarts.load(), 1);
    }

    SmartPtr<RestartCountingUiState> state;
    SmartPtr<HVSyncLib::CCoreUiState> previousCore;
};

// The choice made in the picker is still waiting on the page when the link goes, and it must be
// dropped, not applied.
TEST_F(MigrationLinkLossTest, TheLostLinkEndsTheMappingDialogAsCancelAfterAChange) {
    LoseTheLinkOnTheMappingPage(false);
}

// Two nested modal loops have to end, the picker's and the sheet's, with nothing chosen yet.
TEST_F(MigrationLinkLossTest, TheLostLinkEndsTheMappingDialogAndItsOpenPicker) {
    LoseTheLinkOnTheMappingPage(true);
}

TEST_F(MigrationPropertiesTest, TheEditOperationsRefuseAMissingTask) {
    RunOnSelectionPage(1, [&](COrvelleDlg&, CMigrationSelectionPage& page) {
        // The exceptions are thrown as pointers, so they are caught by pointer and deleted here. A
        // call that returns without throwing reaches ADD_FAILURE, which marks the test as failed
        // but lets the second check and Finish still run.
        try {
            page.EditFolderMigrationTask(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (Base::ArgumentNullException* e) {
            EXPECT_EQ(S(e->get_Message()), u"Argument folderMigrationTask is NULL");
            delete e;
        }
        try {
            page.EditDriveMigrationTask(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (Base::ArgumentNullException* e) {
            EXPECT_EQ(S(e->get_Message()), u"Argument driveMigrationTask is NULL");
            delete e;
        }
    });
    // The argument is checked before any dialog is built, so no sheet may have been shown.
    EXPECT_EQ(sheets, 0);
}

}  // namespace
