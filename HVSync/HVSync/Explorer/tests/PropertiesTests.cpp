// The Properties dialog and its General pages: argument checks, titles, the
// kinds text, file times, the live count on the sync engine's file-operation
// task (over the link to another computer), renames and attribute changes,
// and the explorer panes' Properties commands. The application's own core is
// linked by loopback TCP to another computer that serves its drive map with a
// sync engine; message boxes are answered and recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "ExplorerFrameTestSupport.h"
#include "ExplorerTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Explorer/FilePropertiesPage.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/FileViews/FileTypeText.h"
#include "HVSync/Explorer/NavigationView.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/Util.h"
#include "ScopedEnv.h"
#include "ToolsTestSupport.h"
#include "UILib/Kit/UiUtil.h"

namespace {

using Base::SmartPtr;
using Base::String;
using HVShare::CFilePropertiesDlg;
using HVShare::CFilePropertiesPage;
using HVShare::CFolderPropertiesPage;
using HVShare::CMultiPropertiesPage;
using OrvelleLib::CFileInfo;
using StringList = Base::List<String>;
using toolstest::Pump;
using toolstest::PumpUntil;
using toolstest::S;
// Overloads the S brought in from toolstest, so Qt texts and library strings both become
// std::u16string and compare directly with u"..." literals.
inline std::u16string S(const QString& q) { return q.toStdU16String(); }
namespace Cmd = HVShare::ExplorerCmd;
namespace fs = std::filesystem;

// An attribute bit that has no check box on the page. The tests put it into their records to show
// that an attribute change carries such a bit along.
constexpr Win32::DWORD kNotContentIndexed = 0x2000;

// Creates missing parent folders first, then writes the given number of 'x' bytes, replacing a
// file already there. The stream is a temporary, so it is flushed and closed at the end of the
// statement and the full size is on disk when the function returns.
void WriteFile(const fs::path& p, size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// An empty initializer gives an empty list, not null. That matters for the multi-item page, which
// refuses a null list but accepts an empty one.
SmartPtr<StringList> Names(std::initializer_list<const char16_t*> names) {
    SmartPtr<StringList> list(new StringList());
    for (const char16_t* n : names) list->Add(String(n));
    return list;
}

// A missing control, or one that is not a label, gives the text "<no label>". A comparison then
// fails with a readable value instead of dereferencing null, and a PumpUntil on the text just
// keeps waiting.
std::u16string LabelText(UILib::CDialog* page, int id) {
    auto* label = qobject_cast<QLabel*>(page->GetDlgItem(id));
    return label ? S(label->text()) : u"<no label>";
}

// Gives null when the page has no such control. The callers below dereference the result at once,
// so use it on the file and folder pages, which have a name box.
QLineEdit* NameEdit(UILib::CDialog* page) { return qobject_cast<QLineEdit*>(page->GetDlgItem(HVShare::IDC_PROP_NAME)); }
QCheckBox* Box(UILib::CDialog* page, int id) { return qobject_cast<QCheckBox*>(page->GetDlgItem(id)); }

// Runs a script on each Properties dialog as it shows (from its own loop).
class DialogScripts : public QObject {
public:
    // A filter on the application sees the events of all its widgets, so dialogs that the panes
    // create deep inside a command are caught without the test holding a pointer to them.
    DialogScripts() { qApp->installEventFilter(this); }
    ~DialogScripts() override { qApp->removeEventFilter(this); }
    // Used from front to back, one for each dialog shown. Push a script before the call that opens
    // its dialog, because that call does not return until the dialog ends.
    std::deque<std::function<void(CFilePropertiesDlg&)>> scripts;
    // Counts each Show event of a Properties dialog, with or without a script, so a test can also
    // prove that no dialog came up.
    int shown = 0;

protected:
    // Returns false on each path, so the filter watches events and swallows none. The script is
    // not run here, since the dialog is still being shown; a zero timer puts it off until an event
    // loop runs. With the dialog as the timer's context, the call is dropped if the dialog is
    // destroyed first.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        auto* dialog = dynamic_cast<CFilePropertiesDlg*>(o);
        if (!dialog) return false;
        ++shown;
        // A dialog nobody expected is cancelled, otherwise its modal loop would block the test. It
        // still counts in shown.
        if (scripts.empty()) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->SendCommand(Win32::IDCANCEL); });
            return false;
        }
        // The script leaves the queue before it runs and the timer's lambda holds its own copy, so
        // a further dialog that opens meanwhile takes the next script.
        auto script = std::move(scripts.front());
        scripts.pop_front();
        QTimer::singleShot(0, dialog, [dialog, script] { script(*dialog); });
        return false;
    }
};

// A file system whose listing of one folder waits until it is released or
// the engine's current file-operation task is cancelled.
class GatingFs : public explorertest::RecordingFs {
public:
    // Calls go on to `inner`. `engine` is asked for its current task when the gate is reached, not
    // now, because the count's task may not have started yet. `gated` is compared exactly,
    // including its case.
    GatingFs(SmartPtr<OrvelleLib::IFileSystem> inner, SmartPtr<OrvelleLib::CSyncEngine> engine, std::u16string gated)
        : RecordingFs(inner), m_Engine(engine), m_Gated(std::move(gated)) {}

    // Blocks the thread that lists the gated folder, then does the real listing even when a cancel
    // ended the wait. A cancelled count can therefore still receive these files and make a last
    // report, which the Cancel test relies on.
    SmartPtr<explorertest::FileList> GetFiles(const char16_t* p) override {
        if (p && std::u16string(p) == m_Gated) {
            SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task;
            {
                // The lock covers just the copy of the pointer. Holding it during the wait would
                // block CurrentTask(), which the test's thread calls while the listing is held.
                // The copied SmartPtr keeps the task and its cancel event alive through the wait.
                Base::ScopeLock lock(m_Engine->get_Lock());
                task = m_Engine->FileOperationTask;
            }
            // Set after the task was fetched and before blocking. A test that sees `entered` true
            // and `left` false knows that the count stands at the gate.
            entered = true;
            // Either handle ends the wait. The tests below end it through the task's cancel event,
            // so a dialog that closed without cancelling its count would leave this listing
            // blocked.
            Os::Waitable* handles[] = {&release, task->GetCancelEvent()};
            Os::WaitForMultiple(handles, 2);
            left = true;
        }
        return RecordingFs::GetFiles(p);
    }

    // Manual reset, so once set it stays set and later listings of the gated folder pass straight
    // through.
    Os::Event release{Os::EventReset::Manual};
    // Atomic because the listing thread writes them while the test's thread polls them.
    std::atomic<bool> entered{false}, left{false};

private:
    SmartPtr<OrvelleLib::CSyncEngine> m_Engine;
    std::u16string m_Gated;
};

// A file system whose attribute changes are recorded and may fail.
class AttributeFs : public explorertest::RecordingFs {
public:
    using RecordingFs::RecordingFs;
    // Records the call without passing it on, so the attributes on disk stay as they are. A
    // failing call is recorded and counted in `sets` as well, so a test can tell "tried and
    // failed" from "not tried".
    int SetFileAttributes_(const char16_t* p, Win32::DWORD a) override {
        setPath = p ? p : u"";
        setAttributes = a;
        ++sets;
        if (failWith) {
            m_Error = failWith;
            return 0;
        }
        return 1;
    }
    // The error of a failed attribute change comes first. Without one the wrapped file system
    // answers, so a failed rename still reports its own error.
    Win32::DWORD GetLastError() override { return m_Error ? m_Error : RecordingFs::GetLastError(); }
    std::u16string setPath;
    Win32::DWORD setAttributes = 0;
    // The error code to fail with; 0 lets attribute changes succeed.
    Win32::DWORD failWith = 0;
    int sets = 0;

private:
    Win32::DWORD m_Error = 0;
};

// ---- Without a link ------------------------------------------------------------------

TEST(PropertiesPlainTest, ArgumentsAreCheckedInOrder) {
    // Several rows break more than one argument at once, and the message shows which check ran
    // first. With a null file system, an empty directory and a null record, the complaint is about
    // pFileSystem; with a valid file system it moves on to parentDirectory, then to fileInfo.
    SmartPtr<OrvelleLib::IFileSystem> local(new OrvelleLib::CLocalFileSystem());
    SmartPtr<CFileInfo> info = explorertest::Info(u"a.txt", 1, 0, 0);
    // A non-null list that gets past the Directories check, so that the null Files list behind it
    // is what is reported.
    SmartPtr<StringList> empty(new StringList());
    struct Case {
        std::function<void()> make;
        std::u16string message;
    };
    const Case cases[] = {
        {[&] { CFilePropertiesPage(nullptr, u"", nullptr); }, u"Argument pFileSystem is NULL"},
        {[&] { CFilePropertiesPage(local.Get(), u"", nullptr); }, u"Argument parentDirectory is NULL or empty"},
        {[&] { CFilePropertiesPage(local.Get(), String(nullptr), info); }, u"Argument parentDirectory is NULL or empty"},
        {[&] { CFilePropertiesPage(local.Get(), u"C:", nullptr); }, u"Argument fileInfo is NULL"},
        {[&] { CFolderPropertiesPage(nullptr, u"C:", info); }, u"Argument pFileSystem is NULL"},
        {[&] { CFolderPropertiesPage(local.Get(), u"", info); }, u"Argument parentDirectory is NULL or empty"},
        {[&] { CFolderPropertiesPage(local.Get(), u"C:", nullptr); }, u"Argument fileInfo is NULL"},
        {[&] { CMultiPropertiesPage(nullptr, nullptr, nullptr); }, u"Argument pFileSystem is NULL"},
        {[&] { CMultiPropertiesPage(local.Get(), nullptr, nullptr); }, u"Argument Directories is NULL"},
        {[&] { CMultiPropertiesPage(local.Get(), empty, nullptr); }, u"Argument Files is NULL"},
        {[&] { CFilePropertiesDlg().set_ItemNames(nullptr); }, u"Argument val is NULL"},
    };
    for (const Case& c : cases) {
        try {
            c.make();
            // Reached when the constructor accepted the bad argument. Without this line such a row
            // would pass silently.
            ADD_FAILURE() << "no exception for " << String(std::u16string_view(c.message)).ToUtf8String();
        } catch (Base::ArgumentNullException* e) {
            // The library throws exceptions as pointers, so they are caught by pointer, and the
            // catcher deletes them.
            EXPECT_EQ(S(e->get_Message()), c.message);
            delete e;
        }
    }
}

TEST(PropertiesPlainTest, TheTitleJoinsTheNamesAfterTheirLastBackslash) {
    struct Case {
        std::initializer_list<const char16_t*> names;
        std::u16string title;
    };
    // Each name is cut after its last backslash, the results are joined with ", " and "
    // Properties" follows. A path that ends in a backslash leaves an empty name, and then the
    // title is the bare word, as it is for an empty list.
    const Case cases[] = {
        {{}, u"Properties"},
        {{u""}, u"Properties"},
        {{u"C:\\docs\\report.docx"}, u"report.docx Properties"},
        {{u"C:\\docs\\report.docx", u"D:\\photo.jpg"}, u"report.docx, photo.jpg Properties"},
        {{u"C:\\docs\\"}, u"Properties"},
        {{u"plain"}, u"plain Properties"},
    };
    for (const Case& c : cases) {
        SmartPtr<StringList> names = Names(c.names);
        EXPECT_EQ(S(CFilePropertiesDlg::MakeTitle(names.Get())), c.title);
    }
}

TEST(PropertiesPlainTest, TheKindsOfSeveralItems) {
    struct Case {
        int folders, files;
        std::u16string text;
    };
    // A kind with count 0 is left out, 1 gives the singular and more gives the plural, folders
    // first: 2 folders and 1 file read "Folders, File". With both counts 0 the neutral "Multiple
    // Items" is shown.
    const Case cases[] = {{0, 0, u"Multiple Items"}, {1, 0, u"Folder"},       {2, 0, u"Folders"},
                          {0, 1, u"File"},           {0, 3, u"Files"},        {2, 1, u"Folders, File"},
                          {1, 2, u"Folder, Files"},  {5, 5, u"Folders, Files"}};
    for (const Case& c : cases) EXPECT_EQ(S(CMultiPropertiesPage::KindsText(c.folders, c.files)), c.text);
}

TEST(PropertiesPlainTest, FileTimesShowInLocalTimeAndEarlyYearsAsTimeZero) {
    // A zone east of UTC without a zone database: 1970-01-01 05:30 for time 0.
    hvtest::ScopedEnv zone("TZ", "XYZ-5:30");
    // Makes the C library read the changed TZ before the first conversion.
    tzset();
    // The one form of every window (the list's and the conflict dialog's too).
    auto text = [](time_t t) { return UILib::FormatLocalDateTime(static_cast<int64_t>(t)).toStdU16String(); };
    // Splits a 64-bit count of 100-nanosecond ticks into the low and high halves that a FILETIME
    // stores.
    auto fileTime = [](uint64_t ticks) {
        return Win32::FILETIME{static_cast<Win32::DWORD>(ticks & 0xFFFFFFFFu), static_cast<Win32::DWORD>(ticks >> 32)};
    };
    // The seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, times the 10,000,000
    // ticks in a second. Adding a Unix time in ticks gives the FILETIME of the same moment.
    const uint64_t epoch = 11644473600ULL * 10000000ULL;
    const std::u16string timeZero = text(0);
    // Checks the expected text itself first. If the zone had not taken effect, the rows below
    // could agree with each other on a text that is not local time.
    ASSERT_NE(timeZero.find(u"5:30"), std::u16string::npos);
    ASSERT_NE(timeZero.find(u"70"), std::u16string::npos);
    struct Case {
        uint64_t ticks;
        std::u16string shown;
    };
    // Times before the clamp limit show as time 0: tick 0 lies in 1601, and 71 * 365 days before
    // 1970 falls in January 1899. The epoch plus 1,700,000,000 seconds must read as that same Unix
    // time. The last value has its top bit set, beyond what the Win32 conversion takes, and gives
    // an empty text.
    const Case cases[] = {
        {0, timeZero},                                          // 1601
        {epoch - 71ULL * 365 * 86400 * 10000000ULL, timeZero},  // early in 1899
        {epoch, timeZero},
        {epoch + 1700000000ULL * 10000000ULL, text(1700000000)},
        {0x8000000000000000ULL, u""},  // no time the system converts
    };
    for (const Case& c : cases) EXPECT_EQ(S(CFilePropertiesPage::FormatFileTime(fileTime(c.ticks))), c.shown) << c.ticks;
    tzset();
}

TEST(PropertiesPlainTest, CountTextsOfFourPartsFillSizeAndContains) {
    struct Case {
        const char16_t* text;
        int ownFolders;
        std::u16string size, contains;
    };
    // The parts are files, folders, short size and exact bytes. `ownFolders` is taken off the
    // folder count, as in 15 - 1 = 14, so that a folder does not count itself; 0 - 1 stays at 0. A
    // null text, or one with three or five parts, leaves both labels as they were.
    const Case cases[] = {
        {u"120|14|1.20 GB|1,288,490,188", 0, u"1.20 GB (1,288,490,188 bytes)", u"120 Files, 14 Folders"},
        {u"120|15|1.20 GB|1,288,490,188", 1, u"1.20 GB (1,288,490,188 bytes)", u"120 Files, 14 Folders"},
        {u"0|0|0 bytes|0", 0, u"0 bytes (0 bytes)", u"0 Files, 0 Folders"},
        {u"0|1|0 bytes|0", 1, u"0 bytes (0 bytes)", u"0 Files, 0 Folders"},
        {u"0|0|0 bytes|0", 1, u"0 bytes (0 bytes)", u"0 Files, 0 Folders"},
        {u"1|2|3", 0, u"before", u"before"},
        {u"1|2|3|4|5", 0, u"before", u"before"},
        {nullptr, 0, u"before", u"before"},
    };
    // These tests boot no application, so the strings used to build the label texts are registered
    // by hand before ShowSizeCount runs.
    HVShare::RegisterExplorerStrings();
    SmartPtr<OrvelleLib::IFileSystem> local(new OrvelleLib::CLocalFileSystem());
    CMultiPropertiesPage registers(local.Get(), Names({}), Names({}));  // the page's strings
    for (const Case& c : cases) {
        // New labels for each row, starting with a text no count can produce, so "before"
        // afterwards proves that the label was not touched.
        QLabel size(QStringLiteral("before")), contains(QStringLiteral("before"));
        HVShare::ShowSizeCount(c.text, &size, &contains, c.ownFolders);
        EXPECT_EQ(S(size.text()), c.size);
        EXPECT_EQ(S(contains.text()), c.contains);
    }
}

// ---- Over the link --------------------------------------------------------------------

class PropertiesTest : public explorerframetest::LinkedExplorer {
protected:
    void SetUp() override {
        LinkedApplication::SetUp();
        // Boots the application with its panes and keeps the sync engine. The tests need that
        // engine to look at the file-operation task on which the pages count.
        Engine = BootWithPanes();
        ASSERT_TRUE(Engine);
    }

    void TearDown() override {
        // Takes down in the reverse order of SetUp: the frame that uses the engine's file systems
        // goes first, then the fixture's reference to the engine, and the application last. A
        // reference kept longer could hold the engine alive past its application.
        CloseFrame();
        Engine = nullptr;
        LinkedApplication::TearDown();
    }

    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> CurrentTask() {
        // Reads the pointer under the engine's lock, as the gate does, and returns a counted
        // reference, so the task can still be queried after the engine has moved on to another
        // one.
        Base::ScopeLock lock(Engine->get_Lock());
        return Engine->FileOperationTask;
    }

    // A page made as the dialog makes it (its window and its opening).
    template <class P>
    P* Made(P* page) {
        // The page becomes a child of Host instead of a dialog's tab, so no modal loop is needed
        // and a test can call OnPageOK itself. The tests delete such a page themselves, before
        // Host goes.
        page->Create(page->TemplateId, &Host);
        return page;
    }

    // The frame over the engine's file systems (`remote` instead of the other computer's when given).
    void OpenFrame(SmartPtr<OrvelleLib::IFileSystem> remote = nullptr) { ShowFrame(remote ? remote : RemotePlain); }

    // Goes through the tree, as a user would, and lets the list follow. The listings are finished
    // after each of the two steps, so rows can be selected as soon as this returns. Its ASSERT
    // leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void SelectFolder(bool local, const char16_t* path) {
        HVShare::CNavigationView* nav = local ? Frame->LocalTree() : Frame->RemoteTree();
        nav->Tree()->ExpandToPath(path, 1);
        FinishListings(Frame);
        ASSERT_EQ(S(nav->Tree()->get_SelectedPath()), path);
        (local ? Frame->LocalList() : Frame->RemoteList())->ListCtrl()->Refresh();
        FinishListings(Frame);
    }

    // A pane's Properties dialog for the other computer's folder C:\held,
    // whose count is held in C:\held\a\b, when the link is lost: the main
    // dialog relays 1326 to the frame and the page while the dialog runs.
    // `open` selects the folder in a pane and runs its Properties command.
    void LoseTheLinkWhileACountIsHeld(const std::function<void()>& open) {
        // The gate lies two levels below C:\held. The listings that the panes need for C: or
        // C:\held pass freely, and the count is what runs into it.
        for (int i = 0; i < 3; ++i) WriteFile(There / "held" / "a" / "b" / ("f" + std::to_string(i)), 5);
        const std::u16string held = u"C:\\held\\a\\b";
        SmartPtr<GatingFs> gating(new GatingFs(RemotePlain, Engine, held));
        ASSERT_NO_FATAL_FAILURE(OpenFrame(gating));
        DialogScripts scripts;
        SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> counting;
        bool endedByTheLoss = false;
        int callsAfter = -1, heldCallsAfter = -1;
        scripts.scripts.push_back([&](CFilePropertiesDlg& d) {
            // Waits until the count stands at the gate, so the link is lost in the middle of a
            // listing. If that does not happen the dialog is cancelled, since otherwise `open`
            // would not return and the test would hang instead of failing.
            if (!PumpUntil([&] { return gating->entered.load(); })) {
                ADD_FAILURE() << "the count never reached the held folder";
                d.SendCommand(Win32::IDCANCEL);
                return;
            }
            // Kept outside the script so that the task's state can be checked after the dialog and
            // its page are gone.
            counting = CurrentTask();
            EXPECT_TRUE(counting->IsRunning());
            // Forgets the calls made so far. The gated listing is recorded when its wait ends,
            // which is still to come, so after the loss that one call is the whole of what may be
            // recorded.
            gating->Reset();
            // Posted, not sent: it returns at once and the message is handled inside the PumpUntil
            // below, while the dialog's modal loop is still on the stack.
            Os::PostMessage(MainDialog->MessageWindow.GetWindowId(), HVShare::WM_CONNECTION_LOST, 0, 0);
            endedByTheLoss = PumpUntil([&] { return !d.isVisible(); });
            // The watchdog's way out: the test must not hang on a dialog left open.
            if (!endedByTheLoss) d.SendCommand(Win32::IDCANCEL);
        });
        ClearBoxes();
        // Returns after the dialog has ended, so everything the script stored is ready below.
        ASSERT_NO_FATAL_FAILURE(open());
        // Handles what the loss left in the message queue before the calls are counted, so that a
        // late refresh of a pane would show up in the totals.
        Pump();
        callsAfter = gating->TotalCalls();
        heldCallsAfter = gating->Calls("GetFiles", held);
        EXPECT_EQ(scripts.shown, 1);
        EXPECT_TRUE(endedByTheLoss);
        // The count was cancelled and waited for: its held listing let go.
        EXPECT_TRUE(gating->left.load());
        // Null when the script gave up before it took the task; the checks below dereference it.
        ASSERT_TRUE(counting);
        EXPECT_FALSE(counting->IsRunning());
        EXPECT_TRUE(counting->IsCanceled());
        // Nothing after it went through the dead link (no refresh of the pane).
        EXPECT_EQ(callsAfter, heldCallsAfter);
        // One 102 (the frame's; the page after it says nothing), one restart.
        const std::vector<toolstest::ShownBox> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // rfind with position 0 tests for a prefix, so text after this sentence is allowed.
        EXPECT_EQ(boxes[0].text.rfind(u"The connection between the other computer was lost.", 0), 0u);
        EXPECT_EQ(Ui->Restarts.load(), 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Also looks for a dialog that is no longer modal but was left visible.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(dynamic_cast<CFilePropertiesDlg*>(w) && w->isVisible());
    }

    SmartPtr<OrvelleLib::CSyncEngine> Engine;
    // Parent window for the pages that Made() creates without a dialog.
    QWidget Host;
};

TEST_F(PropertiesTest, ARemoteFolderCountsUpToItsFilesAndFoldersAndOkEndsTheCount) {
    // 14 folders (two levels) and 120 files of known sizes.
    uint64_t total = 0;
    int files = 0;
    // Seven folders with one `inner` each make 14 folders, and ten files in each pair make 70; the
    // 50 files after the loop bring it to 120. `big` itself is not part of the expected 14.
    for (int f = 0; f < 7; ++f) {
        const fs::path folder = There / "big" / ("d" + std::to_string(f));
        fs::create_directories(folder / "inner");
        for (int i = 0; i < 10; ++i, ++files) {
            // Sizes grow from 100 to 2,653 bytes and no two of these files are equal, so one that
            // is skipped or swapped for another changes the sum. With 50 files of 10 bytes the
            // total is 96,855.
            const size_t bytes = 100 + 37 * static_cast<size_t>(files);
            // Odd numbers go into the folder and even ones into `inner`, five each, so a count
            // that stopped at the first level would come up short.
            WriteFile((i % 2 ? folder : folder / "inner") / ("f" + std::to_string(i) + ".bin"), bytes);
            total += bytes;
        }
    }
    for (int i = 0; i < 50; ++i, ++files) {
        WriteFile(There / "big" / ("top" + std::to_string(i) + ".txt"), 10);
        total += 10;
    }
    ASSERT_EQ(files, 120);
    // Uses the product's own formatters, so the test checks the counted number and the layout of
    // the line, not how a size is rounded or its digits grouped.
    const std::u16string size = S(String::Format(u"%s (%s bytes)", Platform::CUtil::FormatByteSize(total),
                                                 Platform::CUtil::FormatNumber(static_cast<int64_t>(total))));

    SmartPtr<CFileInfo> info = RemotePlain->GetFileInfo(u"C:\\big");
    ASSERT_TRUE(info);
    CFilePropertiesDlg dialog;
    // Handed to the dialog by AddPage, so unlike a page from Made() it is not deleted here. Its
    // labels and its count are still read after DoModal, while `dialog` exists.
    auto* page = new CFolderPropertiesPage(RemotePlain.Get(), u"C:", info);
    dialog.AddPage(page);
    dialog.set_ItemNames(Names({u"C:\\big"}));
    DialogScripts scripts;
    bool counted = false;
    scripts.scripts.push_back([&](CFilePropertiesDlg& d) {
        EXPECT_EQ(S(d.windowTitle()), u"big Properties");
        EXPECT_EQ(d.TabCtrl.GetItemCount(), 1);
        EXPECT_EQ(S(d.TabCtrl.GetItemText(0)), u"General");
        EXPECT_EQ(d.TabCtrl.GetPage(0), page);
        EXPECT_EQ(page->TemplateId, HVShare::IDD_FOLDER_PROPERTIES_PAGE);
        EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_TYPE), u"Folder");
        EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_LOCATION), u"C:");
        // The labels change while the count runs, so both final texts are awaited together; either
        // may show interim values before.
        counted = PumpUntil([&] {
            return LabelText(page, HVShare::IDC_PROP_CONTAINS) == u"120 Files, 14 Folders" &&
                   LabelText(page, HVShare::IDC_PROP_SIZE) == size;
        });
        // Sent even when the wait timed out, so that DoModal returns and the failure is reported
        // below with the text last shown.
        d.SendCommand(Win32::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), Win32::IDOK);
    EXPECT_TRUE(counted) << String(std::u16string_view(LabelText(page, HVShare::IDC_PROP_CONTAINS))).ToUtf8String();
    // The page counts on the engine's current file-operation task, not on one of its own. Right
    // after OK that task must already have stopped.
    EXPECT_EQ(page->Count.FileOperationTask, CurrentTask());
    EXPECT_FALSE(CurrentTask()->IsRunning());
    EXPECT_TRUE(fs::exists(There / "big"));  // OK without a change renames nothing
}

TEST_F(PropertiesTest, CancelWhileTheCountIsHeldEndsTheTaskBeforeTheDialogReturns) {
    for (int i = 0; i < 3; ++i) WriteFile(There / "held" / "sub" / ("f" + std::to_string(i)), 5);
    SmartPtr<GatingFs> gating(new GatingFs(RemotePlain, Engine, u"C:\\held\\sub"));
    SmartPtr<StringList> folders = Names({u"C:\\held"});
    // Lives outside the block so that the result can be checked after the dialog and its page are
    // destroyed.
    int result = 0;
    {
        CFilePropertiesDlg dialog;
        auto* page = new CMultiPropertiesPage(gating.Get(), folders, Names({}));
        dialog.AddPage(page);
        DialogScripts scripts;
        scripts.scripts.push_back([&](CFilePropertiesDlg& d) {
            ASSERT_TRUE(PumpUntil([&] { return gating->entered.load(); }));
            // The listing is still held at this moment, so the cancel below is what must end it.
            EXPECT_FALSE(gating->left.load());
            d.SendCommand(Win32::IDCANCEL);
        });
        result = dialog.DoModal();
        // Checked right after DoModal with no pumping in between: the dialog has to wait for the
        // task itself before it returns. If it only asked for the cancel, `left` could still be
        // false here.
        EXPECT_TRUE(gating->left.load());
        EXPECT_FALSE(page->Count.FileOperationTask->IsRunning());
        EXPECT_TRUE(page->Count.FileOperationTask->IsCanceled());
        // The operation's last report, made after the cancel, was not shown.
        EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_CONTAINS).find(u"3 Files"), std::u16string::npos);
        EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_TYPE), u"Folder");
        EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_LOCATION), u"C:");
    }
    EXPECT_EQ(result, Win32::IDCANCEL);
    EXPECT_FALSE(CurrentTask()->IsRunning());
}

TEST_F(PropertiesTest, TheLostLinkEndsTheListsFolderPropertiesAndItsCountBeforeTheRestart) {
    LoseTheLinkWhileACountIsHeld([&] {
        // The list's way in: `held` is a selected row of C:, and the active pane decides that the
        // command goes to the list.
        ASSERT_NO_FATAL_FAILURE(SelectFolder(false, u"C:"));
        HVShare::CFileSystemListView* view = Frame->RemoteList();
        ASSERT_NO_FATAL_FAILURE(SelectRows(view->ListCtrl(), {u"held"}));
        Frame->SetActivePane(view);
        ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    });
}

TEST_F(PropertiesTest, TheLostLinkEndsTheTreesFolderPropertiesAndItsCountBeforeTheRestart) {
    LoseTheLinkWhileACountIsHeld([&] {
        // The tree's way in: `held` is the folder selected in the tree, with no row picked in the
        // list.
        ASSERT_NO_FATAL_FAILURE(SelectFolder(false, u"C:\\held"));
        Frame->SetActivePane(Frame->RemoteTree());
        ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    });
}

TEST_F(PropertiesTest, SeveralItemsShowTheirKindsTheFilesParentAndTheirTotal) {
    WriteFile(Here / "m" / "one" / "x.bin", 300);
    WriteFile(Here / "m" / "two" / "y.bin", 200);
    WriteFile(Here / "n" / "z.txt", 100);
    // Unlike the single-folder page, this one counts the selected folders too: `one` and `two` are
    // the "2 Folders", and x.bin, y.bin and z.txt the three files, 300 + 200 + 100 = 600 bytes.
    // With a file among the items, the location is that file's parent, C:\n, although both folders
    // lie in C:\m.
    auto* page = Made(new CMultiPropertiesPage(LocalPlain.Get(), Names({u"C:\\m\\one", u"C:\\m\\two"}),
                                               Names({u"C:\\n\\z.txt"})));
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_TYPE), u"Folders, File");
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_LOCATION), u"C:\\n");
    EXPECT_TRUE(PumpUntil([&] { return LabelText(page, HVShare::IDC_PROP_CONTAINS) == u"3 Files, 2 Folders"; }));
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_SIZE), u"600 bytes (600 bytes)");
    // Without a dialog, the test gives the page its OK itself; the count must have ended by the
    // time it returns.
    EXPECT_TRUE(page->OnPageOK());
    EXPECT_FALSE(page->Count.FileOperationTask->IsRunning());
    delete page;
    // Folders only: the first folder's parent.
    page = Made(new CMultiPropertiesPage(LocalPlain.Get(), Names({u"C:\\m\\one", u"C:\\n"}), Names({})));
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_TYPE), u"Folders");
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_LOCATION), u"C:\\m");
    delete page;  // without OK or Cancel: the page still ends its count
    EXPECT_FALSE(CurrentTask()->IsRunning());
}

TEST_F(PropertiesTest, TheFilePageShowsTheRecordAndItsBoxes) {
    const Win32::FILETIME t{0, 0};
    // A record made up in memory, with no file written for it. What the page shows must come from
    // the record and not from the disk. The times are zero, which the page shows as time 0.
    SmartPtr<CFileInfo> info(new CFileInfo(u"report.txt", 2048, t, t, t,
                                           Win32::FILE_ATTRIBUTE_READONLY | Win32::FILE_ATTRIBUTE_ARCHIVE | kNotContentIndexed));
    auto* page = Made(new CFilePropertiesPage(LocalPlain.Get(), u"C:\\docs", info));
    EXPECT_EQ(page->TemplateId, HVShare::IDD_FILE_PROPERTIES_PAGE);
    EXPECT_EQ(S(page->Title), u"General");
    EXPECT_EQ(S(NameEdit(page)->text()), u"report.txt");
    EXPECT_EQ(NameEdit(page)->maxLength(), 255);
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_LOCATION), u"C:\\docs");
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_SIZE), S(Platform::CUtil::FormatByteSize(2048)));
    EXPECT_EQ(LabelText(page, HVShare::IDC_PROP_MODIFIED), S(CFilePropertiesPage::FormatFileTime(t)));
    EXPECT_FALSE(LabelText(page, HVShare::IDC_PROP_CREATED).empty());
    // The file page has no such control, so the lookup gives null.
    EXPECT_EQ(page->GetDlgItem(HVShare::IDC_PROP_CONTAINS), nullptr);
    EXPECT_TRUE(Box(page, HVShare::IDC_PROP_READONLY)->isChecked());
    EXPECT_FALSE(Box(page, HVShare::IDC_PROP_HIDDEN)->isChecked());
    EXPECT_TRUE(Box(page, HVShare::IDC_PROP_ARCHIVE)->isChecked());
    EXPECT_FALSE(Box(page, HVShare::IDC_PROP_SYSTEM)->isChecked());
    delete page;
}

TEST_F(PropertiesTest, OkRenamesChangesAttributesOrRefusesWithItsMessage) {
    struct Case {
        const char* what;
        // Chooses both the item made on disk and the page class used for it.
        bool folder;
        std::u16string newName;           // as typed
        int readOnly = -1;                // -1: leave the box
        Win32::DWORD failAttributes = 0;  // the attribute change fails with this error
        // Nonzero: the other computer answers that it is locked while OK runs.
        int locked = 0;
        Win32::BOOL ok;
        std::u16string box;  // the message shown, or empty
        std::u16string nameAfter;
        Win32::DWORD attributesSet = 0;  // the attributes set, 0: none set
        // How much the page adds to its Changed counter. A rename together with an attribute
        // change adds 1, not 2; a refusal or a failure adds nothing.
        int changed;
    };
    const std::u16string renameError = u"There was an error renaming the item:\n\n";
    // Ticking Read-only must give base | 1: the archive bit and the bit without a box stay, and
    // one bit is added.
    const Win32::DWORD base = Win32::FILE_ATTRIBUTE_ARCHIVE | kNotContentIndexed;
    // The colon and locked rows also tick Read-only but expect no attributes to be set: when the
    // name is refused, the attribute change is not tried either. The locked row works on a local
    // file and is refused all the same.
    const Case cases[] = {
        {"case only", false, u"Report.txt", -1, 0, 0, 1, u"", u"Report.txt", 0, 1},
        {"new name", false, u"summary.txt", -1, 0, 0, 1, u"", u"summary.txt", 0, 1},
        {"unchanged", false, u"report.txt", -1, 0, 0, 1, u"", u"report.txt", 0, 0},
        {"read-only only", false, u"report.txt", 1, 0, 0, 1, u"", u"report.txt", base | 1, 1},
        {"rename and read-only", false, u"r2.txt", 1, 0, 0, 1, u"", u"r2.txt", base | 1, 1},
        {"colon", false, u"a:b.txt", 1, 0, 0, 0,
         u"A filename can't contain any of the following characters: / : * ? \" < > |", u"report.txt", 0, 0},
        {"blank", false, u"", -1, 0, 0, 0, u"The filename cannot be blank", u"report.txt", 0, 0},
        {"folder colon", true, u"a:b", -1, 0, 0, 0,
         u"The folder name cannot contain the following: \\ / : * ? \" < > |", u"report.txt", 0, 0},
        {"folder blank", true, u"", -1, 0, 0, 0, u"The folder name cannot be blank", u"report.txt", 0, 0},
        {"locked", false, u"x.txt", 1, 0, 1, 0,
         u"The other computer is currently locked.  Please login on the other computer to continue.", u"report.txt", 0, 0},
        {"attributes fail", false, u"report.txt", 1, 5, 0, 0,
         u"There was an error setting attributes for the item:\n\n" + S(Platform::CUtil::GetErrorMessage(5)),
         u"report.txt", base | 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with a folder that holds one item, because the check below expects
        // exactly one entry there.
        fs::remove_all(Here / "docs");
        if (c.folder) fs::create_directories(Here / "docs" / "report.txt");
        else WriteFile(Here / "docs" / "report.txt", 3);
        SmartPtr<AttributeFs> afs(new AttributeFs(LocalPlain));
        afs->failWith = c.failAttributes;
        // Real size and times, but attributes chosen here, so the expected value does not depend
        // on what the disk reports for a new file.
        SmartPtr<CFileInfo> real = LocalPlain->GetFileInfo(u"C:\\docs\\report.txt");
        ASSERT_TRUE(real);
        SmartPtr<CFileInfo> info(new CFileInfo(u"report.txt", real->Size, real->LastWriteTime, real->LastAccessTime,
                                               real->CreationTime, base | (c.folder ? Win32::FILE_ATTRIBUTE_DIRECTORY : 0)));
        int changed = 0;
        CFilePropertiesPage* page = c.folder ? Made(new CFolderPropertiesPage(afs.Get(), u"C:\\docs", info))
                                             : Made(new CFilePropertiesPage(afs.Get(), u"C:\\docs", info));
        page->Changed = &changed;
        // Typed through the edit box, so the page reads the name as it would from a user.
        NameEdit(page)->setText(UILib::ToQString(String(std::u16string_view(c.newName))));
        if (c.readOnly >= 0) Box(page, HVShare::IDC_PROP_READONLY)->setChecked(c.readOnly != 0);
        // The lock is on just while OnPageOK runs, so making the page and clearing up are not
        // affected by it.
        PeerLocked = c.locked;
        ClearBoxes();
        EXPECT_EQ(page->OnPageOK(), c.ok);
        PeerLocked = 0;
        const std::vector<toolstest::ShownBox> boxes = Boxes();
        if (c.box.empty()) EXPECT_TRUE(boxes.empty());
        else if (boxes.size() != 1u) ADD_FAILURE() << boxes.size() << " boxes";
        else EXPECT_EQ(boxes[0].text, c.box);
        // One entry named as expected (the compare is case-sensitive).
        std::vector<std::string> entries;
        // Lists the folder instead of asking whether the name exists. This shows the exact case of
        // the name, and also that no second item under the old name was left behind.
        for (const auto& e : fs::directory_iterator(Here / "docs")) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{String(std::u16string_view(c.nameAfter)).ToUtf8String()});
        EXPECT_EQ(afs->sets, c.attributesSet ? 1 : 0);
        if (c.attributesSet) {
            EXPECT_EQ(afs->setAttributes, c.attributesSet);
            // The path carries the name after the rename: for r2.txt it is C:\docs\r2.txt. The
            // rename comes first, and the attributes are then set on the item under its new name.
            EXPECT_EQ(afs->setPath, u"C:\\docs\\" + c.nameAfter);
        }
        EXPECT_EQ(changed, c.changed);
        delete page;
    }
}

TEST_F(PropertiesTest, ARefusedRenameKeepsTheDialogOpenAndAFailedRenameShowsTheSystemText) {
    WriteFile(Here / "docs" / "a.txt", 1);
    SmartPtr<CFileInfo> info = LocalPlain->GetFileInfo(u"C:\\docs\\a.txt");
    ASSERT_TRUE(info);
    int changed = 0;
    CFilePropertiesDlg dialog;
    auto* page = new CFilePropertiesPage(LocalPlain.Get(), u"C:\\docs", info);
    page->Changed = &changed;
    dialog.AddPage(page);
    dialog.set_ItemNames(Names({u"C:\\docs\\a.txt"}));
    DialogScripts scripts;
    bool stayedOpen = false;
    scripts.scripts.push_back([&](CFilePropertiesDlg& d) {
        // First of three OKs on one dialog: a name with '?' is refused, then a rename fails, then
        // it succeeds. SendCommand has done its work when it returns, so the dialog's state can be
        // read directly after each.
        NameEdit(page)->setText(QStringLiteral("b?.txt"));
        d.SendCommand(Win32::IDOK);
        stayedOpen = d.isVisible() && d.IsInModalLoop();
        // The item vanishes: the rename fails with the system's text.
        fs::remove(Here / "docs" / "a.txt");
        NameEdit(page)->setText(QStringLiteral("b.txt"));
        d.SendCommand(Win32::IDOK);
        stayedOpen = stayedOpen && d.isVisible();
        // The file is put back and the same name b.txt is tried again. That it now works shows
        // that the failed attempt left the page usable.
        WriteFile(Here / "docs" / "a.txt", 1);
        d.SendCommand(Win32::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), Win32::IDOK);
    EXPECT_TRUE(stayedOpen);
    // One box for the refused name and one for the failed rename; the third OK shows none.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, u"A filename can't contain any of the following characters: / : * ? \" < > |");
    EXPECT_EQ(Boxes()[1].text.rfind(u"There was an error renaming the item:\n\n", 0), 0u);
    // Some text must follow the heading. Its wording belongs to the system, so it is not compared.
    EXPECT_GT(Boxes()[1].text.size(), std::u16string(u"There was an error renaming the item:\n\n").size());
    EXPECT_TRUE(fs::exists(Here / "docs" / "b.txt"));
    // Three OKs but one change: the two failed attempts did not count.
    EXPECT_EQ(changed, 1);
}

TEST_F(PropertiesTest, TheLocalReadOnlyBoxChangesTheFilesWriteBits) {
    WriteFile(Here / "docs" / "ro.txt", 1);
    SmartPtr<CFileInfo> info = LocalPlain->GetFileInfo(u"C:\\docs\\ro.txt");
    ASSERT_TRUE(info);
    // The box must start cleared, or ticking it below would change nothing and the test would
    // prove nothing.
    ASSERT_FALSE(info->Attributes & Win32::FILE_ATTRIBUTE_READONLY);
    int changed = 0;
    auto* page = Made(new CFilePropertiesPage(LocalPlain.Get(), u"C:\\docs", info));
    page->Changed = &changed;
    Box(page, HVShare::IDC_PROP_READONLY)->setChecked(true);
    EXPECT_TRUE(page->OnPageOK());
    EXPECT_EQ(changed, 1);
    delete page;
    // The keyword `struct` is needed because a function named stat hides the type's plain name.
    struct stat st {};
    ASSERT_EQ(::stat((Here / "docs" / "ro.txt").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; all three must be gone.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Reads the file back through the file system, which must report the missing write bits as the
    // read-only attribute again.
    SmartPtr<CFileInfo> after = LocalPlain->GetFileInfo(u"C:\\docs\\ro.txt");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->Attributes & Win32::FILE_ATTRIBUTE_READONLY);
}

TEST_F(PropertiesTest, ThePanesPropertiesCommandsOpenTheRightPages) {
    WriteFile(Here / "src" / "a.txt", 5);
    WriteFile(Here / "src" / "sub" / "b.txt", 4);
    fs::create_directories(Here / "src" / "other");
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:\\src"));
    HVShare::CFileSystemListView* view = Frame->LocalList();
    HVShare::CFileSystemListCtrl* list = view->ListCtrl();
    struct Seen {
        std::u16string title, pageClass;
        int tabs = 0;
        unsigned templateId = 0;
        std::u16string type, location;
    };
    DialogScripts scripts;
    Seen seen;
    // Notes what the dialog shows and cancels it. The results are copied because the dialog and
    // its page no longer exist once the command returns. Clearing `seen` first keeps values of an
    // earlier dialog from passing for this one's.
    auto look = [&](CFilePropertiesDlg& d) {
        seen = Seen{};
        seen.title = S(d.windowTitle());
        seen.tabs = d.TabCtrl.GetItemCount();
        if (UILib::CPage* p = d.TabCtrl.GetPage(0)) {
            // The page's class name is published as a property, so the exact class is compared as
            // text without a chain of casts.
            seen.pageClass = S(p->property("hvClass").toString());
            seen.templateId = p->TemplateId;
            seen.type = LabelText(p, HVShare::IDC_PROP_TYPE);
            seen.location = LabelText(p, HVShare::IDC_PROP_LOCATION);
        }
        d.SendCommand(Win32::IDCANCEL);
    };
    struct Case {
        std::initializer_list<const char16_t*> rows;
        Win32::UINT command;
        std::u16string title, pageClass;
        unsigned templateId;
        std::u16string type, location;
    };
    // The row without items uses FolderProperties, which is about the list's own folder: the title
    // names src and the location is its parent C:. The title in the three-item row serves just as
    // the trace label; the loop skips comparing it, and the title of several items is checked
    // after the loop.
    const Case cases[] = {
        {{u"a.txt"}, Cmd::Properties, u"a.txt Properties", u"CFilePropertiesPage", HVShare::IDD_FILE_PROPERTIES_PAGE,
         S(HVShare::FileTypeText(Ui->GetFileTypeNameCache(), u"a.txt")), u"C:\\src"},
        {{u"sub"}, Cmd::Properties, u"sub Properties", u"CFolderPropertiesPage", HVShare::IDD_FOLDER_PROPERTIES_PAGE,
         u"Folder", u"C:\\src"},
        {{u"a.txt", u"sub", u"other"}, Cmd::Properties, u"a.txt, other Properties", u"CMultiPropertiesPage",
         HVShare::IDD_MULTI_PROPERTIES_PAGE, u"Folders, File", u"C:\\src"},
        {{}, Cmd::FolderProperties, u"src Properties", u"CFolderPropertiesPage", HVShare::IDD_FOLDER_PROPERTIES_PAGE,
         u"Folder", u"C:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(std::u16string_view(c.title)).ToUtf8String());
        ASSERT_NO_FATAL_FAILURE(SelectRows(list, c.rows));
        Frame->SetActivePane(view);
        EXPECT_TRUE(Frame->IsCommandEnabled(c.command));
        scripts.scripts.push_back(look);
        // OnCommand returns after the modal dialog has ended, so the counter must have risen by
        // exactly one by then and `seen` is filled.
        const int before = scripts.shown;
        ASSERT_TRUE(Frame->OnCommand(c.command));
        ASSERT_EQ(scripts.shown, before + 1);
        EXPECT_EQ(seen.tabs, 1);
        EXPECT_EQ(seen.pageClass, c.pageClass);
        EXPECT_EQ(seen.templateId, c.templateId);
        EXPECT_EQ(seen.type, c.type);
        EXPECT_EQ(seen.location, c.location);
        if (c.rows.size() != 3) EXPECT_EQ(seen.title, c.title);
    }
    // Several items: every file, then every folder, in the title.
    ASSERT_NO_FATAL_FAILURE(SelectRows(list, {u"sub", u"a.txt"}));
    scripts.scripts.push_back(look);
    ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    EXPECT_EQ(seen.title, u"a.txt, sub Properties");
    // Nothing selected: disabled; a vanished file: no dialog.
    list->SelectionModel()->clearSelection();
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::Properties));
    // The row is selected while the file still exists. The command then finds it gone: it counts
    // as handled and returns true, but no dialog opens.
    ASSERT_NO_FATAL_FAILURE(SelectRows(list, {u"a.txt"}));
    fs::remove(Here / "src" / "a.txt");
    const int before = scripts.shown;
    ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    EXPECT_EQ(scripts.shown, before);
    // The tree: its selected folder; a drive has no Properties.
    Frame->SetActivePane(Frame->LocalTree());
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:\\src\\sub"));
    Frame->SetActivePane(Frame->LocalTree());
    EXPECT_TRUE(Frame->IsCommandEnabled(Cmd::Properties));
    scripts.scripts.push_back(look);
    ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    EXPECT_EQ(seen.title, u"sub Properties");
    EXPECT_EQ(seen.pageClass, u"CFolderPropertiesPage");
    EXPECT_EQ(seen.location, u"C:\\src");
    // C: is a drive root, so the tree's command must now be disabled.
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:"));
    Frame->SetActivePane(Frame->LocalTree());
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::Properties));
    // The list at a drive root: menu 175's Properties is disabled.
    Frame->SetActivePane(view);
    EXPECT_FALSE(Frame->IsCommandEnabled(Cmd::FolderProperties));
    // Gives 1 for enabled, 0 for disabled and -1 when the menu or its entry is missing, so a
    // missing entry is not taken for a disabled one.
    auto menuProperties = [&] {
        list->SelectionModel()->clearSelection();
        // A point near the lower right corner, with the selection cleared, stands for a click
        // beside the rows, which brings up the menu of the folder itself.
        QMenu* menu = view->ShowContextMenu(list->mapToGlobal(QPoint(list->width() - 5, list->height() - 5)), false);
        EXPECT_NE(menu, nullptr);
        if (!menu) return -1;
        EXPECT_EQ(S(menu->objectName()), u"175");
        // Menu actions carry their command number as object name, which finds the entry whatever
        // its text is.
        QAction* action = menu->findChild<QAction*>(QString::number(Cmd::FolderProperties));
        const int enabled = action ? (action->isEnabled() ? 1 : 0) : -1;
        delete menu;
        return enabled;
    };
    // The list still shows the drive root here; after the move to C:\src the same entry must be
    // enabled.
    EXPECT_EQ(menuProperties(), 0);
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:\\src"));
    EXPECT_EQ(menuProperties(), 1);
}

TEST_F(PropertiesTest, ARenameThroughPropertiesIsShownByThePanes) {
    WriteFile(Here / "src" / "a.txt", 5);
    fs::create_directories(Here / "src" / "sub");
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:\\src"));
    HVShare::CFileSystemListView* view = Frame->LocalList();
    DialogScripts scripts;
    // Makes a script that types a new name into the dialog's first page and presses OK. The
    // pointer captured by value is good for as long as needed, since the callers pass string
    // literals.
    auto rename = [](const char* name) {
        return [name](CFilePropertiesDlg& d) {
            NameEdit(d.TabCtrl.GetPage(0))->setText(QString::fromUtf8(name));
            d.SendCommand(Win32::IDOK);
        };
    };
    // A file in the list: the list shows the new name.
    ASSERT_NO_FATAL_FAILURE(SelectRows(view->ListCtrl(), {u"a.txt"}));
    Frame->SetActivePane(view);
    scripts.scripts.push_back(rename("b.txt"));
    ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    // The rename starts new listings in the panes; they must finish before the rows are looked at.
    FinishListings(Frame);
    EXPECT_TRUE(fs::exists(Here / "src" / "b.txt"));
    // Selecting the row doubles as the check: it fails if the list does not show the file under
    // its new name.
    ASSERT_NO_FATAL_FAILURE(SelectRows(view->ListCtrl(), {u"b.txt"}));
    // The tree's folder: the tree selects it under its new name.
    ASSERT_NO_FATAL_FAILURE(SelectFolder(true, u"C:\\src\\sub"));
    Frame->SetActivePane(Frame->LocalTree());
    scripts.scripts.push_back(rename("sub2"));
    ASSERT_TRUE(Frame->OnCommand(Cmd::Properties));
    FinishListings(Frame);
    EXPECT_TRUE(fs::is_directory(Here / "src" / "sub2"));
    // The old path no longer exists, so the tree must have moved its selection to the new one by
    // itself.
    EXPECT_EQ(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub2");
    // The list's own folder (32842): the tree and the list follow it.
    Frame->SetActivePane(view);
    // The list has followed the tree to sub2, so the command below renames the very folder the
    // list is showing.
    EXPECT_EQ(S(view->ListCtrl()->FolderPath), u"C:\\src\\sub2");
    scripts.scripts.push_back(rename("sub3"));
    ASSERT_TRUE(Frame->OnCommand(Cmd::FolderProperties));
    FinishListings(Frame);
    EXPECT_TRUE(fs::is_directory(Here / "src" / "sub3"));
    EXPECT_EQ(S(Frame->LocalTree()->Tree()->get_SelectedPath()), u"C:\\src\\sub3");
    EXPECT_EQ(S(view->ListCtrl()->FolderPath), u"C:\\src\\sub3");
}

}  // namespace
