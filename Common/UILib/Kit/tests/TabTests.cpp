// The kit's tab control: pages shown and hidden as tabs change, a page that
// refuses to be left, Enter and Esc inside a page, captions and painting.
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "UILib/Kit/SmartTabCtrl.h"
#include "UILib/Kit/StyledDialog.h"
#include "KitTestSupport.h"

namespace {

using namespace UILib;
using namespace Win32;

constexpr UINT kIddPage = 40200;
constexpr UINT kIddPageSmall = 40201;
constexpr int kPageEdit = 1100;

const bool g_templates = [] {
    CDialogTemplate::Register(kIddPage, CDialogTemplate(u"", 150, 80, WS_CHILD)
                                            .SetFont(u"MS Shell Dlg", 8)
                                            .Add(kPageEdit, ControlKind::Edit, u"", {10, 10, 100, 12}, WS_TABSTOP));
    CDialogTemplate::Register(kIddPageSmall, CDialogTemplate(u"", 20, 10, WS_CHILD)
                                                 .Add(kPageEdit, ControlKind::Edit, u"", {1, 1, 10, 8}, WS_TABSTOP));
    static const Base::StringTableEntry kTitles[] = {{41100, u"Drive Mapping"}};
    Base::RegisterStrings(kTitles, 1);
    return true;
}();

class CTestPage : public CPage {
public:
    explicit CTestPage(UINT id = kIddPage) : CPage(id, u"Page") {}
    BOOL OnPageLeave() override {
        ++leaveAsked;
        return canLeave;
    }
    BOOL canLeave = 1;
    int leaveAsked = 0;
};

struct TabFixture {
    TabFixture() {
        window.resize(500, 340);
        tabs = new CSmartTabCtrl(&window);
        tabs->setGeometry(10, 10, 480, 320);
        pages[0].Create(kIddPage, tabs);
        pages[1].Create(kIddPageSmall, tabs);
        pages[2].Create(kIddPage, tabs);
        tabs->AddPage(&pages[0], u"First");
        tabs->AddPage(&pages[1], u"Second");
        tabs->AddPage(&pages[2], u"Third");
    }
    QWidget window;
    CSmartTabCtrl* tabs = nullptr;
    CTestPage pages[3];
};

void ClickTab(CSmartTabCtrl& tabs, int index) {
    QTest::mouseClick(tabs.TabBar(), Qt::LeftButton, Qt::NoModifier, tabs.TabBar()->tabRect(index).center());
}

TEST(TabControlTest, TheFirstOfThreeIsShownAndAllShareOnePlace) {
    TabFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    EXPECT_EQ(f.tabs->GetItemCount(), 3);
    EXPECT_TRUE(f.pages[0].isVisible());
    EXPECT_FALSE(f.pages[1].isVisible());
    EXPECT_FALSE(f.pages[2].isVisible());
    const QRect first = f.tabs->TabBar()->tabRect(0).translated(f.tabs->TabBar()->pos());
    const int firstBottom = first.y() + first.height();
    const QRect expected(first.left(), firstBottom + 2, f.tabs->width() - first.left() - 5,
                         f.tabs->height() - firstBottom - 7);
    for (CTestPage& page : f.pages) EXPECT_EQ(page.geometry(), expected);
    EXPECT_EQ(f.tabs->GetPage(1), &f.pages[1]);
    EXPECT_EQ(f.tabs->GetPage(3), nullptr);
}

TEST(TabControlTest, SelectingTheThirdHidesTheFirstAndFocusesTheThird) {
    TabFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    ClickTab(*f.tabs, 2);
    EXPECT_EQ(f.tabs->GetCurSel(), 2);
    EXPECT_EQ(f.pages[0].leaveAsked, 1);
    EXPECT_FALSE(f.pages[0].isVisible());
    EXPECT_TRUE(f.pages[2].isVisible());
    ASSERT_TRUE(uitest::WaitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == &f.pages[2] || f.pages[2].isAncestorOf(focus));
    }));
    EXPECT_EQ(QApplication::focusWidget(), f.pages[2].GetDlgItem(kPageEdit));
}

TEST(TabControlTest, ARefusingPageKeepsItsTab) {
    TabFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    f.pages[0].canLeave = 0;
    ClickTab(*f.tabs, 1);
    EXPECT_EQ(f.tabs->GetCurSel(), 0);
    f.tabs->TabBar()->setFocus();
    QTest::keyClick(f.tabs->TabBar(), Qt::Key_Right);
    EXPECT_EQ(f.tabs->GetCurSel(), 0);
    QWheelEvent wheel(QPointF(5, 5), f.tabs->TabBar()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.tabs->TabBar(), &wheel);
    EXPECT_EQ(f.tabs->GetCurSel(), 0);
    EXPECT_EQ(f.pages[0].leaveAsked, 3);
    EXPECT_TRUE(f.pages[0].isVisible());
    EXPECT_FALSE(f.pages[1].isVisible());
    f.pages[0].canLeave = 1;
    QTest::keyClick(f.tabs->TabBar(), Qt::Key_Right);
    EXPECT_EQ(f.tabs->GetCurSel(), 1);
    EXPECT_TRUE(f.pages[1].isVisible());
}

TEST(TabControlTest, EnterAndEscapeLeaveAPageOpen) {
    TabFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    QWidget* edit = f.pages[0].GetDlgItem(kPageEdit);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return edit->hasFocus(); }));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(edit, key);
        EXPECT_TRUE(f.pages[0].isVisible()) << key;
    }
    EXPECT_FALSE(f.pages[0].OnCommand(MAKEWPARAM(IDOK, 0), 0));
    EXPECT_FALSE(f.pages[0].OnCommand(MAKEWPARAM(IDCANCEL, 0), 0));
    EXPECT_TRUE(f.pages[0].isVisible());
}

TEST(TabControlTest, CaptionsTitlesAndBadArguments) {
    CSmartTabCtrl tabs;
    CTestPage page;
    page.Create(kIddPage, &tabs);
    const std::u16string longCaption(600, u'x');
    tabs.AddPage(&page, longCaption.c_str());
    EXPECT_EQ(tabs.GetItemText(0).get_Length(), 511);
    EXPECT_TRUE(tabs.GetItemText(5).IsNull());
    for (auto [pagePtr, caption, message] :
         {std::tuple<CPage*, const char16_t*, const char16_t*>{nullptr, u"x", u"Argument pPage is NULL"},
          std::tuple<CPage*, const char16_t*, const char16_t*>{&page, nullptr, u"Argument Caption is NULL"}}) {
        try {
            tabs.AddPage(pagePtr, caption);
            ADD_FAILURE() << "no exception";
        } catch (Base::ArgumentNullException* e) {
            EXPECT_EQ(e->get_Message(), message);
            delete e;
        }
    }
    CPage byId(kIddPage, Base::MakeStringId(41100));
    EXPECT_EQ(byId.Title, u"Drive Mapping");
    CPage untitled(kIddPage, nullptr);
    EXPECT_TRUE(untitled.Title.IsNull());
    EXPECT_TRUE(untitled.OnPageOK() && untitled.OnPageCancel() && untitled.OnPageLeave());
}

TEST(TabControlTest, TabsArePaintedWhiteWithBlackCaptions) {
    TabFixture f;
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window, 120000));
    const QImage shot = f.tabs->grab().toImage();
    const QRect tab = f.tabs->TabBar()->tabRect(1).translated(f.tabs->TabBar()->pos());
    EXPECT_EQ(uitest::Rgb(shot, tab.left() + 1, tab.top() + 1), uitest::Rgb(255, 255, 255));
    const QImage band = shot.copy(tab);
    const QRect ink = uitest::BoundsOf(band, [](QColor c) { return c.red() < 100 && c.green() < 100; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), tab.width() / 2, 2);
    // Selected and unselected tabs are drawn alike.
    const QRect current = f.tabs->TabBar()->tabRect(0).translated(f.tabs->TabBar()->pos());
    EXPECT_EQ(uitest::Rgb(shot, current.left() + 1, current.top() + 1), uitest::Rgb(255, 255, 255));
}

}  // namespace
