// The explorer frame with its panes and drop targets, over the application's
// own core linked by loopback TCP to another computer that serves its drive
// map with a sync engine and answers "UI_IsSessionLocked" as scripted.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <thread>

#include "Base/tests/LogCapture.h"
#include "ExplorerFrameTestSupport.h"
#include "ExplorerTestSupport.h"
#include "OrvelleTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/Explorer/TransferProgressDlg.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/FileViews/FolderListing.h"
#include "HVSync/Explorer/NavigationView.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Tools/ToolsPage.h"
#include "HVSync/Shell/ShellApp.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "ToolsTestSupport.h"

namespace {

using Base::SmartPtr;
using Base::String;
using HVShare::CDragDropFrame;
using HVShare::CUserFileOperation;
using toolstest::Pump;
using toolstest::S;
// Overload for QString beside the imported S, so that EXPECT_EQ can compare Qt text with u""
// literals by content.
inline std::u16string S(const QString& q) { return q.toStdU16String(); }
// "x,y WxH", for messages.
std::string R(const QRect& r) {
    // QRect(10, 20, 300, 200) gives "10,20 300x200". The tests compare two of these strings rather
    // than the rectangles, so that a failure prints both places in readable form.
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}
namespace Cmd = HVShare::ExplorerCmd;
namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& text) {
    // An output stream does not create folders, so the parents come first. The temporary stream
    // truncates an existing file and closes at the end of its statement, so the whole text is on
    // disk when the function returns.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file system whose computer name the test chooses.
class NamedFs : public explorertest::RecordingFs {
public:
    // The name is the one thing replaced here. The frame shows it in the remote caption and stores
    // the last folders under it, which is what the tests with a chosen name look at.
    NamedFs(SmartPtr<OrvelleLib::IFileSystem> inner, String name) : RecordingFs(inner), m_Name(name) {}
    String GetComputerName() override { return m_Name; }

private:
    String m_Name;
};

// Here and There are the real folders behind drive C: of this computer and of the other one. Tests
// prepare and check files through Here / "src" and address the same files in the explorer as
// C:\src. Both computers have a C:, so a path alone does not say which side is meant; the file
// system object or the pane does.
class ExplorerFrameTest : public explorerframetest::LinkedExplorer {
protected:
    void SetUp() override {
        LinkedApplication::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on the
        // booted application and on the files written below.
        ASSERT_TRUE(BootWithPanes());
        WriteFile(Here / "src" / "a.txt", "alpha");
        WriteFile(Here / "src" / "sub" / "b.txt", "beta");
        fs::create_directories(Here / "src" / "other");
        // Every test starts from src\a.txt, src\sub\b.txt and an empty src\other on this computer,
        // and an empty dst on the other one.
        fs::create_directories(There / "dst");
    }

    void TearDown() override {
        // The frame goes before the base class takes the application down, since its panes work
        // with file systems that belong to that application.
        CloseFrame();
        LinkedApplication::TearDown();
    }

    // The frame as the tools page opens it (the real factory).
    void OpenThroughToolsPage() {
        Page<HVShare::CToolsPage>(u"Tools")->OnDragDropFiles();
        // The page leaves the window it made in Ui. The cast gives null both when nothing was
        // opened and when the window is of another class.
        Frame = dynamic_cast<CDragDropFrame*>(Ui->ExplorerWindow);
        // A failed ASSERT leaves this helper but not the test that called it, so the checks after
        // the call still run.
        ASSERT_NE(Frame, nullptr);
        Activate();
        FinishListings(Frame);
    }

    // A frame made here, with the other computer's name chosen.
    void Open(const char16_t* remoteName) {
        // A null name passes RemotePlain itself, without the wrapper, so the frame then sees the
        // name that file system reports.
        SmartPtr<OrvelleLib::IFileSystem> remote =
            remoteName ? SmartPtr<OrvelleLib::IFileSystem>(new NamedFs(RemotePlain, remoteName)) : RemotePlain;
        ShowFrame(remote);
    }

    // Selects a folder in one tree and waits until its listings are in. The list beside the tree
    // follows the selection, so tests call this before they look for rows with RowOf or select
    // them.
    static void Select(CDragDropFrame* f, bool local, const char16_t* path) {
        HVShare::CNavigationView* nav = local ? f->LocalTree() : f->RemoteTree();
        nav->Tree()->ExpandToPath(path, 1);
        FinishListings(f);
        // Checked here so that a path the tree could not reach shows up at its cause and not later
        // as a missing row.
        ASSERT_EQ(S(nav->Tree()->get_SelectedPath()), path);
    }

    // The folder `path` of this computer shown afresh, its row `row`
    // selected from the list with the focus, and its rename begun: the
    // editor (null when none came).
    QLineEdit* BeginLocalRename(const char16_t* path, const char16_t* row) {
        // The order matters. The folder may already be the selected one, in which case selecting
        // it again need not list it, and the tests write files behind the explorer's back. Hence
        // the explicit Refresh and the wait before SelectRows looks for the row.
        Select(Frame, true, path);
        HVShare::CFileSystemListView* view = Frame->LocalList();
        HVShare::CFileSystemListCtrl* list = view->ListCtrl();
        list->Refresh();
        FinishListings(Frame);
        SelectRows(list, {row});
        // Commands act on the active pane, so the list must be active before Rename is sent, or
        // the rename would concern another pane.
        Frame->SetActivePane(view);
        list->CurrentView()->setFocus();
        if (!Frame->OnCommand(Cmd::Rename)) return nullptr;
        return view->LabelEditor();
    }

    // The centre of a row in the list control's coordinates.
    static QPoint RowPoint(HVShare::CFileSystemListCtrl* list, int row) {
        // visualRect answers in viewport coordinates, whereas the drop targets take points of the
        // list control, so the centre is mapped from one to the other.
        QAbstractItemView* v = list->CurrentView();
        return v->viewport()->mapTo(list, v->visualRect(list->Model()->index(row, 0)).center());
    }
    // A point of the list's empty area.
    static QPoint EmptyPoint(HVShare::CFileSystemListCtrl* list) {
        // Five pixels in from the bottom right corner. This is empty as long as the rows do not
        // fill the list, which holds for the few files these tests make.
        return QPoint(list->width() - 5, list->height() - 5);
    }

};

TEST_F(ExplorerFrameTest, TheToolsPageOpensTheFrameWithItsPanesCaptionsAndEqualRows) {
    // Goes through the real factory, so the title, captions and pane order are those the user gets
    // and not ones the test passed in.
    OpenThroughToolsPage();
    EXPECT_TRUE(Frame->isVisible());
    EXPECT_TRUE(Frame->isWindow());
    EXPECT_EQ(Frame->parentWidget(), nullptr);
    EXPECT_NE(S(Frame->windowTitle()).find(u"File Transfer - "), std::u16string::npos);
    // Together with the check above this shows that the title's placeholder was replaced and not
    // displayed.
    EXPECT_EQ(S(Frame->windowTitle()).find(u"<appname>"), std::u16string::npos);
    const char16_t* names[4] = {u"Local Computer Navigation Tree", u"Local Computer File List",
                                u"Remote Computer Navigation Tree", u"Remote Computer File List"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(S(Frame->Pane(i)->accessibleName()), names[i]);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with". The computer's name after the bracket differs between machines and is left out.
    EXPECT_EQ(S(Frame->LocalTree()->Caption).rfind(u"This Computer (", 0), 0u);
    EXPECT_EQ(S(Frame->RemoteTree()->Caption).rfind(u"Connected Computer (", 0), 0u);
    EXPECT_EQ(Frame->RowSplitter(0)->sizes(), Frame->RowSplitter(1)->sizes());
    for (QSize size : {QSize(900, 601), QSize(1200, 800), QSize(700, 455)}) {
        Frame->resize(size);
        Pump();
        const QList<int> rows = Frame->Splitter()->sizes();
        ASSERT_EQ(rows.size(), 2);
        // One pixel of difference is allowed because an odd number of pixels cannot be shared
        // equally by two rows.
        EXPECT_LE(std::abs(rows[0] - rows[1]), 1) << size.width() << "x" << size.height();
    }
    // The columns move together.
    Frame->RowSplitter(0)->setSizes({300, 500});
    // setSizes does not emit splitterMoved, which Qt sends when a handle is moved, so the signal
    // is raised by hand to play the user's drag.
    emit Frame->RowSplitter(0)->splitterMoved(300, 1);
    EXPECT_EQ(Frame->RowSplitter(1)->sizes(), Frame->RowSplitter(0)->sizes());
    // Both trees start on their first root.
    EXPECT_FALSE(Frame->LocalTree()->Tree()->get_SelectedPath().IsNull());
    // Null would mean that the tree opened with nothing selected, and its list would then have no
    // folder to show.
    EXPECT_FALSE(Frame->RemoteTree()->Tree()->get_SelectedPath().IsNull());
    // Closing forgets the window and tells the other computer this side is idle.
    ClearCalls();
    CloseFrame();
    EXPECT_EQ(Ui->ExplorerWindow, nullptr);
    // The recorded calls were cleared just before closing, so equality with a list of one element
    // shows that closing sends the idle call once and sends nothing else.
    EXPECT_EQ(Calls(), std::vector<toolstest::PeerCall>{Idle()});
}

// One table drives the same commands by ribbon button, by shortcut and by key tips, and checks the
// effect rather than the handler. A row sets up its state with before, acts, and is then judged by
// reached.
TEST_F(ExplorerFrameTest, ButtonsKeysAndKeyTipsReachTheirHandlers) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    HVShare::CFileSystemListCtrl* list = Frame->LocalList()->ListCtrl();
    ASSERT_GE(RowOf(list, u"a.txt"), 0);
    struct Case {
        const char* how;  // "button", "key" or "tip"
        // Null for the rows that use a key or tips, as tips is null for the other two; how decides
        // which field the loop reads.
        const char* button;
        QKeyCombination key;
        const char* tips;
        // Judged after the event queue was pumped, so an effect that comes through a posted event
        // counts as well.
        std::function<bool()> reached;
        std::function<void()> before;
    };
    // The inner lambda copies mode, because it lives on in the table after viewIs has returned.
    // The mode must have reached the frame and both lists, not just the active pane.
    auto viewIs = [this](int mode) { return [this, mode] { return Frame->ViewMode == mode &&
        Frame->LocalList()->ListCtrl()->GetViewMode() == mode && Frame->RemoteList()->ListCtrl()->GetViewMode() == mode; }; };
    auto copied = [] { return bool(HVShare::FileGroupOf(HVShare::g_ClipboardFileGroup)) && !HVShare::g_ClipboardIsCut; };
    auto cut = [] { return bool(HVShare::FileGroupOf(HVShare::g_ClipboardFileGroup)) && HVShare::g_ClipboardIsCut; };
    // Empties the clipboard as well as selecting the row. Without this the group left by the
    // previous Copy row would satisfy copied even if the next key did nothing.
    auto listActive = [this, list] {
        Frame->SetActivePane(Frame->LocalList());
        SelectRows(list, {u"a.txt"});
        HVShare::g_ClipboardFileGroup = nullptr;
        HVShare::g_ClipboardIsCut = 0;
    };
    // Compares counts: a list of three rows passes with three selected. listActive selects one row
    // first, so Select All has to change something.
    auto allSelected = [list] { return static_cast<int>(list->GetSelectedRows().size()) == list->GetItemCount(); };
    // The switch toggles, so its expected value depends on the rows that ran before. noteSystem
    // records the state ahead of the action, and systemFlipped asks only that it differs
    // afterwards.
    int systemStart = 0;
    auto systemFlipped = [&] { return Frame->ShowSystemFolders != systemStart; };
    auto noteSystem = [&] { systemStart = Frame->ShowSystemFolders; };
    // The view rows run 2, 1, 0 three times over, so from the second row on the mode wanted
    // differs from the one before it, and a command that did nothing would fail its row.
    const Case cases[] = {
        {"button", "ID_SHOW_DETAILS", {}, nullptr, viewIs(2), [] {}},
        {"button", "ID_SHOW_SMALL_ICONS", {}, nullptr, viewIs(1), [] {}},
        {"button", "ID_SHOW_ICONS", {}, nullptr, viewIs(0), [] {}},
        {"key", nullptr, Qt::CTRL | Qt::Key_L, nullptr, viewIs(2), [] {}},
        {"key", nullptr, Qt::CTRL | Qt::Key_I, nullptr, viewIs(1), [] {}},
        {"key", nullptr, Qt::CTRL | Qt::SHIFT | Qt::Key_I, nullptr, viewIs(0), [] {}},
        {"tip", nullptr, {}, "HL", viewIs(2), [] {}},
        {"tip", nullptr, {}, "HM", viewIs(1), [] {}},
        {"tip", nullptr, {}, "HI", viewIs(0), [] {}},
        {"button", "ID_EDIT_COPY", {}, nullptr, copied, listActive},
        {"key", nullptr, Qt::CTRL | Qt::Key_C, nullptr, copied, listActive},
        {"tip", nullptr, {}, "HC", copied, listActive},
        {"button", "ID_EDIT_CUT", {}, nullptr, cut, listActive},
        {"key", nullptr, Qt::CTRL | Qt::Key_X, nullptr, cut, listActive},
        {"tip", nullptr, {}, "HX", cut, listActive},
        {"button", "ID_EDIT_SELECT_ALL", {}, nullptr, allSelected, listActive},
        {"key", nullptr, Qt::CTRL | Qt::Key_A, nullptr, allSelected, listActive},
        {"tip", nullptr, {}, "HA", allSelected, listActive},
        {"button", "ID_SHOW_SYSTEM_FOLDERS", {}, nullptr, systemFlipped, noteSystem},
        {"key", nullptr, Qt::CTRL | Qt::Key_Y, nullptr, systemFlipped, noteSystem},
        {"tip", nullptr, {}, "HY", systemFlipped, noteSystem},
    };
    for (const Case& c : cases) {
        // Adding a null char pointer to a std::string is undefined, hence the empty text for the
        // field that a row does not use.
        SCOPED_TRACE(std::string(c.how) + " " + (c.button ? c.button : "") + (c.tips ? c.tips : ""));
        c.before();
        // before() changed the selection, the clipboard or the active pane directly. The buttons
        // must catch up first, since the button rows require an enabled button.
        Frame->UpdateCommandStates();
        // There may be no focus widget, for instance when the window system gives the test window
        // no activation; the frame then takes the keys.
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : Frame;
        if (std::string(c.how) == "button") {
            auto* b = Frame->Ribbon()->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(b->isEnabled());
            b->click();
        } else if (std::string(c.how) == "key") {
            QTest::keyClick(focus, c.key.key(), c.key.keyboardModifiers());
        } else {
            QTest::keyClick(focus, Qt::Key_Alt);
            EXPECT_EQ(Frame->KeyTipLevel(), 1);
            // Qt's key codes for A to Z equal the capital letters' character codes, so tips must
            // be written in capitals. "HL" goes from level 1 after Alt to 2 after H and back to 0
            // once L has fired.
            for (const char* t = c.tips; *t; ++t) QTest::keyClick(focus, Qt::Key(*t));
            EXPECT_EQ(Frame->KeyTipLevel(), 0);
        }
        Pump();
        EXPECT_TRUE(c.reached());
    }
    // Esc leaves the key tips; nothing fires.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : Frame;
    QTest::keyClick(focus, Qt::Key_Alt);
    QTest::keyClick(focus, Qt::Key_H);
    EXPECT_EQ(Frame->KeyTipLevel(), 2);
    QTest::keyClick(focus, Qt::Key_Escape);
    // A single Escape leaves from level 2 straight to 0; it does not step back to the first level.
    EXPECT_EQ(Frame->KeyTipLevel(), 0);

    // A disabled command's key does nothing: Select All in a tree, Copy
    // without a selection.
    Frame->SetActivePane(Frame->LocalTree());
    // The rows above left rows selected. With the selection cleared, an empty result after Ctrl+A
    // can only mean that the key did nothing.
    list->SelectionModel()->clearSelection();
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::SelectAll));
    QTest::keyClick(Frame->LocalTree()->Tree(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(list->GetSelectedRows().empty());
    Frame->SetActivePane(Frame->LocalList());
    // Cleared so that the last check cannot meet a group that an earlier Copy or Cut put there.
    HVShare::g_ClipboardFileGroup = nullptr;
    EXPECT_FALSE(Frame->Button(Cmd::Copy)->isEnabled());
    QTest::keyClick(Frame, Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(HVShare::FileGroupOf(HVShare::g_ClipboardFileGroup));
}

TEST_F(ExplorerFrameTest, TabCyclesThePanesAndShiftTabGoesBack) {
    Open(nullptr);
    // The panes are numbered local tree 0, local list 1, remote tree 2, remote list 3. From 3 the
    // expected pane is (3 + 1) % 4 = 0, so the loop covers the wrap as well.
    for (int from = 0; from < 4; ++from) {
        Frame->SetActivePane(Frame->Pane(from));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Frame, Qt::Key_Tab);
        EXPECT_EQ(Frame->PaneIndexOf(Frame->ActivePane()), (from + 1) % 4) << from;
    }
    Frame->SetActivePane(Frame->LocalTree());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Frame, Qt::Key_Tab, Qt::ShiftModifier);
    // Going back from pane 0 wraps to pane 3.
    EXPECT_EQ(Frame->ActivePane(), Frame->RemoteList());
}

TEST_F(ExplorerFrameTest, SortCommandsChangeBothListsAndTheChecksFollowTheLocalOne) {
    Open(nullptr);
    // The steps build on each other: a column command keeps the direction and a direction command
    // keeps the column. After SortSize and SortDescending, SortDate is expected as column 1 still
    // descending, so the rows cannot be reordered freely.
    struct Case {
        Win32::UINT id;
        int column, ascending;
    } cases[] = {{Cmd::SortSize, 3, 1}, {Cmd::SortDescending, 3, 0}, {Cmd::SortDate, 1, 0},
                 {Cmd::SortAscending, 1, 1}, {Cmd::SortType, 2, 1}, {Cmd::SortName, 0, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Frame->OnCommand(c.id));
        for (auto* v : {Frame->LocalList(), Frame->RemoteList()}) {
            EXPECT_EQ(v->ListCtrl()->SortColumn, c.column) << c.id;
            EXPECT_EQ(v->ListCtrl()->SortAscending, c.ascending) << c.id;
        }
        // Relies on the four column commands having consecutive ids in column order, starting at
        // SortName for column 0; column 3 thus gives SortSize.
        EXPECT_EQ(Frame->IsCommandChecked(Cmd::SortName + c.column), 1);
        // The two direction checks exclude each other, and both are tested so that neither can
        // stay checked after a change.
        EXPECT_EQ(Frame->IsCommandChecked(c.ascending ? Cmd::SortAscending : Cmd::SortDescending), 1);
        EXPECT_EQ(Frame->IsCommandChecked(c.ascending ? Cmd::SortDescending : Cmd::SortAscending), 0);
    }
}

TEST_F(ExplorerFrameTest, TheSwitchesStartOnAndOffAndHiddenFoldersShowInBothTrees) {
    // Made before the frame opens, so that the first listings of both computers already meet a
    // folder that counts as hidden.
    fs::create_directories(Here / ".dot");
    fs::create_directories(There / ".dot");
    Open(nullptr);
    EXPECT_EQ(Frame->IsCommandChecked(Cmd::ShowSystemFolders), 1);
    EXPECT_EQ(Frame->IsCommandChecked(Cmd::ShowHiddenFiles), 0);
    EXPECT_TRUE(Frame->Button(Cmd::ShowSystemFolders)->isChecked());
    EXPECT_FALSE(Frame->Button(Cmd::ShowHiddenFiles)->isChecked());
    // Expands the drive again and waits on every call, because the switch makes the trees list
    // their folders anew. FindItemByPath finds just what is in the tree, so a valid index means
    // the folder is displayed.
    auto dotShown = [&](HVShare::CNavigationView* nav) {
        HVShare::CFileSystemTreeCtrl* tree = nav->Tree();
        tree->ExpandToPath(u"C:", 1);
        FinishListings(Frame);
        return tree->FindItemByPath(u"C:\\.dot").isValid();
    };
    EXPECT_FALSE(dotShown(Frame->LocalTree()));
    EXPECT_FALSE(dotShown(Frame->RemoteTree()));
    // One click on one button must reach both trees, which is why both are asked below.
    Frame->Button(Cmd::ShowHiddenFiles)->click();
    EXPECT_TRUE(Frame->Button(Cmd::ShowHiddenFiles)->isChecked());
    EXPECT_TRUE(dotShown(Frame->LocalTree()));
    EXPECT_TRUE(dotShown(Frame->RemoteTree()));
}

// The frame stores the two selected folders when it closes, under a registry key named after the
// other computer, and looks there when it opens. The test alternates closing and opening with
// different names to see when they come back.
TEST_F(ExplorerFrameTest, LastFoldersComeBackOnlyForTheSameComputerAndPlainNames) {
    Open(u"PEERBOX");
    // Neither folder is where a tree starts by itself, so finding them again after reopening
    // proves that they were read back.
    Select(Frame, true, u"C:\\src\\sub");
    Select(Frame, false, u"C:\\dst");
    CloseFrame();
    Open(u"PEERBOX");
    EXPECT_EQ(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub");
    EXPECT_EQ(S(Frame->RemoteTree()->Tree()->get_SelectedPath()), u"C:\\dst");
    CloseFrame();
    // This name has nothing stored, so the folders kept for the first computer must not appear,
    // not even the local one.
    Open(u"OTHERBOX");
    EXPECT_NE(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub");
    EXPECT_NE(S(Frame->RemoteTree()->Tree()->get_SelectedPath()), u"C:\\dst");
    CloseFrame();
    // A DWORD value is ignored.
    {
        SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(
            u"HKCU\\Software\\Halvern Share\\Paths\\DWORDBOX", Win32::KEY_WRITE | Win32::KEY_READ);
        ASSERT_TRUE(k);
        // Only Local has the wrong type. Remote is a proper string next to it, so the checks below
        // show that one unusable value does not spoil the other.
        k->SetValue(u"Local", static_cast<uint32_t>(7));
        k->SetValue(u"Remote", String(u"C:\\dst"));
    }
    Open(u"DWORDBOX");
    EXPECT_EQ(S(Frame->RemoteTree()->Tree()->get_SelectedPath()), u"C:\\dst");
    EXPECT_NE(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub");
    CloseFrame();
    // Names that are not plain store nothing anywhere.
    for (const char16_t* name : {u"X\\Y", u"..", u"..\\General Settings"}) {
        // The name becomes part of a key path. X\Y would create a key X under Paths, and the names
        // with dots would lead out of Paths if they were resolved, so the places they could reach
        // are looked at after the loop.
        Open(name);
        Select(Frame, true, u"C:\\src");
        CloseFrame();
    }
    EXPECT_FALSE(Platform::CRegistry::OpenKey(u"HKCU\\Software\\Halvern Share\\Paths\\X", Win32::KEY_READ));
    // Null is the answer for a missing value. The two keys asked here belong to the application
    // itself, which is where a name leading upwards would have left its Local value.
    EXPECT_TRUE(Platform::CRegistry::GetString(u"HKCU\\Software\\Halvern Share\\General Settings", u"Local").IsNull());
    EXPECT_TRUE(Platform::CRegistry::GetString(u"HKCU\\Software\\Halvern Share", u"Local").IsNull());
}

// Where the explorer opens: wholly inside the work area of the screen the
// main dialog is on, at the default size where that fits; where it was left
// (moved, resized) the next time, whichever computer it shows; a place that
// lies on no screen any more gives the default again, and one that lies
// partly off the screen comes back inside it at its size.
TEST_F(ExplorerFrameTest, OpensInsideTheScreenAndWhereItWasLeft) {
    const char16_t* kPlace = u"HKCU\\Software\\Halvern Share\\Explorer Window";
    auto forget = [] { Platform::CRegistry::DeleteKeyTree(Os::HKEY_CURRENT_USER, u"Software\\Halvern Share\\Explorer Window"); };
    // Forgotten before the first opening as well, since a place stored by an earlier test would
    // replace the default that this one measures.
    forget();
    HVShare::CShellApp* app = HVShare::CShellApp::get_Instance();
    ASSERT_NE(app, nullptr);
    // The explorer chooses its screen by the application's main dialog, which the fixture does not
    // set by itself.
    app->MainDialog = MainDialog.get();
    // The destructor runs on every way out of the test, also when an ASSERT returns early, so
    // neither the dialog pointer nor the stored place reaches the next test.
    struct Restore {
        HVShare::CShellApp* app;
        std::function<void()> forget;
        ~Restore() {
            app->MainDialog = nullptr;
            forget();
        }
    } restore{app, forget};
    // The available geometry leaves out task bars and docks, so it can be smaller than the screen
    // and need not start at 0,0.
    const QRect area = MainDialog->screen()->availableGeometry();

    OpenThroughToolsPage();
    // geometry() is the window without the frame drawn by the platform and frameGeometry()
    // includes it. The difference gives the four margins that the expected places below need;
    // without window decorations they are 0.
    const QRect first = Frame->geometry();
    // What the platform draws around the window.
    const QMargins m(first.left() - Frame->frameGeometry().left(), first.top() - Frame->frameGeometry().top(),
                     Frame->frameGeometry().right() - first.right(), Frame->frameGeometry().bottom() - first.bottom());
    EXPECT_TRUE(area.contains(Frame->frameGeometry())) << R(Frame->frameGeometry()) << " in " << R(area);
    // The default is 1100 by 720 without the frame, cut to what fits. In an area 1024 wide with
    // margins of 8 on both sides, the width is min(1100, 1008) = 1008.
    EXPECT_EQ(first.width(), std::min(1100, area.width() - m.left() - m.right()));
    EXPECT_EQ(first.height(), std::min(720, area.height() - m.top() - m.bottom()));

    // Moved and resized, closed, opened again (for another computer too).
    const QRect left(area.x() + 37, area.y() + 21, area.width() * 3 / 4, area.height() * 3 / 4);
    // Three quarters of the area with a small offset lies wholly inside the screen, so nothing has
    // to be corrected and the place must come back exactly.
    Frame->setGeometry(left);
    Pump();
    CloseFrame();
    OpenThroughToolsPage();
    EXPECT_EQ(R(Frame->geometry()), R(left));
    CloseFrame();
    // Unlike the last folders, the place is not stored per computer, so another name gets the same
    // rectangle.
    Open(u"OTHERBOX");
    EXPECT_EQ(R(Frame->geometry()), R(left));
    CloseFrame();

    // Places stored by an earlier run, on screens that are gone or changed:
    // the frame comes in to the edge it stood over.
    struct Case {
        // Names the case in a failure's trace, as the rectangles alone would not say which rule
        // was broken.
        const char* what;
        QRect stored;
        QRect expected;  // null: the first (default) place
    };
    const int w = area.width() * 3 / 4, h = area.height() * 3 / 4;
    // The largest size without the frame that still lets the framed window fit the area.
    const int inW = area.width() - m.left() - m.right(), inH = area.height() - m.top() - m.bottom();
    // QRect::right() is x + width - 1, hence the + 1 in the expected place. With an area of 1200
    // by 800 at 0,0 and no margins, w is 900 and h is 600: a window stored at x 749 comes in to x
    // 300, and one stored at y -300 comes down to y 0.
    const Case cases[] = {
        {"off every screen", QRect(area.right() + 5000, area.y(), w, h), QRect()},
        {"above every screen", QRect(area.x(), area.y() - 3 * area.height(), w, h), QRect()},
        {"partly right of the screen", QRect(area.right() - w / 2, area.y() + 10, w, h),
         QRect(area.right() + 1 - m.right() - w, area.y() + 10, w, h)},
        {"partly above the screen", QRect(area.x() + 10, area.y() - h / 2, w, h),
         QRect(area.x() + 10, area.y() + m.top(), w, h)},
        {"larger than the screen", QRect(area.x(), area.y(), area.width() * 2, area.height() * 2),
         QRect(area.x() + m.left(), area.y() + m.top(), inW, inH)},
        {"empty", QRect(area.x() + 10, area.y() + 10, 0, 0), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block lets go of the key before the frame opens, so the values are
            // complete by the time they are read.
            SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(kPlace, Win32::KEY_WRITE | Win32::KEY_READ);
            ASSERT_TRUE(k);
            // Coordinates can be negative and are stored as their unsigned 32 bit pattern: -300
            // becomes 4294966996. Reading must turn that back into -300 or the case above the
            // screen would fail.
            k->SetValue(u"Left", static_cast<uint32_t>(c.stored.x()));
            k->SetValue(u"Top", static_cast<uint32_t>(c.stored.y()));
            k->SetValue(u"Width", static_cast<uint32_t>(c.stored.width()));
            k->SetValue(u"Height", static_cast<uint32_t>(c.stored.height()));
        }
        OpenThroughToolsPage();
        // A default QRect is null and stands for the first place measured above, for stored places
        // that touch no screen or have no size.
        EXPECT_EQ(R(Frame->geometry()), R(c.expected.isNull() ? first : c.expected));
        EXPECT_TRUE(area.contains(Frame->frameGeometry())) << R(Frame->frameGeometry());
        CloseFrame();
    }

    // Maximised when closed: maximised again, at the place it had before.
    OpenThroughToolsPage();
    // Set before maximising, so that the window has a normal place of its own to remember. The
    // check after showNormal shows that this rectangle was stored and not the maximised one.
    Frame->setGeometry(left);
    Frame->showMaximized();
    Pump();
    CloseFrame();
    OpenThroughToolsPage();
    EXPECT_TRUE(Frame->isMaximized());
    Frame->showNormal();
    Pump();
    EXPECT_EQ(Frame->geometry(), left);
}

TEST_F(ExplorerFrameTest, APressSelectsItsRowAndMovesShortOfTheDragDistanceKeepItForTheDrag) {
    Open(nullptr);
    Activate();
    Select(Frame, true, u"C:\\src");
    HVShare::CFileSystemListCtrl* local = Frame->LocalList()->ListCtrl();
    // Another row is selected first, so the press on a.txt has to change the selection and cannot
    // pass by finding it already right.
    SelectRows(local, {u"sub"});
    QAbstractItemView* view = local->CurrentView();
    const int row = RowOf(local, u"a.txt");
    ASSERT_GE(row, 0);
    const QPoint at = view->visualRect(local->Model()->index(row, 0)).center();
    // The button stays down: the selection must be right at the press, because a drag that starts
    // from here takes the selected rows with it.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(local->GetSelectedRows(), std::vector<int>{row});
    // Measured from the press these are 6, 3 and 4 pixels (x plus y), below Qt's default start
    // distance of 10, so no drag begins, and the moves must not draw a selection over other rows
    // either.
    for (const QPoint step : {QPoint(3, 3), QPoint(1, 2), QPoint(2, 2)}) {
        // Built by hand so that it carries what a real move with the button held does: no button
        // of its own, with the left one among those pressed.
        QMouseEvent move(QEvent::MouseMove, at + step, view->viewport()->mapToGlobal(at + step), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        EXPECT_EQ(local->GetSelectedRows(), std::vector<int>{row});
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(2, 2));
    EXPECT_EQ(local->GetSelectedRows(), std::vector<int>{row});
    // A plain click on another row selects that row alone; Ctrl+click adds to it.
    const int other = RowOf(local, u"sub");
    ASSERT_GE(other, 0);
    const QPoint otherAt = view->visualRect(local->Model()->index(other, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, otherAt);
    EXPECT_EQ(local->GetSelectedRows(), std::vector<int>{other});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    std::vector<int> both = local->GetSelectedRows();
    // The test does not depend on the order in which the selected rows are returned, so they are
    // sorted and compared with the smaller and the larger index.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<int>{std::min(row, other), std::max(row, other)}));
}

// A click on a folder of either tree shows its files in the list beside it
// (a press makes the folder current before it selects it).
TEST_F(ExplorerFrameTest, AClickOnAFolderOfEitherTreeShowsItsFilesInTheList) {
    // Both computers get the same folder with the same files, so one set of expected rows serves
    // both rounds of the loop.
    for (const fs::path& root : {Here, There})
        for (const char* name : {"one.txt", "two.txt", "three.bin"}) WriteFile(root / "Projects" / name, name);
    Open(nullptr);
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "this computer" : "the other computer");
        HVShare::CFileSystemTreeCtrl* tree = (local ? Frame->LocalTree() : Frame->RemoteTree())->Tree();
        HVShare::CFileSystemListCtrl* list = (local ? Frame->LocalList() : Frame->RemoteList())->ListCtrl();
        // A folder below the drive can be found only once the drive is expanded and its listing
        // has come back, so the wait must stand between the two.
        tree->ExpandItem(tree->FindItemByPath(u"C:"));
        FinishListings(Frame);
        const QModelIndex projects = tree->FindItemByPath(u"C:\\Projects");
        ASSERT_TRUE(projects.isValid());
        // The click needs a point inside the viewport, and visualRect of an item that is scrolled
        // away lies outside it.
        tree->scrollTo(projects);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(projects).center());
        FinishListings(Frame);
        EXPECT_EQ(S(tree->get_SelectedPath()), u"C:\\Projects");
        EXPECT_EQ(S(list->FolderPath), u"C:\\Projects");
        std::vector<std::u16string> rows;
        for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(S(list->ItemAt(i)->get_FileInfo()->Name));
        // In name order, so three.bin stands between one.txt and two.txt.
        EXPECT_EQ(rows, (std::vector<std::u16string>{u"one.txt", u"three.bin", u"two.txt"}));
    }
}

// A folder of the other computer is listed on a thread of its own: while its
// listing is held, the explorer answers, the tree shows the folder chosen and
// the list that folder, still empty. F5 meanwhile lists it again and shows
// what the folder holds by then, whenever the held listing ends.
TEST_F(ExplorerFrameTest, TheExplorerAnswersWhileAFolderOfTheOtherComputerIsListedAndF5MeanwhileShowsItAgain) {
    for (const char* name : {"one.txt", "two.txt"}) WriteFile(There / "Slow" / name, name);
    // The listing threads use the gate by reference, so it must outlive them; the wait for the
    // threads further down ends them while the gate still exists.
    explorertest::Gate gate;
    SmartPtr<OrvelleLib::IFileSystem> inner = RemotePlain;
    SmartPtr<explorertest::RecordingFs> remote = new explorertest::RecordingFs(inner);
    // Shared, because the function that holds the flag is copied and called on listing threads.
    auto held = std::make_shared<std::atomic<bool>>(false);
    // The first listing of the folder is held at the gate with what it read.
    remote->files = [inner, &gate, held](const char16_t* path) {
        // Read before the gate, so the held listing carries the old contents of the folder,
        // without three.txt. If it were taken over late, the rows at the end would show it.
        SmartPtr<explorertest::FileList> files = inner->GetFiles(path);
        // The path is tested first, so that other folders do not use up the hold. exchange returns
        // false once, for the first listing of C:\Slow; the one that F5 starts passes straight
        // through.
        if (String(path) == u"C:\\Slow" && !held->exchange(true)) gate.Pass();
        return files;
    };
    ShowFrame(remote);
    HVShare::CFileSystemTreeCtrl* tree = Frame->RemoteTree()->Tree();
    HVShare::CFileSystemListCtrl* list = Frame->RemoteList()->ListCtrl();
    tree->ExpandItem(tree->FindItemByPath(u"C:"));
    FinishListings(Frame);
    const QModelIndex slow = tree->FindItemByPath(u"C:\\Slow");
    ASSERT_TRUE(slow.isValid());
    tree->scrollTo(slow);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(slow).center());
    // From here the listing is known to be held, so the checks below see the state in the middle
    // of it and not one before or after.
    ASSERT_TRUE(gate.WaitArrived());
    EXPECT_EQ(S(tree->get_SelectedPath()), u"C:\\Slow");
    EXPECT_EQ(S(list->FolderPath), u"C:\\Slow");
    EXPECT_TRUE(list->IsListing());
    // Still empty although the folder holds two files: the list shows the rows when the listing
    // ends.
    EXPECT_EQ(0, list->GetItemCount());

    // Written after the held listing has read the folder, so only a second reading can know about
    // it.
    WriteFile(There / "Slow" / "three.txt", "three");
    ASSERT_TRUE(Frame->OnCommand(Cmd::Refresh));
    {
        explorertest::AnswerProbe probe(gate);  // opens the gate once answered
        EXPECT_TRUE(probe.Answered()) << "a posted event waited for the listing";
    }
    // The wait covers the outdated listing as well as the new one, and Pump then delivers what
    // they posted. Checking earlier could miss an old result that arrives last and replaces the
    // rows.
    ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
    Pump();
    FinishListings(Frame);
    EXPECT_EQ(S(tree->get_SelectedPath()), u"C:\\Slow");
    EXPECT_EQ(S(list->FolderPath), u"C:\\Slow");
    std::vector<std::u16string> rows;
    for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(S(list->ItemAt(i)->get_FileInfo()->Name));
    EXPECT_EQ(rows, (std::vector<std::u16string>{u"one.txt", u"three.txt", u"two.txt"}));
}

// The wizard runs modally without an owner: the explorer's boxes are the
// explorer's, the one its own click raises and the lost link its message raises.
TEST_F(ExplorerFrameTest, TheExplorersBoxesBelongToItWhileTheWizardIsModal) {
    // Qt takes over a changed modality when a window is next shown, so the dialog has to be hidden
    // around the change.
    MainDialog->hide();
    MainDialog->setWindowModality(Qt::WindowModal);
    MainDialog->show();
    Open(nullptr);
    ASSERT_EQ(QApplication::activeModalWidget(), MainDialog.get());
    // With No as the answer the question is shown and a.txt stays, which the last check of the
    // test relies on.
    BoxAnswer = Win32::IDNO;
    Select(Frame, true, u"C:\\src");
    SelectRows(Frame->LocalList()->ListCtrl(), {u"a.txt"});
    Frame->SetActivePane(Frame->LocalList());
    ASSERT_TRUE(Frame->OnCommand(Cmd::Delete));
    // The wizard active when the link goes.
    MainDialog->activateWindow();
    // Set directly as well, because activation through the window system may come late or not at
    // all in a test run.
    QApplication::setActiveWindow(MainDialog.get());
    Pump();
    BoxAnswer = Win32::IDOK;
    EXPECT_EQ(Os::SendMessage(Frame->MessageWindow.GetWindowId(), HVSyncLib::WM_CONNECTION_LOST, 0, 0), 0);
    const std::vector<toolstest::ShownBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Are you sure you want to delete 'C:\\src\\a.txt'?");
    EXPECT_EQ(boxes[1].text.rfind(u"The connection between the other computer was lost.", 0), 0u);
    // The dialog is modal and, for the second box, active too, so a box that took the active
    // window as its owner would fail here.
    for (const toolstest::ShownBox& box : boxes) EXPECT_EQ(box.owner, Frame);
    EXPECT_TRUE(fs::exists(Here / "src" / "a.txt"));
}

TEST_F(ExplorerFrameTest, AFileAndAFolderDroppedOnTheOtherComputerCopyInOneDialog) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    Select(Frame, false, u"C:\\dst");
    HVShare::CFileSystemListCtrl* local = Frame->LocalList()->ListCtrl();
    HVShare::CFileSystemListCtrl* remote = Frame->RemoteList()->ListCtrl();
    SelectRows(local, {u"a.txt", u"sub"});
    // A real mouse drag would run its own event loop, so the test places the dragged group where
    // the list's drag would put it and calls the drop target itself.
    HVShare::g_DraggedFileGroup = SmartPtr<Base::Object>(Frame->LocalList()->GetSelectedGroup().Get());
    // Hovering only asks for the effect. The group must survive it, since the drop in the next
    // step uses it again.
    EXPECT_EQ(Frame->RemoteList()->DropTarget()->OnDragOver(remote, EmptyPoint(remote)), HVShare::kDropEffectCopy);
    EXPECT_EQ(Frame->RemoteList()->DropTarget()->OnDrop(remote, EmptyPoint(remote)), 1);
    // The drop takes the group out of the global, so a later drag event does not meet a finished
    // one.
    EXPECT_FALSE(HVShare::g_DraggedFileGroup);
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "a.txt").string()), "alpha");
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "sub" / "b.txt").string()), "beta");
    EXPECT_NE(log.LineContaining("Drag and Drop file operation started"), "");
    EXPECT_NE(log.LineContaining("Drag and Drop file operation completed in: "), "");
    const std::string all = log.Contents();
    size_t n = 0;
    // Moves on by one after each hit and so counts the occurrences in the whole log. One start for
    // a file and a folder means one batch, not one per item.
    for (size_t at = all.find("file operation started"); at != std::string::npos;
         at = all.find("file operation started", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
    // The receiving pane shows the copy.
    FinishListings(Frame);
    EXPECT_GE(RowOf(remote, u"a.txt"), 0);
    EXPECT_GE(RowOf(remote, u"sub"), 0);
}

// The transfer dialog of a batch knows whether the batch works with the
// other computer (its items or its destination there), which its Cancel
// then says it waits for; a batch on this computer alone does not.
TEST_F(ExplorerFrameTest, TheTransferDialogKnowsWhetherItsBatchWorksWithTheOtherComputer) {
    // Both destinations already hold an a.txt, so each case raises the overwrite question. That
    // question is the moment at which the test can look at the dialog, which is gone when the
    // operation returns.
    WriteFile(Here / "src" / "other" / "a.txt", "old here");
    WriteFile(There / "dst" / "a.txt", "old there");
    WriteFile(There / "dst" / "back" / "a.txt", "there");
    Open(nullptr);
    struct Case {
        const char* name;
        const char16_t* file;
        bool fileThere;
        const char16_t* destination;
        bool destinationThere;
        bool expected;
    };
    const Case cases[] = {
        {"to the other computer", u"C:\\src\\a.txt", false, u"C:\\dst", true, true},
        {"from the other computer", u"C:\\dst\\back\\a.txt", true, u"C:\\src\\other", false, true},
        {"on this computer", u"C:\\src\\a.txt", false, u"C:\\src\\other", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The overwrite question, asked while the dialog is up, is answered No.
        int asked = 0;
        // Starts as the opposite of what is expected, so a case in which no dialog was found fails
        // and does not pass by accident.
        bool seen = !c.expected;
        // A number returned from the hook answers the box without showing it. The former hook is
        // kept and put back after the operation, so the fixture's own answers apply again.
        UILib::CMessageBox::TestHook previous =
            UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox&) -> std::optional<int> {
                ++asked;
                if (HVShare::CTransferProgressDlg* dialog = Frame->TransferDialog()) seen = dialog->WithOtherComputer;
                // No keeps the existing file, so the folders are unchanged for the next case and
                // for the checks after the loop.
                return Win32::IDNO;
            });
        SmartPtr<CUserFileOperation> op(new CUserFileOperation());
        auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
        files->Add(c.file);
        op->group = new HVShare::CFileGroup(files, new Base::List<String>(),
                                            c.fileThere ? RemotePlain.Get() : LocalPlain.Get());
        op->location = new HVShare::CDirectoryLocation(c.destination, c.destinationThere ? RemotePlain.Get()
                                                                                        : LocalPlain.Get());
        // The group and the location take their file system from the same two objects, so Validate
        // compares them rightly: different for the first two cases, the same for the third.
        ASSERT_TRUE(op->Validate());
        // Validate makes the third case a move, since both paths start with C on one file system.
        // All three are to run as copies, so the kind is set afterwards; set before, it would be
        // overwritten.
        op->kind = CUserFileOperation::KindCopy;
        Frame->OnStartFileOperation(op.Get());
        UILib::CMessageBox::SetTestHook(previous);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(seen, c.expected);
    }
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "a.txt").string()), "old there");
    EXPECT_EQ(hvtest::ReadFile((Here / "src" / "other" / "a.txt").string()), "old here");
}

// Links show as links in the list and are still left out of the copy of
// the folder that holds them, which says so.
TEST_F(ExplorerFrameTest, LinksShowAsShortcutsAndACopyLeavesThemOutAndSaysSo) {
    // A link's relative target counts from the folder that holds the link, so ../other leads from
    // src\sub to src\other, and b.txt is the file next to it.
    fs::create_directory_symlink("../other", Here / "src" / "sub" / "ToOther");
    fs::create_symlink("b.txt", Here / "src" / "sub" / "ToB.txt");
    Open(nullptr);
    Select(Frame, true, u"C:\\src\\sub");
    Select(Frame, false, u"C:\\dst");
    HVShare::CFileSystemListCtrl* local = Frame->LocalList()->ListCtrl();
    HVShare::CFileSystemListCtrl* remote = Frame->RemoteList()->ListCtrl();
    for (const char16_t* link : {u"ToOther", u"ToB.txt"}) {
        const int row = RowOf(local, link);
        ASSERT_GE(row, 0);
        // Column 2 is the type. A link is named as such there whether it points to a folder or to
        // a file.
        EXPECT_EQ(S(local->Model()->index(row, 2).data().toString()), u"Shortcut");
    }
    // Clears the boxes first, so that what said finds belongs to this drop.
    auto drop = [&](std::initializer_list<const char16_t*> rows) {
        ClearBoxes();
        SelectRows(local, rows);
        HVShare::g_DraggedFileGroup = SmartPtr<Base::Object>(Frame->LocalList()->GetSelectedGroup().Get());
        EXPECT_EQ(Frame->RemoteList()->DropTarget()->OnDrop(remote, EmptyPoint(remote)), 1);
        FinishListings(Frame);
    };
    // All the words must stand in one box. Words spread over several boxes do not count, as one
    // message is to name both links and the reason.
    auto said = [&](std::initializer_list<const char16_t*> words) {
        for (const auto& box : Boxes()) {
            bool all = true;
            for (const char16_t* w : words) all = all && box.text.find(w) != std::u16string::npos;
            if (all) return true;
        }
        return false;
    };
    // Joined only for the failure message, to show what was said instead.
    auto texts = [&] {
        std::string out;
        for (const auto& box : Boxes()) out += Base::String(box.text.c_str()).ToUtf8String() + "\n";
        return out;
    };
    // The folder that holds them: its file arrives, the links do not.
    Select(Frame, true, u"C:\\src");
    drop({u"sub"});
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "sub" / "b.txt").string()), "beta");
    // symlink_status looks at the link itself. A plain exists follows it, and a copied ToOther
    // would point to a folder that dst does not have, so the link would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(There / "dst" / "sub" / "ToOther")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(There / "dst" / "sub" / "ToB.txt")));
    EXPECT_TRUE(said({u"were left out of the copy", u"ToOther", u"ToB.txt", u"a link"})) << texts();
}

TEST_F(ExplorerFrameTest, CutPasteWithinAComputerMovesAndRefreshesBothTreesCopyLeavesItToThePane) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    // Held by a smart pointer from the next statement on, as the frame is given a plain pointer
    // and the test still reads kind from it.
    auto* op = new CUserFileOperation();
    SmartPtr<CUserFileOperation> hold(op);
    auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
    files->Add(u"C:\\src\\a.txt");
    op->group = new HVShare::CFileGroup(files, new Base::List<String>(), LocalPlain.Get());
    op->location = new HVShare::CDirectoryLocation(u"C:\\src\\other", LocalPlain.Get());
    ASSERT_TRUE(op->Validate());
    // The file's parent C:\src is not the target C:\src\other, the file system is the same object
    // and both paths start with C, so Validate arrives at a move.
    EXPECT_EQ(op->kind, CUserFileOperation::KindMove);
    // The answer 2 tells the caller that the frame has refreshed the trees itself. The copy at the
    // end of the test answers 0, which leaves the refresh to the pane.
    EXPECT_EQ(Frame->OnStartFileOperation(op), 2);
    EXPECT_TRUE(fs::exists(Here / "src" / "other" / "a.txt"));
    EXPECT_FALSE(fs::exists(Here / "src" / "a.txt"));
    // The list pane's own Cut and Paste: the frame refreshed (answer 2).
    Select(Frame, true, u"C:\\src\\other");
    HVShare::CFileSystemListCtrl* list = Frame->LocalList()->ListCtrl();
    SelectRows(list, {u"a.txt"});
    Frame->SetActivePane(Frame->LocalList());
    // Copy, not Cut, so the paste into C:\src has to leave the file in other too, although both
    // folders are on one drive and a drop there would move.
    ASSERT_TRUE(Frame->OnCommand(Cmd::Copy));
    Select(Frame, true, u"C:\\src");
    Frame->SetActivePane(Frame->LocalList());
    ASSERT_TRUE(Frame->IsCommandEnabled(Cmd::Paste));
    ASSERT_TRUE(Frame->OnCommand(Cmd::Paste));
    FinishListings(Frame);
    EXPECT_EQ(hvtest::ReadFile((Here / "src" / "a.txt").string()), "alpha");
    EXPECT_TRUE(fs::exists(Here / "src" / "other" / "a.txt"));
    // RowOf is negative for a name that has no row, so this says that the pasted file is
    // displayed.
    EXPECT_GE(RowOf(list, u"a.txt"), 0);
    // One paste only.
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::Paste));
    // A copy answers 0.
    auto* copy = new CUserFileOperation();
    SmartPtr<CUserFileOperation> holdCopy(copy);
    auto more = SmartPtr<Base::List<String>>(new Base::List<String>());
    more->Add(u"C:\\src\\a.txt");
    copy->group = new HVShare::CFileGroup(more, new Base::List<String>(), LocalPlain.Get());
    copy->location = new HVShare::CDirectoryLocation(u"C:\\dst", RemotePlain.Get());
    ASSERT_TRUE(copy->Validate());
    // The same file with a target on the other computer's file system: the letters are both C, but
    // the objects differ, which settles it as a copy.
    EXPECT_EQ(copy->kind, CUserFileOperation::KindCopy);
    EXPECT_EQ(Frame->OnStartFileOperation(copy), 0);
    EXPECT_TRUE(fs::exists(There / "dst" / "a.txt"));
}

TEST_F(ExplorerFrameTest, DeleteAsksWithThePathOrTheCountAndNoKeepsTheItems) {
    Open(nullptr);
    struct Case {
        // One item in total puts its path into the question, whether file or folder; two put the
        // number there, counted over both lists.
        std::vector<const char16_t*> files, folders;
        std::u16string text;
    } cases[] = {
        {{}, {u"C:\\src\\sub"}, u"Are you sure you want to delete 'C:\\src\\sub'?"},
        {{u"C:\\src\\a.txt"}, {}, u"Are you sure you want to delete 'C:\\src\\a.txt'?"},
        {{u"C:\\src\\a.txt"}, {u"C:\\src\\sub"}, u"Are you sure you want to delete the 2 items selected?"},
    };
    BoxAnswer = Win32::IDNO;
    for (const Case& c : cases) {
        ClearBoxes();
        SmartPtr<CUserFileOperation> op(new CUserFileOperation());
        auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
        auto folders = SmartPtr<Base::List<String>>(new Base::List<String>());
        for (auto* f : c.files) files->Add(f);
        for (auto* f : c.folders) folders->Add(f);
        op->group = new HVShare::CFileGroup(files, folders, LocalPlain.Get());
        // Set by hand with no location. Validate is for drops and pastes: it would reset the kind
        // to 0 and return early because the location is missing.
        op->kind = CUserFileOperation::KindDelete;
        EXPECT_EQ(Frame->OnStartFileOperation(op.Get()), 0);
        // Asserted before Boxes()[0] is used, since an empty vector has no first element.
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, c.text);
        EXPECT_EQ(Boxes()[0].type, static_cast<Win32::UINT>(Win32::MB_YESNO | Win32::MB_ICONWARNING));
    }
    EXPECT_TRUE(fs::exists(Here / "src" / "a.txt"));
    EXPECT_TRUE(fs::exists(Here / "src" / "sub"));
    // Yes deletes.
    BoxAnswer = Win32::IDYES;
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
    files->Add(u"C:\\src\\a.txt");
    op->group = new HVShare::CFileGroup(files, new Base::List<String>(), LocalPlain.Get());
    op->kind = CUserFileOperation::KindDelete;
    EXPECT_EQ(Frame->OnStartFileOperation(op.Get()), 0);
    EXPECT_FALSE(fs::exists(Here / "src" / "a.txt"));
    // The question has to reject a null operation by an exception with this text, before it builds
    // any message from it.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { Frame->ConfirmDelete(nullptr); }, u"Argument Op is NULL");
    // Both file systems are null in this first call and the message names the local one, so the
    // local one is checked first. The second call passes it and reaches the check of the remote
    // one.
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { CDragDropFrame(nullptr, nullptr, 0, 0, u"", Ui); }, u"Argument LocalFS is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>(
        [&] { CDragDropFrame(LocalPlain, nullptr, 0, 0, u"", Ui); }, u"Argument RemoteFS is NULL");
}

TEST_F(ExplorerFrameTest, ALockedPeerOrAVanishedSourceRunsNothing) {
    Open(nullptr);
    // Sets the kind without Validate, so what stops the two operations is the frame's own checks:
    // the lock in one case, the missing file in the other.
    auto make = [&](const char16_t* file) {
        SmartPtr<CUserFileOperation> op(new CUserFileOperation());
        auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
        files->Add(file);
        op->group = new HVShare::CFileGroup(files, new Base::List<String>(), LocalPlain.Get());
        op->location = new HVShare::CDirectoryLocation(u"C:\\dst", RemotePlain.Get());
        op->kind = CUserFileOperation::KindCopy;
        return op;
    };
    // The file and the target are both in order here, so the lock alone must stop the copy.
    PeerLocked = 1;
    EXPECT_EQ(Frame->OnStartFileOperation(make(u"C:\\src\\a.txt").Get()), 0);
    PeerLocked = 0;
    // The parent C:\src exists but GetFileInfo has nothing for gone.txt, so BuildTransfer gives
    // null and the frame reports that no transfer was started.
    EXPECT_EQ(Frame->OnStartFileOperation(make(u"C:\\src\\gone.txt").Get()), 0);
    const std::vector<toolstest::ShownBox> boxes = Boxes();
    // One box per attempt, in the order of the calls. The first attempt must not go on to build
    // its operations after its message.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"The other computer is currently locked.  Please login on the other computer to continue.");
    EXPECT_EQ(boxes[1].text,
              u"Unable to start the transfer, some of the files/folders to copy do not exist anymore.");
    EXPECT_FALSE(fs::exists(There / "dst" / "a.txt"));
}

TEST_F(ExplorerFrameTest, ClosingForgetsTheClipboardSoPasteIsDisabledAfterReopening) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    SelectRows(Frame->LocalList()->ListCtrl(), {u"a.txt"});
    Frame->SetActivePane(Frame->LocalList());
    // Cut rather than Copy, so that both globals are set and closing has two things to reset.
    ASSERT_TRUE(Frame->OnCommand(Cmd::Cut));
    ASSERT_TRUE(HVShare::FileGroupOf(HVShare::g_ClipboardFileGroup));
    CloseFrame();
    EXPECT_FALSE(HVShare::g_ClipboardFileGroup);
    EXPECT_EQ(HVShare::g_ClipboardIsCut, 0);
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    // The list shows a folder that could take a paste, so the command is disabled for want of a
    // group and not for want of a target.
    Frame->SetActivePane(Frame->LocalList());
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::Paste));
    EXPECT_FALSE(Frame->Button(Cmd::Paste)->isEnabled());
}

TEST_F(ExplorerFrameTest, TheLostLinkWithoutATransferShows102AndRestartsOnceForTheFirstWindow) {
    Open(nullptr);
    // Called directly, with no transfer running, so the message and the restart are not preceded
    // by the end of a dialog or task.
    EXPECT_EQ(Frame->OnConnectionLost(), 0);
    EXPECT_EQ(Ui->Restarts.load(), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.rfind(u"The connection between the other computer was lost.", 0), 0u);
    // A second window after it: nothing more.
    EXPECT_EQ(Frame->OnConnectionLost(), 0);
    // Unchanged at 1 after the second call. Several windows are told about the same lost link, and
    // just the first of them may report it and restart.
    EXPECT_EQ(Ui->Restarts.load(), 1);
    EXPECT_EQ(Boxes().size(), 1u);
    // 1325 is ignored.
    EXPECT_EQ(Os::SendMessage(Frame->MessageWindow.GetWindowId(), HVSyncLib::WM_PEER_CONNECTED, 0, 0), 0);
}

// The lost link arrives while the question's box is open (the task waits in
// its send for the box's answer): the box is closed with the cancel answer,
// the task ends, the dialog closes, then 102 and one restart.
TEST_F(ExplorerFrameTest, TheLostLinkDuringAQuestionEndsTheTaskClosesTheDialogAndRestartsOnce) {
    // A file of the same name with other contents is what makes the copy stop and ask.
    WriteFile(There / "dst" / "a.txt", "old");
    Frame = CDragDropFrame::LoadNew(new CDragDropFrame(LocalPlain, RemotePlain, 0, 0, u"HKCU\\Software\\Halvern Share", Ui));
    ASSERT_NE(Frame, nullptr);
    Ui->ExplorerWindow = Frame;
    Frame->show();
    Activate();
    // Taken now, so that the hook can post to the window without going through the frame object.
    const Os::HWND frameWindow = Frame->MessageWindow.GetWindowId();
    // The overwrite question stays open; the link is lost from inside its loop.
    std::vector<std::u16string> shown;
    UILib::CMessageBox::TestHook previous =
        UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox& box) -> std::optional<int> {
            // Recorded before the answer is chosen, so the order of the texts is the order in
            // which the boxes came up.
            shown.push_back(S(box.Text));
            // The low four bits of a box type are its set of buttons. Anything but Yes, No and
            // Cancel is not the overwrite question and is answered OK at once.
            if ((box.Type & 0xF) != Win32::MB_YESNOCANCEL) return Win32::IDOK;
            // Posted, not sent: the hook must return first so that the box opens, and its message
            // loop then delivers the lost link while the question is up.
            Os::PostMessage(frameWindow, HVShare::WM_CONNECTION_LOST, 0, 0);
            // No value means that the box is really shown, where the other tests answer it unseen.
            return std::nullopt;
        });
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
    files->Add(u"C:\\src\\a.txt");
    op->group = new HVShare::CFileGroup(files, new Base::List<String>(), LocalPlain.Get());
    op->location = new HVShare::CDirectoryLocation(u"C:\\dst", RemotePlain.Get());
    ASSERT_TRUE(op->Validate());
    // Returns after the question, the task and the dialog have all ended. If one of them went on
    // waiting for the others, the test would hang here.
    const Win32::LRESULT started = Frame->OnStartFileOperation(op.Get());
    UILib::CMessageBox::SetTestHook(previous);
    EXPECT_EQ(started, 0);
    // The question and the message about the link, and no further box, for instance about a failed
    // transfer.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind(u"The file 'C:\\dst\\a.txt", 0), 0u);
    EXPECT_EQ(shown[1].rfind(u"The connection between the other computer was lost.", 0), 0u);
    EXPECT_EQ(Ui->Restarts.load(), 1);
    EXPECT_EQ(Frame->TransferDialog(), nullptr);
    SmartPtr<OrvelleLib::CSyncEngine> engine = Ui->GetSyncEngine();
    ASSERT_TRUE(engine && engine->FileOperationTask);
    // The dialog being gone does not prove that the task has ended, so the task itself is asked.
    EXPECT_FALSE(engine->FileOperationTask->IsRunning());
    // The question got the cancel answer: the file was not overwritten.
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "a.txt").string()), "old");
    // The page after it shows nothing more.
    ClearBoxes();
    // The page behind the explorer receives the same news. There may be no page window, in which
    // case nothing is sent and the checks below still hold.
    if (Os::HWND page = Ui->CurrentPageWindow.load()) Os::SendMessage(page, HVShare::WM_CONNECTION_LOST, 0, 0);
    Pump();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Ui->Restarts.load(), 1);
}

// ---- Views and drop targets --------------------------------------------------------------------

TEST_F(ExplorerFrameTest, TheDropEffectsFollowTheValidation) {
    fs::create_directories(Here / "src" / "other" / "deeper");
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    Select(Frame, false, u"C:\\dst");
    HVShare::CFileSystemListCtrl* local = Frame->LocalList()->ListCtrl();
    HVShare::CFileSystemListCtrl* remote = Frame->RemoteList()->ListCtrl();
    // One file is selected, so every effect below depends on the place under the pointer alone.
    SelectRows(local, {u"a.txt"});
    HVShare::g_DraggedFileGroup = SmartPtr<Base::Object>(Frame->LocalList()->GetSelectedGroup().Get());
    auto* localTarget = Frame->LocalList()->DropTarget();
    // Across computers: copy.
    EXPECT_EQ(Frame->RemoteList()->DropTarget()->OnDragOver(remote, EmptyPoint(remote)), HVShare::kDropEffectCopy);
    // Onto a folder row on the same drive: move, and the row is highlighted.
    const int other = RowOf(local, u"other");
    ASSERT_GE(other, 0);
    // Over a folder row the target is that folder, C:\src\other, and not the folder the list
    // shows; this is why the same file can be moved from within one list.
    EXPECT_EQ(localTarget->OnDragOver(local, RowPoint(local, other)), HVShare::kDropEffectMove);
    EXPECT_EQ(localTarget->HighlightedRow, other);
    const int sub = RowOf(local, u"sub");
    EXPECT_EQ(localTarget->OnDragOver(local, RowPoint(local, sub)), HVShare::kDropEffectMove);
    // Moving on to the next folder must carry the highlight along, not leave it on the first one.
    EXPECT_EQ(localTarget->HighlightedRow, sub);
    // Over its own folder: the move effect, but the drop does nothing.
    EXPECT_EQ(localTarget->OnDragOver(local, EmptyPoint(local)), HVShare::kDropEffectMove);
    EXPECT_EQ(localTarget->HighlightedRow, -1);
    // Highlights a row again, since the step before had already cleared it and the leave would
    // have nothing to prove.
    localTarget->OnDragOver(local, RowPoint(local, sub));
    localTarget->OnDragLeave(local);
    EXPECT_EQ(localTarget->HighlightedRow, -1);
    // The answer 1 says that the drop was dealt with, not that something was moved; the file is
    // still in place and the dragged group is gone.
    EXPECT_EQ(localTarget->OnDrop(local, EmptyPoint(local)), 1);
    EXPECT_TRUE(fs::exists(Here / "src" / "a.txt"));
    EXPECT_FALSE(HVShare::g_DraggedFileGroup);
    // The tree item of its own folder: no effect and no highlight.
    HVShare::g_DraggedFileGroup = SmartPtr<Base::Object>(Frame->LocalList()->GetSelectedGroup().Get());
    // The group was set anew just above, because the drop before had taken it.
    HVShare::CFileSystemTreeCtrl* tree = Frame->LocalTree()->Tree();
    const QModelIndex own = tree->FindItemByPath(u"C:\\src");
    ASSERT_TRUE(own.isValid());
    // The item has to be inside the viewport, or the centre of its rectangle would not be a point
    // over the item.
    tree->scrollTo(own);
    const QPoint ownPoint = tree->visualRect(own).center();
    // The tree differs from the list here: with the file's own folder under the pointer the list
    // still shows the move effect, while the tree refuses.
    EXPECT_EQ(Frame->LocalTree()->DropTarget()->OnDragOver(tree, ownPoint), HVShare::kDropEffectNone);
    EXPECT_FALSE(tree->GetDropHighlightItem().isValid());
    const QModelIndex subItem = tree->FindItemByPath(u"C:\\src\\sub");
    ASSERT_TRUE(subItem.isValid());
    EXPECT_EQ(Frame->LocalTree()->DropTarget()->OnDragOver(tree, tree->visualRect(subItem).center()),
              HVShare::kDropEffectMove);
    EXPECT_EQ(tree->GetDropHighlightItem(), subItem);
    // Another window is not a control of the target's class.
    EXPECT_EQ(localTarget->OnDragOver(Frame, QPoint(1, 1)), HVShare::kDropEffectNone);
    // The other way round: a list handed to the tree's target is refused as well, even while the
    // dragged group is set.
    EXPECT_EQ(Frame->LocalTree()->DropTarget()->OnDragOver(local, QPoint(1, 1)), HVShare::kDropEffectNone);
    // A drop on a tree item moves there; both panes refreshed by the frame.
    EXPECT_EQ(Frame->LocalTree()->DropTarget()->OnDrop(tree, tree->visualRect(subItem).center()), 1);
    FinishListings(Frame);
    EXPECT_TRUE(fs::exists(Here / "src" / "sub" / "a.txt"));
    EXPECT_FALSE(fs::exists(Here / "src" / "a.txt"));
    // Negative means that the row is gone. The list shows C:\src, out of which the file was moved,
    // though the drop was made on the tree.
    EXPECT_LT(RowOf(local, u"a.txt"), 0);
    EXPECT_FALSE(tree->GetDropHighlightItem().isValid());
}

// Sends Qt's own drag events to the viewport, where the other tests call the drop target directly,
// so the way from the event to the target is covered too.
TEST_F(ExplorerFrameTest, AnotherProgramsFileDragIsIgnoredThroughTheViewport) {
    Open(nullptr);
    Select(Frame, false, u"C:\\dst");
    HVShare::CFileSystemListCtrl* remote = Frame->RemoteList()->ListCtrl();
    QWidget* viewport = remote->CurrentView()->viewport();
    QMimeData data;
    // A file address as a file manager would offer it. The dragged group is not set, and that is
    // what makes this drag a foreign one.
    data.setUrls({QUrl::fromLocalFile((Here / "src" / "a.txt").string().c_str())});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // Qt delivers the moves that follow only for an accepted enter, so the enter is accepted in
    // general and the refusal comes with the move.
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_FALSE(move.isAccepted());
    // Sent although the move was refused, which Qt would not do by itself, to see that the drop
    // too leaves the files alone.
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_FALSE(fs::exists(There / "dst" / "a.txt"));
    // The explorer's own drag through the same events copies.
    SelectRows(Frame->LocalList()->ListCtrl(), {});
    Select(Frame, true, u"C:\\src");
    SelectRows(Frame->LocalList()->ListCtrl(), {u"a.txt"});
    HVShare::g_DraggedFileGroup = SmartPtr<Base::Object>(Frame->LocalList()->GetSelectedGroup().Get());
    // Carries no data at all: the explorer knows its own drag by the group in the global and takes
    // the paths from there.
    QMimeData empty;
    QDragEnterEvent ownEnter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &ownEnter);
    EXPECT_TRUE(ownEnter.isAccepted());
    QDragMoveEvent ownMove(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, &empty, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(viewport, &ownMove);
    EXPECT_TRUE(ownMove.isAccepted());
    // The event offers copy and move, and the view must narrow that to the action it will take,
    // since the pointer's shape follows it.
    EXPECT_EQ(ownMove.dropAction(), Qt::CopyAction);
    QDropEvent ownDrop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &ownDrop);
    FinishListings(Frame);
    EXPECT_EQ(hvtest::ReadFile((There / "dst" / "a.txt").string()), "alpha");
    EXPECT_GE(RowOf(remote, u"a.txt"), 0);
}

TEST_F(ExplorerFrameTest, TheCaptionBarIsGreyWithThePeerNameAsPlainText) {
    // The name looks like markup. A label that guesses its text format would show a bold x, so the
    // caption must be drawn as plain text.
    Open(u"<b>x</b>");
    HVShare::CNavigationView* nav = Frame->RemoteTree();
    EXPECT_EQ(S(nav->Caption), u"Connected Computer (<b>x</b>)");
    const QImage image = nav->grab().toImage();
    const int h = nav->CaptionBarHeight();
    // CaptionHeight counts for 96 dots per inch and is scaled in whole numbers: a height of 20
    // becomes 20 * 144 / 96 = 30 on a display of 144.
    EXPECT_EQ(h, nav->CaptionHeight * nav->logicalDpiY() / 96);
    // A point near the right end of the bar's top row, away from the text, so that it shows the
    // background colour.
    EXPECT_EQ(image.pixelColor(image.width() - 2, 1).rgb(), QColor(133, 133, 133).rgb());
    bool white = false;
    // Looks for one purely white pixel in the left part of the bar, where the text stands. On a
    // grey background this shows that text was drawn, without depending on the font.
    for (int y = 5; y < h && !white; ++y)
        for (int x = 5; x < std::min(image.width(), 200) && !white; ++x) white = image.pixelColor(x, y) == Qt::white;
    EXPECT_TRUE(white);
    // The tree begins where the bar ends, with no gap and no overlap.
    EXPECT_EQ(nav->Tree()->geometry().top(), h);
}

TEST_F(ExplorerFrameTest, TheTreeMenuSelectsFirstAndNamesExpandOrCollapse) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    HVShare::CFileSystemTreeCtrl* tree = Frame->LocalTree()->Tree();
    const QModelIndex sub = tree->FindItemByPath(u"C:\\src\\sub");
    ASSERT_TRUE(sub.isValid());
    // The pointer is over sub while src is selected, so the menu has to select the item before it
    // is built, or its commands would act on src.
    QMenu* menu = Frame->LocalTree()->ShowContextMenu(tree->viewport()->mapToGlobal(tree->visualRect(sub).center()), false);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(S(tree->get_SelectedPath()), u"C:\\src\\sub");
    EXPECT_EQ(S(menu->defaultAction()->text()), u"Expand");
    EXPECT_TRUE(menu->defaultAction()->font().bold());
    // The call hands back the menu it made, and the test deletes it before asking for the next.
    delete menu;
    // Makes src an open item, for which the same default entry must read Collapse.
    tree->ExpandItem(tree->FindItemByPath(u"C:\\src"));
    menu = Frame->LocalTree()->ShowContextMenu(
        tree->viewport()->mapToGlobal(tree->visualRect(tree->FindItemByPath(u"C:\\src")).center()), false);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(S(menu->defaultAction()->text()), u"Collapse");
    delete menu;
    // Near the bottom right corner there is no item under the pointer, and without an item there
    // is no menu.
    EXPECT_EQ(Frame->LocalTree()->ShowContextMenu(tree->viewport()->mapToGlobal(QPoint(tree->width() - 8, tree->height() - 8)), false),
              nullptr);
    // Drive items: paste and new folder only.
    tree->ExpandToPath(u"C:", 1);
    Frame->SetActivePane(Frame->LocalTree());
    // A drive can be neither moved, deleted nor renamed, so these stay disabled although an item
    // is selected.
    for (Win32::UINT id : {Cmd::Cut, Cmd::Copy, Cmd::Delete, Cmd::Rename}) EXPECT_FALSE(Frame->IsCommandEnabled(id)) << id;
    EXPECT_TRUE(Frame->IsCommandEnabled(Cmd::NewFolder));
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::SelectAll));
}

TEST_F(ExplorerFrameTest, ListRenameNewFolderAndTheLockedPeer) {
    Open(nullptr);
    // Written after the frame has opened, so the list may not know it yet; hence the Refresh
    // before the row is looked up.
    WriteFile(Here / "src" / "report.docx", "r");
    Select(Frame, true, u"C:\\src");
    HVShare::CFileSystemListView* view = Frame->LocalList();
    HVShare::CFileSystemListCtrl* list = view->ListCtrl();
    list->Refresh();
    FinishListings(Frame);
    const int row = RowOf(list, u"report.docx");
    ASSERT_GE(row, 0);
    ASSERT_TRUE(view->BeginLabelEdit(row));
    ASSERT_NE(view->LabelEditor(), nullptr);
    // Only the stem is selected, so that typing replaces it and keeps the extension.
    EXPECT_EQ(S(view->LabelEditor()->selectedText()), u"report");
    QTest::keyClick(view->LabelEditor(), Qt::Key_Escape);
    // EndLabelEdit takes the new name directly and answers 0 for refused, 1 for renamed, so the
    // checks of a name can be tested without typing it.
    EXPECT_EQ(view->EndLabelEdit(row, u"bad?name"), 0);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().text, u"A filename can't contain any of the following characters: / : * ? \" < > |");
    EXPECT_EQ(view->EndLabelEdit(row, u"summary.docx"), 1);
    EXPECT_TRUE(fs::exists(Here / "src" / "summary.docx"));
    // The item at the same row carries the new name at once, before the folder is listed again.
    EXPECT_EQ(S(list->ItemAt(row)->get_FileInfo()->Name), u"summary.docx");
    // New folders: "New Folder", then "New Folder (1)".
    list->SelectionModel()->clearSelection();
    Frame->SetActivePane(view);
    ASSERT_TRUE(Frame->OnCommand(Cmd::NewFolder));
    EXPECT_TRUE(fs::is_directory(Here / "src" / "New Folder"));
    FinishListings(Frame);  // its name is edited once the list shows it
    ASSERT_NE(view->LabelEditor(), nullptr);
    // Escape ends the edit but keeps the folder under its default name, so the next New Folder
    // meets it and has to choose the name with the number.
    QTest::keyClick(view->LabelEditor(), Qt::Key_Escape);
    ASSERT_TRUE(Frame->OnCommand(Cmd::NewFolder));
    EXPECT_TRUE(fs::is_directory(Here / "src" / "New Folder (1)"));
    FinishListings(Frame);
    if (view->LabelEditor()) QTest::keyClick(view->LabelEditor(), Qt::Key_Escape);
    // The other computer locked: 216, nothing renamed or made.
    PeerLocked = 1;
    ClearBoxes();
    // The rename concerns this computer alone and is refused all the same while the other one is
    // locked.
    EXPECT_EQ(view->EndLabelEdit(RowOf(list, u"summary.docx"), u"x.docx"), 0);
    // True says that the command was handled; the missing folder and the warning show that it was
    // turned down.
    ASSERT_TRUE(Frame->OnCommand(Cmd::NewFolder));
    EXPECT_FALSE(fs::exists(Here / "src" / "New Folder (2)"));
    EXPECT_FALSE(fs::exists(Here / "src" / "x.docx"));
    // One warning for the rename and one for the new folder.
    ASSERT_EQ(Boxes().size(), 2u);
    for (const auto& b : Boxes()) EXPECT_EQ(b.type, static_cast<Win32::UINT>(Win32::MB_OK | Win32::MB_ICONWARNING));
    PeerLocked = 0;
    // Double-clicking a folder row opens it in the tree; a file does nothing.
    view->OpenItem(RowOf(list, u"summary.docx"));
    EXPECT_EQ(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src");
    view->OpenItem(RowOf(list, u"sub"));
    FinishListings(Frame);
    EXPECT_EQ(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub");
    EXPECT_EQ(S(list->FolderPath), u"C:\\src\\sub");
}

// An edit keeps its file when the rows are filled again or sorted under the
// open editor: F5 after another file arrived (the list sorted by size
// before), Show Hidden Files, a re-sort; a file that is gone ends the edit
// with nothing renamed.
TEST_F(ExplorerFrameTest, AnEditRenamesItsFileWhateverHappensToTheRowsMeanwhile) {
    Open(nullptr);
    ASSERT_EQ(Frame->IsCommandChecked(Cmd::ShowHiddenFiles), 0);
    const fs::path dir = Here / "ren";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, size_t>> files;  // name, size
        const char* edited;
        // What happens to the rows between typing the name and pressing Return.
        std::function<void()> meanwhile;
        const char* renamedTo;  // null: nothing renamed
    };
    // With sizes ascending, archive.bin (10) and notes.txt (500) are rows 0 and 1. aaa.txt (1)
    // then arrives as row 0 and pushes notes.txt to row 2, so an edit that had kept row 1 would
    // rename archive.bin. The other cases shift the rows as well, and in the last one keep.txt
    // remains as a neighbour that must not be renamed.
    const Case cases[] = {
        {"F5 in a size-sorted list, another file arrived",
         {{"archive.bin", 10}, {"notes.txt", 500}},
         "notes.txt",
         [&] {
             // One byte, the smallest file, so that it sorts ahead of the file being edited.
             WriteFile(dir / "aaa.txt", "x");
             ASSERT_TRUE(Frame->OnCommand(Cmd::Refresh));
         },
         "renamed.txt"},
        {"Show Hidden Files", {{".profile", 3}, {"a.txt", 4}}, "a.txt",
         [&] { ASSERT_TRUE(Frame->OnCommand(Cmd::ShowHiddenFiles)); }, "renamed.txt"},
        {"a re-sort", {{"big.bin", 900}, {"small.txt", 1}}, "small.txt",
         [&] { ASSERT_TRUE(Frame->OnCommand(Cmd::SortDescending)); }, "renamed.txt"},
        {"the file gone, then F5", {{"keep.txt", 1}, {"gone.txt", 2}}, "gone.txt",
         [&] {
             fs::remove(dir / "gone.txt");
             ASSERT_TRUE(Frame->OnCommand(Cmd::Refresh));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its renamed.txt behind, which would both block the new rename and
        // satisfy the check for it.
        fs::remove_all(dir);
        for (const auto& [name, size] : c.files) WriteFile(dir / name, std::string(size, 'r'));
        // The command toggles, so it is sent only when an earlier case left the switch on. The
        // case that shows hidden files must start with .profile out of sight.
        if (Frame->IsCommandChecked(Cmd::ShowHiddenFiles) == 1) ASSERT_TRUE(Frame->OnCommand(Cmd::ShowHiddenFiles));
        Select(Frame, true, u"C:\\ren");
        HVShare::CFileSystemListView* view = Frame->LocalList();
        HVShare::CFileSystemListCtrl* list = view->ListCtrl();
        list->Refresh();
        FinishListings(Frame);
        ASSERT_TRUE(Frame->OnCommand(Cmd::SortSize));
        // Kept in a variable because SelectRows is given a pointer into it.
        const std::u16string edited = QString::fromUtf8(c.edited).toStdU16String();
        SelectRows(list, {edited.c_str()});
        Frame->SetActivePane(view);
        ASSERT_TRUE(Frame->OnCommand(Cmd::Rename));
        QLineEdit* editor = view->LabelEditor();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("renamed.txt"));
        // Runs with the new name typed but not confirmed, and the wait after it lets the new rows
        // arrive under the open editor.
        c.meanwhile();
        FinishListings(Frame);
        // When the file has gone, the edit is already over by now, and there is no editor to
        // receive the key.
        if (view->LabelEditor()) QTest::keyClick(view->LabelEditor(), Qt::Key_Return);
        EXPECT_EQ(view->LabelEditor(), nullptr);
        for (const auto& [name, size] : c.files) {
            const bool renamed = c.renamedTo && std::string(name) == c.edited;
            const bool gone = !c.renamedTo && std::string(name) == c.edited;
            // A file is expected on disk unless it was renamed or had been removed. In the case of
            // notes.txt this means notes.txt gone and archive.bin kept.
            EXPECT_EQ(fs::exists(dir / name), !renamed && !gone) << name;
        }
        EXPECT_EQ(fs::exists(dir / "renamed.txt"), c.renamedTo != nullptr);
        if (c.renamedTo) {
            const int row = RowOf(list, u"renamed.txt");
            ASSERT_GE(row, 0);
            EXPECT_EQ(list->Model()->data(list->Model()->index(row, 0)).toString(), QStringLiteral("renamed.txt"));
        }
    }
}

// The window going inactive under an open edit (another window taking the
// focus: another program's, a box of another window) is no end of the edit:
// nothing is renamed meanwhile, the editor keeps what was typed and has the
// focus again once the window is active again, also after an F5 meanwhile,
// and Return then renames. The focus moved elsewhere in the window still
// ends it, with its text.
TEST_F(ExplorerFrameTest, AnEditGoesOnWhileTheWindowIsInactive) {
    Open(nullptr);
    const fs::path dir = Here / "inactive";
    struct Case {
        const char* what;
        bool refreshMeanwhile;
    };
    const Case cases[] = {{"another window active", false}, {"another window active, F5 meanwhile", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir / "Drafts");
        WriteFile(dir / "budget.xls", "numbers");
        // Starts with the focus in the list, as a user would, so the focus has a real place from
        // which it moves to the editor.
        QLineEdit* editor = BeginLocalRename(u"C:\\inactive", u"Drafts");
        ASSERT_NE(editor, nullptr);
        HVShare::CFileSystemListView* view = Frame->LocalList();
        HVShare::CFileSystemListCtrl* list = view->ListCtrl();
        ASSERT_EQ(QApplication::focusWidget(), editor);
        // Ctrl+A is a command of the frame as well. Here the editor has to take it, or the rows
        // would be selected and "Final" would not replace the old name.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Final"));

        // A local window without a parent, so for the application it is a separate top level
        // window, and it is gone at the end of the round.
        QWidget other;
        other.setWindowTitle(QStringLiteral("another window"));
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        Pump();
        // Makes sure that the frame really lost its activation; otherwise the checks below would
        // prove nothing.
        ASSERT_FALSE(Frame->isActiveWindow());
        // The same editor object, not a new one opened for the same row.
        EXPECT_EQ(view->LabelEditor(), editor);
        EXPECT_TRUE(fs::is_directory(dir / "Drafts"));
        EXPECT_FALSE(fs::exists(dir / "Final"));
        if (c.refreshMeanwhile) {
            // Archive comes before Drafts by name, so the refresh moves the edited row down while
            // the editor is open and the window inactive.
            fs::create_directories(dir / "Archive");
            ASSERT_TRUE(Frame->OnCommand(Cmd::Refresh));
            FinishListings(Frame);
            EXPECT_GE(RowOf(list, u"Archive"), 0);
        }
        other.hide();
        Activate();
        ASSERT_EQ(view->LabelEditor(), editor);
        EXPECT_EQ(S(editor->text()), u"Final");
        // Nothing here sets the focus to the editor; it has to come back by itself when the window
        // is active again.
        EXPECT_EQ(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(view->LabelEditor(), nullptr);
        EXPECT_TRUE(fs::is_directory(dir / "Final"));
        EXPECT_FALSE(fs::exists(dir / "Drafts"));
        EXPECT_GE(RowOf(list, u"Final"), 0);
    }
    // Focus moved inside the window: the edit ends with its text.
    Frame->LocalList()->ListCtrl()->Refresh();
    FinishListings(Frame);
    SelectRows(Frame->LocalList()->ListCtrl(), {u"budget.xls"});
    ASSERT_TRUE(Frame->OnCommand(Cmd::Rename));
    QLineEdit* editor = Frame->LocalList()->LabelEditor();
    ASSERT_NE(editor, nullptr);
    // Typed without selecting first: the editor starts with the stem "budget" selected, so the
    // typing gives costs.xls.
    QTest::keyClicks(editor, QStringLiteral("costs"));
    // The window stays active and the focus goes to another widget in it. That is a user leaving
    // the editor, which confirms the text, unlike a change of window.
    Frame->LocalTree()->Tree()->setFocus(Qt::MouseFocusReason);
    Pump();
    EXPECT_EQ(Frame->LocalList()->LabelEditor(), nullptr);
    EXPECT_TRUE(fs::exists(dir / "costs.xls"));
}

// Return in the editor with a name that is refused: the box of the refusal
// is shown while the editor's Return is still being delivered, the edit ends
// and nothing is renamed (the editor goes only once its key is handled).
TEST_F(ExplorerFrameTest, ReturnWithARefusedNameShowsTheBoxAndEndsTheEdit) {
    Open(nullptr);
    const fs::path dir = Here / "refused";
    struct Case {
        const char* what;
        const char* typed;
        int locked;
        // The text of the refusal for the locked session is not compared, only that it is a
        // warning with an OK button.
        const char16_t* box;  // null: only its type is checked
    };
    const Case cases[] = {
        {"a character a name may not hold", "bad?name.txt", 0,
         u"A filename can't contain any of the following characters: / : * ? \" < > |"},
        {"the other computer's session locked", "other.txt", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        WriteFile(dir / "report.txt", "r");
        // A QPointer turns null when the editor is deleted, so the last check of the round can ask
        // about it without touching a dead object.
        QPointer<QLineEdit> editor = BeginLocalRename(u"C:\\refused", u"report.txt");
        ASSERT_NE(editor, nullptr);
        HVShare::CFileSystemListView* view = Frame->LocalList();
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromUtf8(c.typed));
        ClearBoxes();
        PeerLocked = c.locked;
        bool delivering = true, goneWhileDelivering = false;
        // destroyed is emitted while the object goes, so the value of delivering at that moment
        // tells whether the editor died under its own key event. The names captured by reference
        // outlive the editor, since its deletion is forced before the round ends.
        QObject::connect(editor, &QObject::destroyed, [&] { goneWhileDelivering = delivering; });
        QTest::keyClick(editor, Qt::Key_Return);
        delivering = false;
        // Reset before any check can leave the test early, and ahead of the next case.
        PeerLocked = 0;
        EXPECT_FALSE(goneWhileDelivering) << "the editor was deleted while its Return was delivered";
        EXPECT_EQ(view->LabelEditor(), nullptr);
        // One box: the refusal must not be repeated when the box takes the focus from the editor
        // and so would end the edit a second time.
        ASSERT_EQ(Boxes().size(), 1u);
        if (c.box) EXPECT_EQ(Boxes().back().text, c.box);
        else EXPECT_EQ(Boxes().back().type, static_cast<Win32::UINT>(Win32::MB_OK | Win32::MB_ICONWARNING));
        EXPECT_TRUE(fs::exists(dir / "report.txt"));
        EXPECT_FALSE(fs::exists(dir / c.typed));
        // Deletions put off with deleteLater wait for an event loop to come round to them. This
        // runs them now, so that the editor is seen to go and not merely to be hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(editor.isNull());
    }
}

// F5 under an open edit of the other computer's list, the tree showing the
// folder expanded: the tree's listing of the folder and the list's come back
// one after the other, in either order held at a gate, and the edit stays
// over the same folder throughout (a folder that arrived before it in the
// order moves it down a row); Return renames that folder, also when pressed
// while a listing is held.
TEST_F(ExplorerFrameTest, AnEditOfTheOtherComputersListStaysOverItsFolderWhicheverListingOfF5ComesBackFirst) {
    struct Case {
        const char* what;
        // Chooses which of the two listings started by F5 stops at the gate; the other is free to
        // come back first.
        bool holdTree;        // else the list's listing is held
        // With true the name is confirmed while that listing is still out, so its result arrives
        // after the rename.
        bool returnWhileHeld;
    };
    const Case cases[] = {{"the tree's listing held, the list's after it", true, false},
                          {"the list's listing held, the tree back before", false, false},
                          {"Return while the tree's listing is held", true, true},
                          {"Return while the list's listing is held", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path projects = There / "Projects";
        fs::remove_all(projects);
        fs::create_directories(projects / "Drafts");
        WriteFile(projects / "Drafts" / "draft 1.txt", "first draft");
        WriteFile(projects / "budget.xls", "numbers");
        WriteFile(projects / "notes.txt", "notes");
        // Shared with the listings' threads, which may outlive the frame.
        auto gate = std::make_shared<explorertest::Gate>();
        // The same function also serves the listings that open the frame. The flag is raised just
        // before F5, so those earlier ones pass.
        auto armed = std::make_shared<std::atomic<bool>>(false);
        struct OpenAtEnd {
            std::shared_ptr<explorertest::Gate> gate;
            ~OpenAtEnd() { gate->Open(); }
        } openAtEnd{gate};  // a failed check leaves no listing held
        SmartPtr<OrvelleLib::IFileSystem> inner = RemotePlain;
        SmartPtr<explorertest::RecordingFs> remote = new explorertest::RecordingFs(inner);
        // The tree lists subfolders only; the list asks for the files first.
        auto hold = [gate, armed](const char16_t* path) {
            // exchange lowers the flag as it reads it, so one call stops and later ones for the
            // same folder go through. The path comes first in the test so that other folders do
            // not take the flag.
            if (String(path) == u"C:\\Projects" && armed->exchange(false)) gate->Pass();
        };
        if (c.holdTree)
            remote->subFolders = [inner, hold](const char16_t* path) {
                // Stops before reading, so the held listing sees the folder as it is once the gate
                // opens, with Final already there if the name was confirmed meanwhile.
                hold(path);
                return inner->GetSubFolders(path);
            };
        else
            remote->files = [inner, hold](const char16_t* path) {
                hold(path);
                return inner->GetFiles(path);
            };
        ShowFrame(remote);
        Select(Frame, false, u"C:\\Projects");
        HVShare::CFileSystemTreeCtrl* tree = Frame->RemoteTree()->Tree();
        HVShare::CFileSystemListView* view = Frame->RemoteList();
        HVShare::CFileSystemListCtrl* list = view->ListCtrl();
        // F5 makes the tree list the folders that are expanded. Were this one closed, the tree
        // would have no listing of it to hold.
        ASSERT_TRUE(tree->isExpanded(tree->FindItemByPath(u"C:\\Projects")));
        ASSERT_GE(RowOf(list, u"Drafts"), 0);
        SelectRows(list, {u"Drafts"});
        Frame->SetActivePane(view);
        list->CurrentView()->setFocus();
        ASSERT_TRUE(Frame->OnCommand(Cmd::Rename));
        QLineEdit* editor = view->LabelEditor();
        ASSERT_NE(editor, nullptr);

        // Appears while the editor is open. It sorts directly before Drafts and moves the edited
        // row from 0 to 1 as soon as the list has been filled again.
        fs::create_directories(projects / "Archive");
        // Raised after the edit began and immediately before the refresh, so it is a listing of
        // this F5 that gets caught.
        armed->store(true);
        ASSERT_TRUE(Frame->OnCommand(Cmd::Refresh));
        // The tree's walk goes on as its listings come back, until the one held.
        for (int i = 0; i < 100000 && gate->Arrived() == 0; ++i) {
            // The results are handled on this thread, and handling one starts the next, so simply
            // sleeping would wait for nothing. The loop ends after 100000 rounds of at least a
            // millisecond, and the check after it then reports that no listing arrived.
            Pump();
            if (gate->Arrived() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(gate->Arrived(), 1);
        // One listing may already have come back while the other is out. The same editor must have
        // survived that, with the focus still in it.
        EXPECT_EQ(view->LabelEditor(), editor);
        EXPECT_EQ(QApplication::focusWidget(), editor);
        EXPECT_EQ(S(list->FolderPath), u"C:\\Projects");
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Final"));
        if (c.returnWhileHeld) {
            // The rename itself does not wait for the listing: the editor is gone before the gate
            // opens.
            QTest::keyClick(editor, Qt::Key_Return);
            EXPECT_EQ(view->LabelEditor(), nullptr);
        }
        gate->Open();
        // Both listings have to end, and their results have to be delivered by Pump, before the
        // rows count as final.
        ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
        Pump();
        FinishListings(Frame);
        EXPECT_GE(RowOf(list, u"Archive"), 0);
        if (!c.returnWhileHeld) {
            ASSERT_EQ(view->LabelEditor(), editor);
            EXPECT_EQ(QApplication::focusWidget(), editor);
            EXPECT_EQ(S(editor->text()), u"Final");
            // Over its folder's row, Archive now before it.
            const int row = RowOf(list, u"Drafts");
            // Confirms that the row did move, without which the position check below would say
            // little about following the folder.
            ASSERT_EQ(row, RowOf(list, u"Archive") + 1);
            // The top left corner of the editor is compared with that of its row, so an editor
            // left at the old place, now over Archive, is noticed.
            EXPECT_EQ(editor->geometry().topLeft(),
                      list->CurrentView()->visualRect(list->Model()->index(row, 0)).topLeft());
            QTest::keyClick(editor, Qt::Key_Return);
        }
        EXPECT_EQ(view->LabelEditor(), nullptr);
        // The draft inside shows that the folder itself was renamed and not a new one made under
        // that name.
        EXPECT_TRUE(fs::exists(projects / "Final" / "draft 1.txt"));
        EXPECT_FALSE(fs::exists(projects / "Drafts"));
        // The neighbour that took over the old row is still there under its own name and empty.
        EXPECT_TRUE(fs::is_directory(projects / "Archive") && fs::is_empty(projects / "Archive"));
        FinishListings(Frame);
        EXPECT_GE(RowOf(list, u"Final"), 0);
        EXPECT_LT(RowOf(list, u"Drafts"), 0);
        CloseFrame();
        // The next round deletes and rebuilds the folder, so no thread of this one may still be
        // reading it.
        ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
    }
}

// After a rename the list's row and the tree's item show the new name: a
// file and a folder renamed in the list, a folder renamed in the tree.
TEST_F(ExplorerFrameTest, RenamedItemsShowTheirNewNamesInTheListAndTheTree) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    HVShare::CFileSystemListView* view = Frame->LocalList();
    HVShare::CFileSystemListCtrl* list = view->ListCtrl();
    HVShare::CFileSystemTreeCtrl* tree = Frame->LocalTree()->Tree();
    // Opens src in the tree, so that its subfolders are items there and the rename made in the
    // list has something to change.
    tree->ExpandItem(tree->GetSelectedItem());
    FinishListings(Frame);
    // RowOf finds the row by name, and the model's text is what is painted. Both are compared,
    // since the item could carry the new name while the display keeps the old one.
    auto shown = [&](const char16_t* name) {
        const int row = RowOf(list, name);
        return row >= 0 && list->Model()->data(list->Model()->index(row, 0)).toString() == QString::fromStdU16String(name);
    };
    const int file = RowOf(list, u"a.txt");
    ASSERT_GE(file, 0);
    EXPECT_EQ(view->EndLabelEdit(file, u"alpha.txt"), 1);
    EXPECT_TRUE(shown(u"alpha.txt"));
    // The row number was taken before the rename, so this also shows that the file kept its place.
    EXPECT_EQ(list->Model()->data(list->Model()->index(file, 0)).toString(), QStringLiteral("alpha.txt"));
    const int folder = RowOf(list, u"sub");
    ASSERT_GE(folder, 0);
    EXPECT_EQ(view->EndLabelEdit(folder, u"subfolder"), 1);
    EXPECT_EQ(list->Model()->data(list->Model()->index(folder, 0)).toString(), QStringLiteral("subfolder"));
    FinishListings(Frame);  // the tree lists the folder shown again
    const QModelIndex renamedChild = tree->FindItemByPath(u"C:\\src\\subfolder");
    ASSERT_TRUE(renamedChild.isValid());
    // Finding the item by its new path is not enough: its displayed text could still be the old
    // one.
    EXPECT_EQ(tree->model()->data(renamedChild).toString(), QStringLiteral("subfolder"));
    EXPECT_FALSE(tree->FindItemByPath(u"C:\\src\\sub").isValid());
    // In the tree.
    Select(Frame, true, u"C:\\src\\other");
    HVShare::CNavigationView* nav = Frame->LocalTree();
    const QModelIndex other = nav->Tree()->GetSelectedItem();
    // The same protocol as the list's, with an index of the tree in place of a row number.
    EXPECT_EQ(nav->EndLabelEdit(other, u"others"), 1);
    FinishListings(Frame);
    EXPECT_EQ(tree->model()->data(nav->Tree()->GetSelectedItem()).toString(), QStringLiteral("others"));
    EXPECT_EQ(S(nav->Tree()->get_SelectedPath()), u"C:\\src\\others");
    // The renamed folder is the selected one, so the list beside the tree has to follow to the new
    // path, or it would go on showing a folder that no longer exists.
    EXPECT_EQ(S(list->FolderPath), u"C:\\src\\others");
}

// A view's focus and its context menu make its pane the active one; the menu shows at the pointer.
TEST_F(ExplorerFrameTest, AViewsFocusAndContextMenuMakeItsPaneActive) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src");
    // One list and one tree, one on each side. other is a different pane that is made active
    // first, so the event has to change something.
    struct Case {
        QWidget* pane;
        QAbstractItemView* view;
        QWidget* other;
    };
    const Case cases[] = {
        {Frame->LocalList(), Frame->LocalList()->ListCtrl()->CurrentView(), Frame->RemoteTree()},
        {Frame->RemoteTree(), Frame->RemoteTree()->Tree(), Frame->LocalList()},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.view, nullptr);
        Frame->SetActivePane(c.other);
        QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
        // Sent straight to the view, so the test does not depend on the window system granting the
        // focus.
        QCoreApplication::sendEvent(c.view, &focus);
        EXPECT_EQ(Frame->ActivePane(), c.pane);
        Frame->SetActivePane(c.other);
        const QPoint at = c.view->viewport()->mapToGlobal(QPoint(5, 5));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), at);
        // Goes to the viewport, which is where a right click on a view arrives. The call returns
        // while the menu is still open, which lets the checks below find it.
        EXPECT_TRUE(QCoreApplication::sendEvent(c.view->viewport(), &menu));
        EXPECT_EQ(Frame->ActivePane(), c.pane);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->pos(), at);
        // Closed before the next case, which asks for the active popup again and must not get this
        // one.
        popup->close();
        Pump();
    }
}

// The tree refuses a name with a character no file name may hold, as the list does; a good name renames.
TEST_F(ExplorerFrameTest, TreeRenameRefusesInvalidCharactersAndRenamesOtherwise) {
    Open(nullptr);
    Select(Frame, true, u"C:\\src\\other");
    HVShare::CNavigationView* nav = Frame->LocalTree();
    ClearBoxes();
    // The old name is still on disk after the refusal, and the second call uses the same selected
    // item, so a refused name leaves the item as it was and ready for another try.
    EXPECT_EQ(nav->EndLabelEdit(nav->Tree()->GetSelectedItem(), u"bad|name"), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().back().text, u"A filename can't contain any of the following characters: / : * ? \" < > |");
    EXPECT_TRUE(fs::is_directory(Here / "src" / "other"));
    EXPECT_EQ(nav->EndLabelEdit(nav->Tree()->GetSelectedItem(), u"renamed"), 1);
    EXPECT_TRUE(fs::is_directory(Here / "src" / "renamed"));
    EXPECT_FALSE(fs::exists(Here / "src" / "other"));
}

}  // namespace
