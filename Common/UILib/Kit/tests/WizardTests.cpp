// The wizard host with three test pages inside a main dialog: navigation by
// index and by name, page creation and activation, the log, Enter and Esc in
// a page, bad arguments, and Finish.
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/LogCapture.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/Wizard.h"
#include "KitTestSupport.h"

namespace {

using namespace UILib;
using namespace Win32;

constexpr UINT kIddMain = 40300;
constexpr UINT kIddPage = 40301;
constexpr int kPageEdit = 1200, kPageNext = 1201;

// Registers the dialog templates while the program's globals are initialised, so they are in place
// before any test constructs a dialog by id. The value itself carries no information; it exists to
// make the initialiser run.
const bool g_templates = [] {
    CDialogTemplate::Register(kIddMain, CDialogTemplate(u"<appname>", 300, 200, WS_POPUP | WS_CAPTION | WS_SYSMENU)
                                            .Add(CWizard::kControlId, ControlKind::Custom, u"", {0, 0, 300, 200}, 0, 0,
                                                 u"QevWizard"));
    CDialogTemplate::Register(kIddPage, CDialogTemplate(u"", 300, 200, WS_CHILD)
                                            .Add(kPageEdit, ControlKind::Edit, u"", {10, 10, 100, 12}, WS_TABSTOP)
                                            .Add(kPageNext, ControlKind::Button, u"&Next", {240, 180, 50, 14},
                                                 WS_TABSTOP | BS_OWNERDRAW));
    return true;
}();

// A page that counts the calls it receives and then passes them on to its base class, so the real
// behaviour stays in place while the tests check how often and when each call came.
class CTestPage : public CStyledPage {
public:
    CTestPage(CWizard* wizard, const char16_t* name) : CStyledPage(kIddPage, wizard), name(name) {
        // Names the button of the template that the base class is to use as FirstButton; the first
        // test checks that it got the shared flat style.
        FirstButtonId = kPageNext;
    }
    Base::String GetPageName() override { return name; }
    BOOL OnInitDialog() override {
        ++created;
        return CStyledPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        ++setActive;
        return CStyledPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        ++killActive;
        return CStyledPage::OnKillActive();
    }
    void OnActivatePage() override {
        ++activated;
        CStyledPage::OnActivatePage();
    }
    // Unlike the other overrides this one does not call the base class: cancelling is counted and
    // has no further effect on the page.
    void OnCancel() override { ++cancelled; }

    Base::String name;
    int created = 0, setActive = 0, killActive = 0, activated = 0, cancelled = 0;
};

// The main dialog that holds the wizard. It adds the three pages itself and then calls onInit, the
// hook through which a test gets its own code into the modal run.
class CMainDialog : public CStyledDialog {
public:
    CMainDialog() : CStyledDialog(kIddMain) {}
    void DoDataExchange(CDataExchange* pDX) override {
        CStyledDialog::DoDataExchange(pDX);
        DDX_Control(pDX, CWizard::kControlId, Wizard);
    }
    BOOL OnInitDialog() override {
        CStyledDialog::OnInitDialog();
        // The wizard owns the pages once they are added, so these pointers are for looking only
        // and are never deleted here. The third page has an empty name on purpose, for the
        // navigation test.
        pages[0] = new CTestPage(&Wizard, u"Introduction");
        pages[1] = new CTestPage(&Wizard, u"Tools");
        pages[2] = new CTestPage(&Wizard, u"");
        for (CTestPage* page : pages) Wizard.AddPage(page);
        // Runs last, so whatever the test hooks in finds all three pages added.
        if (onInit) onInit(*this);
        return 1;
    }
    // Delivers what has been posted and then lets the loop work off its queue. Tests call it
    // before looking at OnActivatePage, which comes through the queue and not during the page
    // change.
    void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    CWizard Wizard;
    CTestPage* pages[3] = {};
    std::function<void(CMainDialog&)> onInit;
};

// Runs the main dialog modally; `steps` run inside its loop, once it shows.
int RunMain(CMainDialog& dialog, std::function<void(CMainDialog&)> steps) {
    // DoModal blocks, so the steps cannot simply follow it. The hook arms a zero timer while the
    // dialog initialises, and the timer fires once the modal loop runs. The dialog is the timer's
    // context object, so the call is dropped if the dialog is gone, and the captured reference
    // cannot dangle.
    dialog.onInit = [steps = std::move(steps)](CMainDialog& d) {
        QTimer::singleShot(0, &d, [&d, steps] {
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d, 120000));
            steps(d);
            // Closes a dialog that the steps left open, also when a failed assertion made them
            // return early; otherwise DoModal would not return. A dialog the steps have already
            // ended keeps its own result.
            if (d.isVisible()) d.EndDialog(IDCANCEL);
        });
    };
    return dialog.DoModal();
}

TEST(WizardTest, VisitsCreateOnceActivateAfterTheQueueAndLog) {
    basetest::LogCapture log;
    CMainDialog dialog;
    RunMain(dialog, [&](CMainDialog& d) {
        CWizard& w = d.Wizard;
        EXPECT_EQ(w.objectName(), QStringLiteral("1001"));
        EXPECT_EQ(w.get_CurrentPage(), nullptr);
        // With three pages the valid indexes are 0 to 2, so -1 and 3 are the nearest values
        // outside. Both are refused and leave the current index at -1, which stands for no page.
        EXPECT_FALSE(w.SetActivePage(-1));
        EXPECT_FALSE(w.SetActivePage(3));
        EXPECT_EQ(w.CurrentIndex.load(), -1);

        ASSERT_TRUE(w.SetActivePage(0));
        CTestPage& intro = *d.pages[0];
        EXPECT_TRUE(intro.IsCreated);
        EXPECT_EQ(intro.created, 1);
        EXPECT_EQ(intro.setActive, 1);
        EXPECT_EQ(intro.activated, 0);  // posted: after what is queued
        d.Settle();
        EXPECT_EQ(intro.activated, 1);
        // The edit is the page's first control with a tab stop, and it has the focus once the
        // activation has been delivered.
        EXPECT_EQ(QApplication::focusWidget(), intro.GetDlgItem(kPageEdit));
        EXPECT_EQ(w.get_CurrentPage(), &intro);
        EXPECT_TRUE(intro.isVisible());
        EXPECT_EQ(intro.geometry(), w.rect());
        EXPECT_EQ(intro.FirstButton.FlatButtonStyle.Get(), CApplicationResources::get_Instance()->FlatButtonStyle.Get());
        EXPECT_FALSE(intro.isWindow());

        ASSERT_TRUE(w.GoToPage(u"Tools"));
        // Changing pages tells the old page first and hides it. It is not destroyed, which is why
        // the return to it below does not create it again.
        EXPECT_EQ(intro.killActive, 1);
        EXPECT_FALSE(intro.isVisible());
        EXPECT_TRUE(d.pages[1]->isVisible());
        ASSERT_TRUE(w.SetActivePage(0));
        EXPECT_EQ(intro.created, 1);  // made once
        EXPECT_EQ(intro.setActive, 2);
        EXPECT_FALSE(d.pages[2]->IsCreated);  // never visited
    });
    // Read after the modal run is over, so the log holds the whole visit sequence.
    const std::string all = log.Contents();
    auto count = [&](const std::string& line) {
        size_t n = 0;
        // Moves on by one character after each match, so every occurrence is counted, however
        // close they are.
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    };
    // Introduction was entered by two successful calls and Tools by one; each visit writes a line,
    // not only the first.
    EXPECT_EQ(count("Entering Page: Introduction"), 2u);
    EXPECT_EQ(count("Entering Page: Tools"), 1u);
}

TEST(WizardTest, CurrentPageNavigation) {
    CMainDialog dialog;
    RunMain(dialog, [&](CMainDialog& d) {
        CWizard& w = d.Wizard;
        CTestPage& tools = *d.pages[1];
        ASSERT_TRUE(w.GoToPage(u"Tools"));
        d.Settle();
        EXPECT_EQ(tools.activated, 1);
        // The current page by name: refused, nothing runs again.
        EXPECT_FALSE(w.GoToPage(u"Tools"));
        // Lets the queue run before checking, because an activation posted by the refused call
        // would only show up then.
        d.Settle();
        EXPECT_EQ(tools.setActive, 1);
        EXPECT_EQ(tools.activated, 1);
        EXPECT_FALSE(w.GoToPage(u"tools"));  // exact comparison
        EXPECT_FALSE(w.GoToPage(u"Nowhere"));
        EXPECT_EQ(w.get_CurrentPage(), &tools);
        // The current page by index: all three run again.
        ASSERT_TRUE(w.SetActivePage(1));
        d.Settle();
        // Going to the current page by its index counts as leaving and entering it again: one
        // OnKillActive, and a second OnSetActive and OnActivatePage.
        EXPECT_EQ(tools.killActive, 1);
        EXPECT_EQ(tools.setActive, 2);
        EXPECT_EQ(tools.activated, 2);
        EXPECT_TRUE(tools.isVisible());

        EXPECT_TRUE(w.IsCurrentPage(u"Tools"));
        EXPECT_FALSE(w.IsCurrentPage(u"Introduction"));
        ASSERT_TRUE(w.GoToPage(u""));  // the page with the empty name
        EXPECT_EQ(w.get_CurrentPage(), d.pages[2]);
        // An empty name never counts as current, even though the page with the empty name was just
        // reached by it. GoToPage in turn accepts the empty name but refuses a null one, so the
        // two are not interchangeable.
        EXPECT_FALSE(w.IsCurrentPage(u""));
        EXPECT_FALSE(w.IsCurrentPage(Base::String(nullptr)));
        EXPECT_FALSE(w.GoToPage(Base::String(nullptr)));
    });
}

TEST(WizardTest, EnterAndEscapeInAPageChangeNothing) {
    CMainDialog dialog;
    // Noted inside the modal run, because RunMain closes the dialog before it returns. It stays
    // false if the steps stop early, so the final check fails then too.
    bool stillOpen = false;
    RunMain(dialog, [&](CMainDialog& d) {
        ASSERT_TRUE(d.Wizard.GoToPage(u"Introduction"));
        d.Settle();
        auto* edit = qobject_cast<QLineEdit*>(d.pages[0]->GetDlgItem(kPageEdit));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        ASSERT_TRUE(uitest::WaitFor([&] { return edit->hasFocus(); }));
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            QTest::keyClick(edit, key);
            d.Settle();
            EXPECT_TRUE(d.isVisible()) << key;
            EXPECT_TRUE(d.pages[0]->isVisible()) << key;
            EXPECT_EQ(d.Wizard.get_CurrentPage(), d.pages[0]);
        }
        // 1 and 2 are IDOK and IDCANCEL, the commands that Enter and Esc stand for in a dialog.
        // The page reports them as not handled.
        EXPECT_FALSE(d.pages[0]->OnCommand(1, 0));
        EXPECT_FALSE(d.pages[0]->OnCommand(2, 0));
        stillOpen = d.isVisible();
    });
    EXPECT_TRUE(stillOpen);
}

TEST(WizardTest, BadArgumentsThrowThePartTexts) {
    CWizard wizard;
    // The exceptions are thrown as pointers, so they are caught as pointers and the handler
    // deletes them. The failure line is reached only if nothing was thrown.
    try {
        wizard.AddPage(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument pPage is NULL");
        delete e;
    }
    try {
        CTestPage page(nullptr, u"Orphan");
        ADD_FAILURE() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument pWizard is NULL");
        delete e;
    }
    // The wizard owns its pages: they go with it.
    auto* wizardOnHeap = new CWizard();
    // QPointer turns null when its object is destroyed, so the page's end can be checked without
    // touching freed memory.
    QPointer<CTestPage> page = new CTestPage(wizardOnHeap, u"Owned");
    wizardOnHeap->AddPage(page);
    delete wizardOnHeap;
    EXPECT_TRUE(page.isNull());
}

TEST(WizardTest, FinishCancelsThePageEndsTheDialogAndLaterBoxesStillWait) {
    CMainDialog dialog;
    const int result = RunMain(dialog, [&](CMainDialog& d) {
        ASSERT_TRUE(d.Wizard.GoToPage(u"Tools"));
        EXPECT_TRUE(d.Wizard.Finish());
        // Only the page that is current gets the cancel call; Introduction, never visited here,
        // gets none.
        EXPECT_EQ(d.pages[1]->cancelled, 1);
        EXPECT_EQ(d.pages[0]->cancelled, 0);
    });
    // Finish had already closed the dialog when the steps returned, so RunMain did not end it with
    // IDCANCEL and the OK result came through.
    EXPECT_EQ(result, IDOK);
    // A message box of the shut-down runs its own loop to its answer.
    bool shown = false;
    // Answers the box by keyboard: Tab moves from Yes to No and Return presses it, hence IDNO
    // below. Returning no value leaves the answer to the box itself, so its own loop has to run.
    uitest::ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
        shown = box.isVisible();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box, 120000));
        uitest::KeyToFocus(box, Qt::Key_Tab);
        uitest::KeyToFocus(box, Qt::Key_Return);
        return std::nullopt;
    });
    CMessageBox box(nullptr, u"Restart now?", nullptr, MB_YESNO, 0);
    const int answer = box.DoModal();
    EXPECT_TRUE(shown);
    EXPECT_EQ(answer, IDNO);
}

}  // namespace
