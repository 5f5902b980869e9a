// The kit's message box, answered by key and close events sent once it is
// shown (through the test hook): button sets, default and cancel buttons,
// the check box, the layout in the box's dialog units, long texts, captions,
// the log line, icons, the framework's message boxes, and the scopes that
// let the code that asked end its box from outside.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

#include "Base/StringTable.h"
#include "Base/tests/LogCapture.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"
#include "KitTestSupport.h"

namespace {

using Base::SmartPtr;
using namespace UILib;
using namespace Win32;
using uitest::ScopedMessageBoxHook;

// What a step sends to the shown box.
enum class Step { Enter, Escape, CtrlBreak, Close, FocusSecond, Tick };

// Keys go to the widget that has the focus in the box, so FocusSecond followed by Enter answers
// with the second button. The function returns nothing because the ASSERT macros can only be used
// in void functions.
void Send(CMessageBox& box, Step step) {
    switch (step) {
    case Step::Enter: uitest::KeyToFocus(box, Qt::Key_Return); break;
    case Step::Escape: uitest::KeyToFocus(box, Qt::Key_Escape); break;
    case Step::CtrlBreak: uitest::KeyToFocus(box, Qt::Key_Pause, Qt::ControlModifier); break;
    // A close event is a request that the box may refuse. A yes-no box does, and stays open for
    // the next step.
    case Step::Close: box.close(); break;
    case Step::FocusSecond:
        ASSERT_GE(box.Buttons->get_Count(), 2);
        box.Buttons->get_Item(1)->Button.setFocus();
        // Waits until the focus has really moved; an Enter sent earlier would still go to the
        // first button.
        ASSERT_TRUE(uitest::WaitFor([&] { return box.Buttons->get_Item(1)->Button.hasFocus(); }));
        break;
    case Step::Tick:
        // The check box exists only when a text was set for it before DoModal, so Tick needs a box
        // run with the checkBox argument.
        ASSERT_TRUE(box.CheckBox);
        box.CheckBox->setChecked(true);
        break;
    }
}

// Runs a box of `type` whose hook activates it and sends the steps.
int RunBox(UINT type, std::vector<Step> steps, const std::function<void(CMessageBox&)>& inspect = nullptr,
           const char16_t* checkBox = nullptr, int* checked = nullptr) {
    ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box, 120000));
        if (inspect) inspect(box);
        for (Step step : steps) {
            // An earlier step may have ended the box, and the rest must not be sent to a closed
            // window. In a yes-no box Esc changes nothing, so there the loop goes on to the Enter
            // that follows.
            if (!box.isVisible()) break;
            Send(box, step);
        }
        // No value leaves the answer to the events just sent. A hook that returns an id ends the
        // box with that id instead.
        return std::nullopt;
    });
    CMessageBox box(nullptr, u"Question?", u"Caption", type, 0);
    if (checkBox) box.CheckBoxText = checkBox;
    const int result = box.DoModal();
    // The state is read from the box object after it has closed, so it is reported whichever
    // button ended it, Cancel included.
    if (checked) *checked = box.CheckBoxChecked;
    return result;
}

TEST(MessageBoxTest, AnswersByKeysAndTheCloseBox) {
    struct Row {
        const char* name;
        UINT type;
        std::vector<Step> steps;
        int expected;
    };
    // Esc and the close box answer with Cancel where there is one, and with OK where that is the
    // only button; in yes-no and abort-retry-ignore boxes they do nothing. A default past the last
    // button falls back: MB_DEFBUTTON3 with OK alone still gives IDOK. Type 7 lies beyond the last
    // button set, 6, so the box has no buttons and the result is -1.
    const Row rows[] = {
        {"yes-no Enter", MB_YESNO, {Step::Enter}, IDYES},
        {"yes-no Esc, Ctrl+Break and close do nothing", MB_YESNO,
         {Step::Escape, Step::CtrlBreak, Step::Close, Step::Enter}, IDYES},
        {"yes-no Enter on No", MB_YESNO, {Step::FocusSecond, Step::Enter}, IDNO},
        {"cancel-try-continue Esc", MB_CANCELTRYCONTINUE, {Step::Escape}, IDCANCEL},
        {"cancel-try-continue Enter", MB_CANCELTRYCONTINUE, {Step::Enter}, IDCANCEL},
        {"ok-cancel second default", MB_OKCANCEL | MB_DEFBUTTON2, {Step::Enter}, IDCANCEL},
        {"ok-cancel close box", MB_OKCANCEL, {Step::Close}, IDCANCEL},
        {"ok third default", MB_OK | MB_DEFBUTTON3, {Step::Enter}, IDOK},
        {"ok Esc", MB_OK, {Step::Escape}, IDOK},
        {"abort-retry-ignore", MB_ABORTRETRYIGNORE, {Step::Escape, Step::FocusSecond, Step::Enter}, IDRETRY},
        {"retry-cancel", MB_RETRYCANCEL | MB_DEFBUTTON2, {Step::Enter}, IDCANCEL},
        {"yes-no-cancel close", MB_YESNOCANCEL, {Step::Close}, IDCANCEL},
        {"no buttons", 7, {Step::Escape, Step::Close, Step::Enter}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunBox(row.type, row.steps), row.expected);
    }
}

TEST(MessageBoxTest, ButtonSetsAndTheirTexts) {
    struct Row {
        UINT type;
        std::vector<std::pair<int, QString>> buttons;
        bool closeOffered;
    };
    const Row rows[] = {
        {MB_OK, {{IDOK, "&OK"}}, true},
        {MB_OKCANCEL, {{IDOK, "&OK"}, {IDCANCEL, "Cancel"}}, true},
        {MB_ABORTRETRYIGNORE, {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}, false},
        {MB_YESNOCANCEL, {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}, true},
        {MB_YESNO, {{IDYES, "&Yes"}, {IDNO, "&No"}}, false},
        {MB_RETRYCANCEL, {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}, true},
        {MB_CANCELTRYCONTINUE, {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // Enter ends the box in each of these sets, as none of the types asks for another default
        // than the first button.
        RunBox(row.type, {Step::Enter}, [&](CMessageBox& box) {
            ASSERT_EQ(box.Buttons->get_Count(), static_cast<int>(row.buttons.size()));
            int previousLeft = -1;
            for (int i = 0; i < box.Buttons->get_Count(); ++i) {
                CMessageBox::CButtonInfo& info = *box.Buttons->get_Item(i);
                EXPECT_EQ(static_cast<int>(info.Id), row.buttons[static_cast<size_t>(i)].first);
                EXPECT_EQ(info.Button.text(), row.buttons[static_cast<size_t>(i)].second);
                // The buttons stand on the screen from left to right in the order of the list.
                // Starting at -1 lets the first one sit at 0.
                EXPECT_GT(info.Button.x(), previousLeft);
                previousLeft = info.Button.x();
                EXPECT_EQ(info.Button.FlatButtonStyle.Get(), box.FlatButtonStyle.Get());
            }
            // The title bar offers the close box only where closing has an answer, that is with a
            // Cancel button or with OK alone.
            EXPECT_EQ(box.windowFlags().testFlag(Qt::WindowCloseButtonHint), row.closeOffered);
            EXPECT_EQ(static_cast<int>(box.DefaultButtonId), row.buttons.front().first);
        });
    }
    // MB_OK adds OK only when no button was added before.
    ScopedMessageBoxHook hook([](CMessageBox& box) -> std::optional<int> {
        // Two calls with the id 77 leave one button, and MB_OK adds none of its own to a list that
        // is not empty.
        EXPECT_EQ(box.Buttons->get_Count(), 1);
        return 77;
    });
    CMessageBox box(nullptr, u"Text", nullptr, MB_OK, 0);
    box.AddButton(77, u"&Own", 1, 1);
    box.AddButton(77, u"&Again", 0, 0);
    EXPECT_EQ(box.DoModal(), 77);
}

TEST(MessageBoxTest, CheckBoxStateAndLayout) {
    int checked = -1;
    // Ticks the box and then cancels: the tick must be reported although the answer is Cancel.
    const int result = RunBox(
        MB_OKCANCEL | MB_ICONQUESTION, {Step::Tick, Step::Escape},
        [](CMessageBox& box) {
            ASSERT_TRUE(box.CheckBox);
            EXPECT_EQ(box.CheckBox->objectName(), QStringLiteral("5003"));
            // DialogUnitBase is the size in pixels of 1000 x 1000 dialog units, which keeps
            // fractions that a single unit would lose. With a font of 7 x 15 it is 1750 x 1875, so
            // X8 is 8 * 1750 / 1000 = 14 and Y8 is 15.
            const int x8 = 8 * box.DialogUnitBase.width() / 1000;
            const int y8 = 8 * box.DialogUnitBase.height() / 1000;
            EXPECT_EQ(box.DialogUnitBase, MapDialogRect(box.font(), CDialogUnits{0, 0, 1000, 1000}).size());
            const QWidget& ok = box.Buttons->get_Item(0)->Button;
            const QWidget& cancel = box.Buttons->get_Item(1)->Button;
            // 58 x 16 dialog units.
            EXPECT_EQ(ok.size(), QSize(58 * box.DialogUnitBase.width() / 1000, 16 * box.DialogUnitBase.height() / 1000));
            EXPECT_EQ(cancel.size(), ok.size());
            // X8 apart, the row centred, Y8 below the check box.
            EXPECT_EQ(cancel.x() - (ok.x() + ok.width()), x8);
            // One pixel of difference is allowed, since an odd remainder cannot be split evenly
            // between the two sides.
            EXPECT_NEAR(ok.x(), box.width() - (cancel.x() + cancel.width()), 1);
            EXPECT_EQ(ok.y(), box.CheckBox->y() + box.CheckBox->height() + y8);
            // The check box starts at the left margin, under the icon and not under the text.
            EXPECT_EQ(box.CheckBox->x(), 2 * x8);
            // Below the buttons 2 * Y8 - 10 pixels remain, 20 where Y8 is 15.
            EXPECT_EQ(box.height(), ok.y() + ok.height() + 2 * y8 - 10);
            // The icon at (2 X8, 2 Y8), the text right of it.
            ASSERT_TRUE(box.IconWindow);
            EXPECT_EQ(box.IconWindow->pos(), QPoint(2 * x8, 2 * y8));
            // The left margin of 2 * X8, the icon, and a gap of X8: with X8 = 14 and an icon 32
            // wide the text starts at 42 + 32 = 74.
            EXPECT_EQ(box.TextWindow->x(), 3 * x8 + box.IconSize.width());
        },
        u"Do this for every file", &checked);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(checked, 1);
}

TEST(MessageBoxTest, LongTextsWrapAndAmpersandsShow) {
    QString text;
    while (text.size() < 5000) text += QStringLiteral("words & more ");
    // The phrase has 13 characters, so the loop stops at 385 * 13 = 5005 and the last five are cut
    // off.
    text.truncate(5000);
    ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
        // The widest text allowed is half the primary screen and 100 pixels more. On a screen 1920
        // wide that is 1060, and the wrapped text must come out wider than 960 and no wider than
        // 1060.
        const int side = QGuiApplication::primaryScreen()->geometry().width() / 2 + 100;
        EXPECT_LE(box.TextSize.width(), side);
        EXPECT_GT(box.TextSize.width(), side - 100);
        EXPECT_GT(box.TextSize.height(), 10 * QFontMetrics(box.font()).height());
        EXPECT_EQ(box.TextWindow->text(), text);
        // As plain text, anything in a message that looks like markup is shown as it was typed.
        EXPECT_EQ(box.TextWindow->textFormat(), Qt::PlainText);
        EXPECT_TRUE(box.TextWindow->wordWrap());
        EXPECT_EQ(box.TextWindow->size(), box.TextSize);
        return IDOK;
    });
    CMessageBox box(nullptr, FromQString(text), u"Long", MB_OK, 0);
    EXPECT_EQ(box.DoModal(), IDOK);

    // A lone "&" is drawn as itself.
    ScopedMessageBoxHook amp([&](CMessageBox& b) -> std::optional<int> {
        const QImage shot = b.TextWindow->grab().toImage();
        // Looks for dark pixels in a picture of the label. Had the ampersand been taken for a
        // shortcut mark, the label would be blank and the bounds empty.
        EXPECT_FALSE(uitest::BoundsOf(shot, [](QColor c) { return c.red() < 128; }).isEmpty());
        return IDOK;
    });
    CMessageBox ampersand(nullptr, u"&", u"Amp", MB_OK, 0);
    ampersand.DoModal();
}

TEST(MessageBoxTest, CaptionTextAndLogCarryTheProductName) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<CApplicationBranding> saved = CApplicationBranding::get_Instance();
    SmartPtr<CApplicationBranding> branding(new CApplicationBranding());
    branding->ProductName = u"Halvern Share";
    CApplicationBranding::set_Instance(branding);
    std::vector<std::pair<QString, QString>> seen;
    {
        ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
            seen.emplace_back(box.windowTitle(), box.TextWindow->text());
            return IDOK;
        });
        // Three kinds of caption: null and empty both fall back to the application's name, and a
        // given one is used with <appname> replaced.
        CMessageBox unnamed(nullptr, u"Welcome to <appname>", nullptr, MB_OK, 0);
        unnamed.DoModal();
        CMessageBox empty(nullptr, u"Plain", u"", MB_OK, 0);
        empty.DoModal();
        CMessageBox named(nullptr, u"Text", u"<appname> Setup", MB_OK, 0);
        named.DoModal();
    }
    // Restored before the first ASSERT that depends on the boxes. A failure there leaves the test
    // at once and would otherwise pass the test's branding on to later tests.
    CApplicationBranding::set_Instance(saved);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, ToQString(CStyledApp::ApplicationName()));
    EXPECT_EQ(seen[0].second, QStringLiteral("Welcome to Halvern Share"));
    EXPECT_EQ(seen[1].first, ToQString(CStyledApp::ApplicationName()));
    EXPECT_EQ(seen[2].first, QStringLiteral("Halvern Share Setup"));
    // The log has the text as the user saw it, with the product name already filled in.
    EXPECT_NE(log.LineContaining("Showing Message Box: Welcome to Halvern Share"), "");
}

TEST(MessageBoxTest, IconsByTypeAtTheScreenDpi) {
    struct Row {
        UINT icon;
        bool shown;
    };
    // 0x50 lies within the icon bits of the type but is none of the four icons, so the box must
    // treat it like no icon.
    for (const Row row : {Row{MB_ICONHAND, true}, Row{MB_ICONQUESTION, true}, Row{MB_ICONEXCLAMATION, true},
                          Row{MB_ICONASTERISK, true}, Row{0, false}, Row{0x50, false}}) {
        SCOPED_TRACE(row.icon);
        ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
            EXPECT_EQ(box.IconWindow != nullptr, row.shown);
            if (row.shown) {
                EXPECT_EQ(box.Icon.size(), QSize(32, 32));
            }
            return IDOK;
        });
        CMessageBox box(nullptr, u"Text", u"Icons", MB_OK | row.icon, 0);
        box.DoModal();
    }
    QScreen* high = uitest::HighDpiScreen();
    // The rows above have run by now; a platform without such a screen skips only the scaled case,
    // though the whole test is then reported as skipped.
    if (!high) GTEST_SKIP() << "no 1.5 screen on this platform";
    QWidget owner;
    owner.setScreen(high);
    owner.setGeometry(QRect(high->geometry().topLeft() + QPoint(100, 100), QSize(300, 200)));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 120000));
    ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
        // The image has device pixels, 32 * 1.5 = 48, while the layout and the icon's window keep
        // the logical 32. The box gets the scale from the screen its owner is on.
        EXPECT_EQ(box.Icon.size(), QSize(48, 48));
        EXPECT_EQ(box.IconSize, QSize(32, 32));
        EXPECT_EQ(box.IconWindow->size(), QSize(32, 32));
        return IDOK;
    });
    CMessageBox box(&owner, u"Text", u"High", MB_OK | MB_ICONQUESTION, 0);
    EXPECT_EQ(box.DoModal(), IDOK);
}

TEST(MessageBoxTest, FrameworkBoxesGetDefaultIcons) {
    static const Base::StringTableEntry kPrompt[] = {{41002, u"Loaded <appname> prompt"}};
    Base::RegisterStrings(kPrompt, 1);
    struct Row {
        UINT type;
        UINT shownIcon;
    };
    // The second column is the icon expected when the caller gave only the first. Yes-no sets get
    // the question mark, sets with OK the exclamation mark, retry-cancel none; an icon the caller
    // chose is kept.
    const Row rows[] = {
        {MB_YESNO, MB_ICONQUESTION},       {MB_YESNOCANCEL, MB_ICONQUESTION}, {MB_OK, MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_ICONEXCLAMATION}, {MB_OK | MB_ICONERROR, MB_ICONERROR}, {MB_RETRYCANCEL, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // A value that the masked icon bits can never equal, so a hook that did not run shows up
        // as a failure.
        UINT shown = 0xFFFFFFFFu;
        ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
            shown = box.Type & MB_ICONMASK;
            EXPECT_EQ(box.windowTitle(), ToQString(CStyledApp::ApplicationName()));
            // 42 is not the id of a button in the box, so getting it back shows that the hook's
            // answer passes through unchanged.
            return 42;
        });
        EXPECT_EQ(AfxMessageBox(u"Framework text", row.type), 42);
        EXPECT_EQ(shown, row.shownIcon);
    }
    QString text;
    UINT help = 0;
    ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
        text = box.TextWindow->text();
        help = box.HelpId;
        return IDOK;
    });
    // Given a string id, the call loads the text from the string table and also uses the id as the
    // help id.
    EXPECT_EQ(AfxMessageBox(41002u, MB_OK), IDOK);
    EXPECT_EQ(text, QStringLiteral("Loaded Application Name prompt"));
    EXPECT_EQ(help, 41002u);
    // The table is shared, so the entry is taken out again and the id does not stay defined for
    // other tests.
    Base::StringTable::Remove(41002);
}

// The main wizard runs modally without an owner and blocks nothing; a box
// belongs to the window that raised it: the active window the user acts in,
// the window whose message handler shows it (or that window's dialog active
// over it), and the wizard only when it raised the box itself.
TEST(MessageBoxTest, FrameworkBoxesBelongToTheWindowThatRaisedThem) {
    QDialog wizard;
    // A window-modal dialog without a parent blocks no other window, yet Qt still reports it as
    // the active modal widget. An owner chosen by that report alone would be the wizard in each
    // case below.
    wizard.setWindowModality(Qt::WindowModal);
    wizard.resize(300, 200);
    wizard.show();
    QMainWindow explorer;
    explorer.resize(400, 300);
    explorer.show();
    QDialog transfer(&explorer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard, 120000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&explorer, 120000));
    ASSERT_EQ(QApplication::activeModalWidget(), &wizard);
    CMessageWindow explorerMessages(&explorer);
    constexpr UINT kRaise = WM_USER + 40;
    // The box runs inside the handler, and its answer becomes the result of the message.
    explorerMessages.SetHandler(kRaise, [](Os::Message&) { return LRESULT(AfxMessageBox(u"From a message", MB_OK)); });
    auto activate = [](QWidget* window) {
        window->activateWindow();
        // Sets Qt's own idea of the active window as well as asking the platform, and then waits
        // until both agree.
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window, 120000);
    };
    // SendMessage returns only after the handler has, so the box is closed and its answer is known
    // when this call ends.
    auto byMessage = [&] { return Os::SendMessage(explorerMessages.GetWindowId(), kRaise, 0, 0); };
    auto plain = [] { return LRESULT(AfxMessageBox(u"From a click", MB_OK)); };
    struct Case {
        const char* what;
        QWidget* active;
        std::function<LRESULT()> raise;
        QWidget* owner;
    };
    // In the second case the wizard is active but the explorer's message is being handled, so the
    // explorer owns the box. In the third the explorer's own dialog is active over it and takes
    // its place.
    const Case cases[] = {
        {"a click in the explorer", &explorer, plain, &explorer},
        {"the explorer's message while the wizard is active", &wizard, byMessage, &explorer},
        {"the explorer's message while its dialog is active", &transfer, byMessage, &transfer},
        {"a click in the wizard", &wizard, plain, &wizard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.active == &transfer) transfer.show();
        ASSERT_TRUE(activate(c.active));
        QWidget* owner = nullptr;
        ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
            // The owner is noted while the box is open; the comparison comes after the call, when
            // the box has been closed.
            owner = box.parentWidget();
            return IDOK;
        });
        EXPECT_EQ(c.raise(), IDOK);
        EXPECT_EQ(owner, c.owner);
        // Hidden after each case, so that the dialog is on the screen only in the case that needs
        // it.
        transfer.hide();
    }
}

// A box opened in a scope ends with the id the scope's End gives it, as a
// click would, and the scope says it was ended; a box of an inner scope is
// not the outer scope's; a scope never ended leaves its box to its answer.
TEST(MessageBoxTest, AScopeEndsTheBoxesOpenedInIt) {
    struct Row {
        const char* name;
        bool nested;      // the box is opened in a scope inside the one ended
        bool endOuter;    // End(IDNO) on the outer scope once the box is shown
        int expected;
        bool outerEnded;
    };
    // In the last row End(IDNO) goes to the outer scope while the box belongs to the inner one.
    // The box stays open and is answered with IDYES, and the outer scope still reports that it was
    // ended.
    const Row rows[] = {
        {"ended", false, true, IDNO, true},
        {"never ended", false, false, IDYES, false},
        {"an inner scope's box", true, true, IDYES, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CMessageBoxScope outer;
        int shown = 0;
        ScopedMessageBoxHook hook([&](CMessageBox& box) -> std::optional<int> {
            ++shown;
            // The hook runs with the box already in its modal loop, so End has a loop to finish.
            EXPECT_TRUE(box.IsInModalLoop());
            if (!row.endOuter) return IDYES;
            outer.End(IDNO);
            // Still open when the end was not its own: answered here.
            if (box.isVisible()) return IDYES;
            // No answer is given here, so the result can only be the id passed to End.
            return std::nullopt;
        });
        int answer = 0;
        // Starts as true, so the final check holds only if the inner scope was really asked and
        // said no.
        bool innerEnded = true;
        if (row.nested) {
            // The inner scope lives only in this block. When it goes, the outer one must be the
            // current scope again, which the last check in the loop tests.
            CMessageBoxScope inner;
            answer = AfxMessageBox(u"Asked in the inner scope", MB_YESNO);
            innerEnded = inner.Ended();
        } else {
            answer = AfxMessageBox(u"Asked", MB_YESNO);
        }
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(answer, row.expected);
        EXPECT_EQ(outer.Ended(), row.outerEnded);
        if (row.nested) EXPECT_FALSE(innerEnded);
        EXPECT_EQ(CMessageBoxScope::Current(), &outer);
    }
    // With the last scope gone there is no current one, so boxes raised later belong to no scope.
    EXPECT_EQ(CMessageBoxScope::Current(), nullptr);
}

}  // namespace
