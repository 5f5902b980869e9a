// Dialogs of the kit: templates and their fonts, the binding of members to
// template controls, the styled dialog's look, the arrow keys, Enter and Esc,
// and the popup tracker.
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/PopupTracker.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/UiUtil.h"
#include "KitTestSupport.h"

namespace {

using Base::SmartPtr;
using namespace UILib;
using namespace Win32;

// Template ids are keys: a template is registered under one of them and the tests then name it by
// number alone. 49999, which BindingAMissingControlThrows uses as an unknown template, must stay
// out of this list.
constexpr UINT kIddStyled = 40100;
constexpr UINT kIddArrows = 40101;
constexpr UINT kIddFont = 40102;
// A control's widget carries its id as object name, so kNext can be looked up as "1001". 4242 must
// stay unused, as a test needs an id that no template has.
constexpr int kTitle = 1000, kNext = 1001, kBack = 1002, kHelp = 1003, kLink = 1004, kProduct = 1005;
constexpr int kEdit = 1010, kCombo = 1011, kTree = 1012, kLast = 1013;

// Runs during static initialisation, like the registration of the tests themselves, so the
// templates are there before the first test creates a dialog. The variable exists only to give the
// lambda a place to run.
const bool g_templates = [] {
    // The texts are registered with the raw <appname>. MembersAreBoundAndStyled expects the
    // product name in its place once the dialog is shown, so the registered template is not tied
    // to one branding.
    CDialogTemplate::Register(
        kIddStyled, CDialogTemplate(u"About <appname>", 240, 120, WS_POPUP | WS_CAPTION | WS_SYSMENU)
                        .SetFont(u"MS Shell Dlg", 8)
                        .Add(kTitle, ControlKind::Static, u"Welcome to <appname>", {10, 8, 200, 16})
                        .Add(kProduct, ControlKind::Static, u"<appname> & friends", {10, 30, 200, 10})
                        .Add(kHelp, ControlKind::Button, u"", {10, 96, 14, 14}, WS_TABSTOP | BS_OWNERDRAW)
                        .Add(kLink, ControlKind::Button, u"Visit <appname>", {30, 98, 80, 10}, WS_TABSTOP | BS_OWNERDRAW)
                        .Add(kBack, ControlKind::Button, u"&Back", {130, 96, 50, 14}, WS_TABSTOP | BS_OWNERDRAW)
                        .Add(kNext, ControlKind::Button, u"&Next", {184, 96, 50, 14}, WS_TABSTOP | BS_OWNERDRAW));
    // The order of the Add calls is the order in which the arrow keys visit the controls: edit,
    // combo box, tree, button. ArrowKeysMoveTheFocus depends on it, also for the wrap from the
    // last control to the first.
    CDialogTemplate::Register(kIddArrows,
                              CDialogTemplate(u"Arrows", 200, 150, WS_POPUP | WS_CAPTION | WS_VISIBLE)
                                  .SetFont(u"MS Shell Dlg", 8)
                                  .Add(kEdit, ControlKind::Edit, u"", {10, 10, 80, 12}, WS_TABSTOP)
                                  .Add(kCombo, ControlKind::ComboBox, u"", {10, 30, 80, 60}, WS_TABSTOP)
                                  .Add(kTree, ControlKind::TreeView, u"", {10, 50, 80, 60}, WS_TABSTOP)
                                  .Add(kLast, ControlKind::Button, u"Last", {10, 120, 50, 14}, WS_TABSTOP));
    // The 8 points asked for here matter: the font test tells a template left alone (8 points)
    // from one changed by the manager (9 points) by this difference.
    CDialogTemplate::Register(kIddFont, CDialogTemplate(u"Font", 100, 50, WS_POPUP | WS_CAPTION)
                                            .SetFont(u"MS Shell Dlg", 8)
                                            .Add(kEdit, ControlKind::Edit, u"", {8, 8, 40, 12}, WS_TABSTOP));
    return true;
}();

// Installs the kit's control-container manager for one test.
class StyledFonts {
public:
    // The destructor installs null and not the manager that was there before, so two of these
    // objects must not overlap: the end of the inner one would take the manager from the outer one
    // as well.
    StyledFonts() { COccManager::Install(std::make_unique<CStyledOccManager>()); }
    ~StyledFonts() { COccManager::Install(nullptr); }
};

// Gives the branding a product name for one test.
class ProductName {
public:
    // The current branding is saved in the initialiser list, before the body replaces it. The
    // destructor can therefore put it back, also when a failed ASSERT leaves the test early.
    explicit ProductName(const char16_t* name) : m_saved(CApplicationBranding::get_Instance()) {
        SmartPtr<CApplicationBranding> branding(new CApplicationBranding());
        branding->ProductName = name;
        CApplicationBranding::set_Instance(branding);
    }
    ~ProductName() { CApplicationBranding::set_Instance(m_saved); }

private:
    SmartPtr<CApplicationBranding> m_saved;
};

TEST(DialogTemplateTest, DialogUnitsFollowTheFont) {
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded to the nearest pixel in integers. A total of
    // 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7; a total of 390, 7.5 a letter, gives (15 + 1)
    // / 2 = 8.
    const int width = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    EXPECT_EQ(DialogBaseUnits(font), QSize(width, metrics.height()));
    // Four horizontal units make one base width and eight vertical units one base height, so the
    // corner (4, 8) must land on exactly one base unit each way.
    const QRect mapped = MapDialogRect(font, CDialogUnits{4, 8, 40, 16});
    EXPECT_EQ(mapped.topLeft(), QPoint(width, metrics.height()));
    // The size is the mapped far edge less the mapped near edge. With a base of 7 x 15, the right
    // edge 4 + 40 = 44 maps to 77 and the width is 77 - 7 = 70; the bottom edge 8 + 16 = 24 maps
    // to 45 and the height is 45 - 15 = 30.
    EXPECT_EQ(mapped.width(), MulDiv(44, width, 4) - width);
    EXPECT_EQ(mapped.height(), MulDiv(24, metrics.height(), 8) - metrics.height());
}

TEST(DialogTemplateTest, EveryTemplateGetsTheKitFaceAtNinePoints) {
    {
        CDialog plain(kIddFont);
        plain.Create(kIddFont, nullptr);
        // At 96 dots per inch 8 points are 8 * 96 / 72 = 10.67 pixels, rounded to 11. The 9 points
        // expected further down are exactly 12.
        EXPECT_EQ(plain.font().pixelSize(), 11);  // its own 8 points without the manager
    }
    // Installed only after the plain dialog is gone and before the next one is created, so both
    // use the same template and differ in nothing but the manager.
    StyledFonts fonts;
    CDialog dialog(kIddFont);
    ASSERT_TRUE(dialog.Create(kIddFont, nullptr));
    EXPECT_EQ(dialog.font().family(), ToQString(CApplicationResources::get_Instance()->FaceName));
    EXPECT_EQ(dialog.font().pixelSize(), 12);
    ASSERT_NE(dialog.GetTemplate(), nullptr);
    // The template the dialog reports holds the values in use, 9 points, and not the 8 it was
    // registered with.
    EXPECT_EQ(dialog.GetTemplate()->PointSize, 9);
    EXPECT_TRUE(dialog.GetTemplate()->Style & DS_SETFONT);
    QWidget* edit = dialog.GetDlgItem(kEdit);
    ASSERT_NE(edit, nullptr);
    // The control is placed in units of the new font. Changing the font after the controls were
    // laid out would leave the edit box with the geometry of the old one.
    EXPECT_EQ(edit->geometry(), MapDialogRect(dialog.font(), CDialogUnits{8, 8, 40, 12}));
    EXPECT_EQ(ControlStyle(edit) & WS_TABSTOP, WS_TABSTOP);
}

// Names the template's controls through the id members of the styled dialog and binds one more
// control itself. The ids are read when the dialog is created and not in the constructor, so a
// test may still change them between construction and DoModal.
class CTestStyledDialog : public CStyledDialog {
public:
    explicit CTestStyledDialog(QWidget* parent = nullptr) : CStyledDialog(kIddStyled, parent) {
        TitleId = kTitle;
        FirstButtonId = kNext;
        SecondButtonId = kBack;
        IconButtonId = kHelp;
        LinkButtonId = kLink;
    }
    void DoDataExchange(CDataExchange* pDX) override {
        CStyledDialog::DoDataExchange(pDX);
        DDX_Control(pDX, kProduct, product);
    }
    std::function<void(CTestStyledDialog&)> onShown;
    CBasicStatic product;

protected:
    void showEvent(QShowEvent* e) override {
        CStyledDialog::showEvent(e);
        // The zero timer puts the callback off until the event loop runs, when showing is complete
        // and the dialog can be ended. With the dialog as context the call is dropped if the
        // dialog is destroyed first.
        if (onShown) QTimer::singleShot(0, this, [this] { onShown(*this); });
    }
};

TEST(StyledDialogTest, MembersAreBoundAndStyled) {
    StyledFonts fonts;
    ProductName name(u"Halvern Share");
    CTestStyledDialog dialog;
    // The expectations sit in a callback, so the test would pass without checking anything if that
    // never ran. The flag, tested after DoModal, rules this out.
    bool checked = false;
    dialog.onShown = [&](CTestStyledDialog& d) {
        EXPECT_TRUE(CPopupTracker::get_Instance()->Contains(&d));
        // Members took the template controls' places.
        EXPECT_EQ(d.GetDlgItem(kNext), &d.FirstButton);
        EXPECT_EQ(d.GetDlgItem(kBack), &d.SecondButton);
        EXPECT_EQ(d.GetDlgItem(kHelp), &d.IconButton);
        EXPECT_EQ(d.GetDlgItem(kLink), &d.LinkButton);
        EXPECT_EQ(d.GetDlgItem(kTitle), &d.TitleText);
        // Exactly one widget may have the id as its name: the member replaces the template's
        // control, and a second one would mean the old control was left behind it.
        EXPECT_EQ(d.findChildren<QWidget*>(QString::number(kNext)).size(), 1);
        EXPECT_EQ(d.FirstButton.geometry(), MapDialogRect(d.font(), CDialogUnits{184, 96, 50, 14}));
        EXPECT_EQ(d.FirstButton.text(), QStringLiteral("&Next"));
        EXPECT_EQ(d.FirstButton.FlatButtonStyle.Get(), CApplicationResources::get_Instance()->FlatButtonStyle.Get());
        EXPECT_EQ(d.SecondButton.FlatButtonStyle.Get(), CApplicationResources::get_Instance()->FlatButtonStyle.Get());
        EXPECT_EQ(d.LinkButton.GetButtonStyle(), &d.LinkStyle);
        // The product name in the title bar, the title, link and basic static.
        EXPECT_EQ(d.windowTitle(), QStringLiteral("About Halvern Share"));
        EXPECT_EQ(d.TitleText.text(), QStringLiteral("Welcome to Halvern Share"));
        EXPECT_EQ(d.LinkButton.text(), QStringLiteral("Visit Halvern Share"));
        EXPECT_EQ(d.product.text(), QStringLiteral("Halvern Share & friends"));
        EXPECT_EQ(d.TitleText.TextStyle, CApplicationResources::get_Instance()->TitleTextStyle.Get());
        // The template gives the title no SS_NOTIFY, so the style has to be added while the dialog
        // is set up.
        EXPECT_TRUE(ControlStyle(&d.TitleText) & SS_NOTIFY);
        // White behind everything.
        EXPECT_EQ(d.palette().color(QPalette::Window), QColor(255, 255, 255));
        EXPECT_EQ(d.product.palette().color(QPalette::Window), QColor(255, 255, 255));
        checked = true;
        d.FirstButton.click();
    };
    // The message map: the Next button's command ends the dialog.
    dialog.OnCommandId(kNext, [&] { dialog.EndDialog(kNext); });
    // The command handler must be in place before this call, since the callback clicks the button
    // inside it. The result is the id handed to EndDialog, 1001.
    EXPECT_EQ(dialog.DoModal(), kNext);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(CPopupTracker::get_Instance()->Contains(&dialog));
}

TEST(StyledDialogTest, EnterAndEscapeEndTheDialog) {
    struct Row {
        Qt::Key key;
        int result;
    };
    for (const Row row : {Row{Qt::Key_Escape, IDCANCEL}, Row{Qt::Key_Return, IDOK}}) {
        CTestStyledDialog dialog;
        // Cleared before DoModal, so the dialog is created without these three ids. No control of
        // the template has the id IDOK or IDCANCEL either, so the results come from the dialog's
        // own treatment of the keys.
        dialog.FirstButtonId = dialog.SecondButtonId = dialog.LinkButtonId = 0;
        dialog.onShown = [&](CTestStyledDialog& d) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 120000));
            // The focus goes to the static text, so that the key is not taken by a focused button.
            d.product.setFocus();
            uitest::KeyToFocus(d, row.key);
        };
        EXPECT_EQ(dialog.DoModal(), row.result);
        EXPECT_FALSE(CPopupTracker::get_Instance()->Contains(&dialog));
    }
}

// A modal dialog that ends while it or its owner's window is the active
// window hands the activation back to that window (also where no window
// manager does it, as on a bare X server); one that ends while another
// window is active leaves that one active.
TEST(StyledDialogTest, TheOwnerIsActiveAgainAfterTheDialogUnlessAnotherWindowWasActive) {
    struct Row {
        const char* what;
        bool otherActiveAtTheEnd;
    };
    for (const Row row : {Row{"the dialog active as it ends", false}, Row{"another window active as it ends", true}}) {
        SCOPED_TRACE(row.what);
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("owner"));
        owner.show();
        owner.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&owner, 120000));
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        CTestStyledDialog dialog(&owner);
        dialog.onShown = [&](CTestStyledDialog& d) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 120000));
            if (row.otherActiveAtTheEnd) {
                other.show();
                other.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 120000));
            }
            d.EndDialog(IDOK);
        };
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // Lets events still queued at the end of DoModal run first. In the second row the other
        // window is active already, so the wait below would succeed at once and miss an activation
        // of the owner that came late.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QWidget* expected = row.otherActiveAtTheEnd ? &other : &owner;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == expected; }, 120000))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
    }
}

TEST(StyledDialogTest, ArrowKeysMoveTheFocus) {
    CStyledDialog dialog(kIddArrows);
    ASSERT_TRUE(dialog.Create(kIddArrows, nullptr));
    ASSERT_TRUE(uitest::ShowActive(dialog));
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(kEdit));
    auto* combo = qobject_cast<QComboBox*>(dialog.GetDlgItem(kCombo));
    auto* tree = qobject_cast<QTreeView*>(dialog.GetDlgItem(kTree));
    QWidget* last = dialog.GetDlgItem(kLast);
    // A cast gives null when the template's control was made as another kind of widget, so this
    // checks the kinds as well as the ids.
    ASSERT_TRUE(edit && combo && tree && last);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    combo->setCurrentIndex(0);

    edit->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return edit->hasFocus(); }));
    // Down leaves a one-line edit box for the next control, which is the combo box.
    uitest::KeyToFocus(dialog, Qt::Key_Down);
    EXPECT_TRUE(combo->hasFocus());
    // Up and Down stay in the combo box and change its selection.
    uitest::KeyToFocus(dialog, Qt::Key_Down);
    EXPECT_TRUE(combo->hasFocus());
    EXPECT_EQ(combo->currentIndex(), 1);
    // Left and Right leave it.
    uitest::KeyToFocus(dialog, Qt::Key_Left);
    EXPECT_TRUE(edit->hasFocus());
    uitest::KeyToFocus(dialog, Qt::Key_Right);
    // Two presses: the first goes from the edit box to the combo box, the second from there to the
    // tree.
    uitest::KeyToFocus(dialog, Qt::Key_Right);
    EXPECT_TRUE(tree->hasFocus());
    // A tree keeps all four.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
        uitest::KeyToFocus(dialog, key);
        EXPECT_TRUE(tree->hasFocus()) << key;
    }
    // The focus is set by hand because the tree keeps the arrow keys and none of them would lead
    // out of it.
    last->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return last->hasFocus(); }));
    // Right on the last control wraps to the first.
    uitest::KeyToFocus(dialog, Qt::Key_Right);
    EXPECT_TRUE(edit->hasFocus());
    uitest::KeyToFocus(dialog, Qt::Key_Up);
    EXPECT_TRUE(last->hasFocus());

    // Switched off, the keys are the controls' own.
    dialog.ArrowKeyNavigation = 0;
    edit->setFocus();
    uitest::KeyToFocus(dialog, Qt::Key_Down);
    EXPECT_TRUE(edit->hasFocus());
}

TEST(StyledDialogTest, ArrowRoutineIgnoresOtherMessages) {
    // The dialog is never created, and only the message and the key are filled in. Each call has
    // one thing wrong: a key going up, a key that is no arrow, and no dialog at all.
    CStyledDialog dialog(kIddArrows);
    MSG msg;
    msg.message = WM_KEYUP;
    msg.wParam = VK_RIGHT;
    EXPECT_FALSE(ProcessArrowKeys(&dialog, &msg));
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_SPACE;
    EXPECT_FALSE(ProcessArrowKeys(&dialog, &msg));
    EXPECT_FALSE(ProcessArrowKeys(nullptr, &msg));
}

TEST(DialogTest, BindingAMissingControlThrows) {
    class CMissing : public CDialog {
    public:
        CMissing() : CDialog(kIddFont) {}
        // kIddFont holds only kEdit, so 4242 finds nothing. The exchange runs inside Create, which
        // is why the exception comes out of that call.
        void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 4242, label); }
        QLabel label;
    };
    CMissing dialog;
    try {
        dialog.Create(kIddFont, nullptr);
        FAIL() << "no exception";
    } catch (Base::InvalidOperationException* e) {
        EXPECT_EQ(e->get_Message(), u"Control 4242 is not in the dialog template");
        // The exception is thrown as a pointer, so the handler that catches it owns it and has to
        // delete it.
        delete e;
    }
    // A dialog whose template does not exist is not made.
    CDialog unknown(49999);
    // An unknown template is reported through the result and not by an exception; -1 cannot be
    // mistaken for a button id.
    EXPECT_EQ(unknown.DoModal(), -1);
}

TEST(PopupTrackerTest, DuplicatesUnknownsAndDestroyedWindows) {
    SmartPtr<CPopupTracker> tracker(new CPopupTracker());
    // On the heap, so that the test can destroy it while the tracker still lists it.
    auto* first = new QWidget();
    QWidget second;
    EXPECT_FALSE(tracker->AddWindow(nullptr));
    EXPECT_TRUE(tracker->AddWindow(first));
    // The result tells whether the list changed: a window already listed is refused and the count
    // stays at 1.
    EXPECT_FALSE(tracker->AddWindow(first));
    EXPECT_EQ(tracker->get_Count(), 1);
    EXPECT_FALSE(tracker->RemoveWindow(&second));
    EXPECT_FALSE(tracker->RemoveWindow(nullptr));
    EXPECT_TRUE(tracker->AddWindow(&second));
    EXPECT_TRUE(tracker->RemoveWindow(&second));
    EXPECT_FALSE(tracker->RemoveWindow(&second));
    // However a window is destroyed, it leaves the list.
    delete first;
    EXPECT_EQ(tracker->get_Count(), 0);
    EXPECT_TRUE(tracker->AddWindow(&second));
    EXPECT_TRUE(tracker->Clear());
    EXPECT_EQ(tracker->get_Count(), 0);
}

TEST(PopupTrackerTest, CloseAllEndsTrackedDialogsOnly) {
    SmartPtr<CPopupTracker> tracker(new CPopupTracker());
    CDialog outer(CDialogTemplate(u"Outer", 100, 60, WS_POPUP | WS_CAPTION));
    CDialog untracked(CDialogTemplate(u"Untracked", 100, 60, WS_POPUP | WS_CAPTION));
    QWidget plain;
    bool untrackedOpen = false;
    // Queued before DoModal and run by its loop, so the dialog is open when CloseAll is called.
    QTimer::singleShot(0, &outer, [&] {
        tracker->AddWindow(&outer);
        tracker->AddWindow(&plain);
        // WS_VISIBLE shows the dialog as it is created. Otherwise it would be hidden from the
        // start, and the test could not tell whether CloseAll had left it open.
        untracked.CreateIndirect(CDialogTemplate(u"Untracked", 100, 60, WS_POPUP | WS_CAPTION | WS_VISIBLE), nullptr);
        EXPECT_TRUE(tracker->CloseAll());
        untrackedOpen = untracked.isVisible();
    });
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_TRUE(untrackedOpen);
    // The plain widget is no dialog and has no modal loop to end, yet it has left the list too.
    EXPECT_EQ(tracker->get_Count(), 0);
}

}  // namespace
