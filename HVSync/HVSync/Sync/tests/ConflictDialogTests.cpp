// The conflict dialog's answers, confirmations, wording and texts, and the
// conflict resolver's question to its page from a task's thread.
#include <atomic>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Sync/ConflictDialog.h"
#include "UILib/Kit/UiUtil.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Sync/UiConflictResolver.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "Platform/Util.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/MessageWindow.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;
using Base::String;

// Gives a null string a visible form, so that a comparison can tell it from an empty one.
std::u16string S(const String& s) { return s.IsNull() ? std::u16string(u"(null)") : std::u16string(s.View()); }

// FILETIME of a calendar time in UTC.
Win32::FILETIME FileTimeOf(int64_t unixSeconds) {
    // FILETIME counts steps of 100 ns from 1601, which is 11644473600 seconds before 1970. Unix
    // time 0 thus becomes 116444736000000000 ticks, split into two 32-bit halves. Times before
    // 1601 would go negative and wrap in the unsigned cast.
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600ll) * 10000000ull;
    return Win32::FILETIME{static_cast<Win32::DWORD>(ticks & 0xFFFFFFFFu), static_cast<Win32::DWORD>(ticks >> 32)};
}

SmartPtr<OrvelleLib::CFolderItem> FileItem(const char16_t* name, uint64_t size, int64_t unixSeconds) {
    // One time serves for all three time stamps, so the tests don't depend on which of them the
    // dialog shows.
    const Win32::FILETIME t = FileTimeOf(unixSeconds);
    return new OrvelleLib::CFolderItem(new OrvelleLib::CFileInfo(name, size, t, t, t, Win32::FILE_ATTRIBUTE_ARCHIVE));
}

// Answers every message box from a queue (OK when empty) and records its text.
class Boxes {
public:
    Boxes() {
        // The hook replaces the modal box, which would otherwise wait for a user. It captures
        // this, so a Boxes object has to stay where it is and outlive every box shown under it.
        m_previous = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            texts.push_back(S(box.Text));
            // An unexpected box doesn't hang the test, but its text has been recorded by then, so
            // a check of the texts still reveals it.
            if (answers.empty()) return Win32::IDOK;
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    // Puts back the earlier hook, so the one that captured this object is not called after its
    // end.
    ~Boxes() { UILib::CMessageBox::SetTestHook(m_previous); }
    std::deque<int> answers;
    std::vector<std::u16string> texts;

private:
    UILib::CMessageBox::TestHook m_previous;
};

// DoModal blocks, so the action is queued first and runs once the dialog's event loop turns.
// Capturing act by reference works because DoModal returns before this function does. The action
// has to close the dialog, or the test never ends.
int RunDialog(CConflictDialog& dialog, const std::function<void(CConflictDialog&)>& act) {
    QTimer::singleShot(0, &dialog, [&] { act(dialog); });
    return dialog.DoModal();
}

// The id has to belong to a button; for another control the cast gives null.
void Click(CConflictDialog& d, int id) { qobject_cast<QAbstractButton*>(d.GetDlgItem(id))->click(); }

TEST(ConflictDialogTest, EachChoiceGivesItsResolutionAndNewestForAllIsConfirmed) {
    struct Case {
        int radio;
        bool repeat;
        std::deque<int> boxAnswers;  // for 156
        int resolution, repeatResult;
        size_t boxesAsked;
    };
    // The resolutions are 0, 2, 3, 4 and 5; no choice yields 1. Only newest together with repeat
    // asks for confirmation: No keeps the dialog open and a second OK, answered Yes, closes it,
    // hence two boxes.
    const Case cases[] = {
        {IDC_CHOICE_NOTHING, false, {}, 0, 0, 0},     {IDC_CHOICE_COPIES, true, {}, 2, 1, 0},
        {IDC_CHOICE_LOCAL, false, {}, 3, 0, 0},       {IDC_CHOICE_REMOTE, true, {}, 4, 1, 0},
        {IDC_CHOICE_NEWEST, false, {}, 5, 0, 0},      {IDC_CHOICE_NEWEST, true, {Win32::IDNO, Win32::IDYES}, 5, 1, 2},
    };
    SmartPtr<OrvelleLib::CFolderItem> left = FileItem(u"a.txt", 10, 0), right = FileItem(u"a.txt", 20, 0);
    for (const Case& c : cases) {
        // Folds both inputs into one number: newest with repeat shows as 10311, without it as
        // 10310.
        SCOPED_TRACE(c.radio * 10 + (c.repeat ? 1 : 0));
        Boxes boxes;
        boxes.answers = c.boxAnswers;
        CConflictDialog dialog;
        dialog.LeftItem = left.Get();
        dialog.RightItem = right.Get();
        // Starts as true because cases without a box never assign it.
        bool stayedOpen = true;
        const int result = RunDialog(dialog, [&](CConflictDialog& d) {
            Click(d, c.radio);
            if (c.repeat) Click(d, IDC_REPEAT_ANSWER);
            d.SendCommand(Win32::IDOK);
            if (c.boxesAsked) {
                stayedOpen = d.isVisible();  // 156 answered No
                d.SendCommand(Win32::IDOK);
            }
        });
        EXPECT_EQ(result, Win32::IDOK);
        EXPECT_EQ(dialog.ConflictRes, c.resolution);
        EXPECT_EQ(dialog.Repeat, c.repeatResult);
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(boxes.texts.size(), c.boxesAsked);
        for (const auto& t : boxes.texts) EXPECT_EQ(t, S(Platform::CUtil::LoadStr(IDS_NEWEST_WARNING)));
    }
    // Indexes outside the five choices fall back to 0, do nothing.
    EXPECT_EQ(CConflictDialog::ResolutionOfChoice(7), 0);
    EXPECT_EQ(CConflictDialog::ResolutionOfChoice(-1), 0);
}

TEST(ConflictDialogTest, MigrationWordingAndTheCancelQuestionOfEachTool) {
    for (int migration : {0, 1}) {
        SCOPED_TRACE(migration);
        Boxes boxes;
        // The first cancel is answered No and must leave the dialog open; the second is answered
        // Yes and closes it. The same question is therefore recorded twice.
        boxes.answers = {Win32::IDNO, Win32::IDYES};
        CConflictDialog dialog;
        dialog.Migration = migration;
        std::u16string localLabel, remoteLabel, keepLocal, keepRemote;
        bool stayedOpen = false;
        const int result = RunDialog(dialog, [&](CConflictDialog& d) {
            localLabel = qobject_cast<QLabel*>(d.GetDlgItem(IDC_LOCAL_LABEL))->text().toStdU16String();
            remoteLabel = qobject_cast<QLabel*>(d.GetDlgItem(IDC_REMOTE_LABEL))->text().toStdU16String();
            keepLocal = qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_CHOICE_LOCAL))->text().toStdU16String();
            keepRemote = qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_CHOICE_REMOTE))->text().toStdU16String();
            d.SendCommand(Win32::IDCANCEL);
            stayedOpen = d.isVisible();
            d.SendCommand(Win32::IDCANCEL);
        });
        EXPECT_EQ(result, Win32::IDCANCEL);
        EXPECT_TRUE(stayedOpen);
        // The numbers are IDS_CONFIRM_MIGRATION_CANCEL and IDS_CONFIRM_SYNC_CANCEL.
        const std::u16string question = S(Platform::CUtil::LoadStr(migration ? 205 : 125));
        EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{question, question}));
        EXPECT_EQ(localLabel, migration ? u"Source:" : u"This computer:");
        EXPECT_EQ(remoteLabel, migration ? u"Destination:" : u"Other computer:");
        EXPECT_EQ(keepLocal, migration ? u"Keep only the source computer's version" : u"Keep only this computer's version");
        EXPECT_EQ(keepRemote,
                  migration ? u"Keep only the destination computer's version" : u"Keep only the other computer's version");
    }
}

TEST(ConflictDialogTest, SizesTimesAndNamesAsTheyAreShown) {
    // Local time is made equal to UTC, so results don't vary with the machine's zone. The C
    // library needs tzset to take up the changed variable.
    hvtest::ScopedEnv tz("TZ", "UTC0");
    tzset();
    // In the one form of every window (the explorer's list and Properties too).
    struct Case {
        int64_t when;
        int64_t shownAs;
    };
    // The year 1900 begins at -2208988800, so the last case lies one second before the limit.
    const Case cases[] = {
        {1614834360, 1614834360},  // 2021-03-04 05:06 UTC
        {1609505999, 1609505999},
        {-2208988801, 0},  // 1899-12-31 23:59:59: before 1900, shown as time 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        SmartPtr<OrvelleLib::CFolderItem> item = FileItem(u"x.bin", 1536, c.when);
        // Compared with the shared formatter rather than a fixed text, which would depend on the
        // locale.
        EXPECT_EQ(S(CConflictDialog::FormatModified(item.Get())),
                  UILib::FormatLocalDateTime(c.shownAs).toStdU16String());
    }
    // Guards the loop above: two empty strings would compare equal there, so the year has to
    // appear in the formatter's output.
    EXPECT_NE(UILib::FormatLocalDateTime(1614834360).indexOf(QStringLiteral("21")), -1);
    SmartPtr<OrvelleLib::CFolderItem> file = FileItem(u"x.bin", 1536, 0);
    // 1536 / 1024 = 1.5, shown with two decimals.
    EXPECT_EQ(S(CConflictDialog::FormatSize(file.Get())), u"1.50 KB");
    SmartPtr<OrvelleLib::CLocalFileSystem> fs = new OrvelleLib::CLocalFileSystem();
    SmartPtr<OrvelleLib::CFolderItem> folder =
        new OrvelleLib::CFolderItem(new OrvelleLib::CFolder(u"C:\\x", fs.Get()));
    // A folder has neither a size nor a time to compare, so words and dashes stand in for them.
    EXPECT_EQ(S(CConflictDialog::FormatSize(folder.Get())), u"It is a Folder");
    EXPECT_EQ(S(CConflictDialog::FormatModified(folder.Get())), u"--");

    // The other computer's names show as they are named, also in the dialog.
    SmartPtr<OrvelleLib::CFolderItem> marked = FileItem(u"<b>x</b>", 3, 0);
    SmartPtr<OrvelleLib::CFolder> where = new OrvelleLib::CFolder(u"C:\\<i>share</i>", fs.Get());
    CConflictDialog dialog;
    dialog.LeftItem = marked.Get();
    dialog.RightItem = marked.Get();
    dialog.RightFolder = where.Get();
    std::u16string name, location, tip;
    // Starts with a value other than the expected one, so the check passes only if the label
    // really reports plain text.
    Qt::TextFormat format = Qt::AutoText;
    RunDialog(dialog, [&](CConflictDialog& d) {
        auto* label = qobject_cast<QLabel*>(d.GetDlgItem(IDC_CONFLICT_NAME));
        name = label->text().toStdU16String();
        format = label->textFormat();
        location = qobject_cast<QLabel*>(d.GetDlgItem(IDC_REMOTE_LOCATION))->text().toStdU16String();
        // What the tool tip shows: Qt takes a text that looks like markup for rich text.
        const QString raw = d.GetDlgItem(IDC_REMOTE_LOCATION)->toolTip();
        QTextDocument shown;
        // Renders the tip the way Qt would. An unescaped tip would lose its <i> tags here and read
        // C:\share, so the comparison below proves that the markup was escaped.
        if (Qt::mightBeRichText(raw)) shown.setHtml(raw);
        else shown.setPlainText(raw);
        tip = shown.toPlainText().toStdU16String();
        d.SendCommand(Win32::IDOK);
    });
    EXPECT_EQ(name, u"<b>x</b>");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(location, u"C:\\<i>share</i>");
    EXPECT_EQ(tip, u"C:\\<i>share</i>");
}

// A core whose file-type icons come from a mime folder of the test's own.
class IconCore : public HVSyncLib::CCoreUiState {
public:
    // The cache searches just the given folder, so types installed on the machine can't affect the
    // result.
    explicit IconCore(const std::string& folder) : m_Cache(new Platform::CFileTypeIconCache({folder})) {}
    SmartPtr<Platform::CFileTypeIconCache> GetFileTypeIconCache() override { return m_Cache; }

private:
    SmartPtr<Platform::CFileTypeIconCache> m_Cache;
};

TEST(ConflictDialogTest, TheFilesTypeIconElseTheGenericOne) {
    hvtest::TempDir dir;
    std::filesystem::create_directories(dir / "mime");
    // A globs2 line holds weight, type and pattern. This one maps *.txt to text/plain and nothing
    // else, which leaves README and data.qqq without a type.
    std::ofstream(dir / "mime/globs2") << "50:text/plain:*.txt\n";
    coretest::InstalledCore core(new IconCore((dir / "mime").string()));
    SmartPtr<OrvelleLib::CFolderItem> typed = FileItem(u"notes.txt", 1, 0);
    SmartPtr<OrvelleLib::CFolderItem> plain = FileItem(u"README", 1, 0);
    SmartPtr<OrvelleLib::CFolderItem> unknown = FileItem(u"data.qqq", 1, 0);
    // The icon's name is the type with its slash turned into a hyphen.
    EXPECT_EQ(S(Platform::CIcon::GetIconName(CConflictDialog::GetFileIcon(typed.Get()))), u"text-plain");
    // Without a platform's generic icon there is no icon at all.
    EXPECT_TRUE(Platform::CIcon::GetIconName(CConflictDialog::GetFileIcon(plain.Get())).IsNull());
    EXPECT_TRUE(Platform::CIcon::GetIconName(CConflictDialog::GetFileIcon(unknown.Get())).IsNull());
}

// The page side of the question: a message window on this thread answering
// 1329 from a script.
TEST(UiConflictResolverTest, AnswersRepeatsAndCancelledQuestions) {
    // Declared before the window, so it is destroyed after it.
    QObject owner;
    UILib::CMessageWindow page(&owner);
    std::deque<std::function<Win32::LRESULT(ConflictQuestion*)>> script;
    int asked = 0;
    page.SetHandler(WM_RESOLVE_CONFLICT, [&](Os::Message& m) -> Win32::LRESULT {
        ++asked;
        auto* q = reinterpret_cast<ConflictQuestion*>(m.wParam);
        // Each question arrives with zeroed fields, also after earlier answers, so nothing leaks
        // from one conflict into the next.
        EXPECT_EQ(q->Answer, 0);
        EXPECT_EQ(q->Repeat, 0);
        auto step = script.front();
        script.pop_front();
        return step(q);
    });
    SmartPtr<CUiConflictResolver> resolver = new CUiConflictResolver(page.GetWindowId());
    auto ask = [&] {
        // -1 means not answered yet; it can't be mistaken for an answer, as the resolutions used
        // here are 0 or more.
        std::atomic<int> answer{-1};
        // Resolve has to run on another thread, because its send waits for the window's handler on
        // this one. The loop below keeps handling events until the answer is in; joining at once
        // would leave both threads waiting for each other.
        std::thread worker([&] { answer = resolver->Resolve(nullptr, nullptr, nullptr, nullptr); });
        while (answer.load() == -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        return answer.load();
    };
    // The fields are filled in on purpose although the result is 0: the resolver has to ignore
    // both.
    script.push_back([](ConflictQuestion* q) {  // cancelled: 0, nothing kept
        q->Answer = 4;
        q->Repeat = 1;
        return Win32::LRESULT(0);
    });
    // Answered without repeat, so the next conflict must ask again.
    script.push_back([](ConflictQuestion* q) {
        q->Answer = 3;
        return Win32::LRESULT(1);
    });
    script.push_back([](ConflictQuestion* q) {
        q->Answer = 2;
        q->Repeat = 1;
        return Win32::LRESULT(1);
    });
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(resolver->RepeatAnswer, 0);
    EXPECT_EQ(ask(), 3);
    EXPECT_EQ(ask(), 2);
    // The script is empty by now, so a further question would have no step to take. Four calls but
    // three questions show that the remembered answer was used.
    EXPECT_EQ(ask(), 2);  // repeated without a question
    EXPECT_EQ(asked, 3);
    // A window that is gone: do nothing.
    SmartPtr<CUiConflictResolver> orphan = new CUiConflictResolver(page.GetWindowId());
    // The resolver took the id while the window still existed, as in a run whose page closes
    // before the task ends.
    page.Unregister();
    // Called directly on this thread: with the window gone there is no handler to wait for. This
    // resolver has no remembered answer, so the 0 comes from the failed send.
    EXPECT_EQ(orphan->Resolve(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
