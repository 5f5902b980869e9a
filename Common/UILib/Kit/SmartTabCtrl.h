#pragma once
// CSmartTabCtrl and CPage: the kit's tab control, whose tabs each carry one
// page, a child dialog made from its own template. The control shows the
// page of the selected tab and hides the others, asks the current page
// (OnPageLeave) before the user leaves it, and paints its tabs in the kit's
// white look (every tab alike: a white rectangle with the caption centred in
// black).
//
//   CSmartTabCtrl tabs;                        // bound to a template control
//   drivePage.Create(IDD_DRIVE_PAGE, &tabs);   // the owner makes the pages
//   tabs.AddPage(&drivePage, u"Drive Mapping");
//
// The owner keeps the pages; the control only refers to them. A caption is
// stored cut to 511 characters; painting reads at most 508. Every page gets
// the same place, computed from the first tab: left = the tab's left, top =
// its bottom + 2, width = client right - left - 5, height = client bottom -
// the tab's bottom - 7.
//
// QTabBar has no veto of its own: the bar asks OnPageLeave in its mouse, key
// and wheel handlers before they change the tab; a change made in code
// (SetCurSel) is not asked.
#include <vector>

#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include "Base/String.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class CPage : public CDialog {
public:
    // `title`: a text, or a string-table id (a value up to 0xFFFF); NULL
    // gives a null title.
    CPage(UINT templateId, const char16_t* title);
    ~CPage() override;

    // TRUE unless a page overrides them.
    virtual BOOL OnPageOK();
    virtual BOOL OnPageCancel();
    virtual BOOL OnPageLeave();

    BOOL OnInitDialog() override;
    // IDOK and IDCANCEL (Enter and Esc inside the page) are ignored: FALSE.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT TemplateId;
    Base::String Title;
};

class CSmartTabCtrl;

class CSmartTabBar : public QTabBar {
public:
    explicit CSmartTabBar(CSmartTabCtrl* control);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
#if QT_CONFIG(wheelevent)
    void wheelEvent(QWheelEvent* e) override;
#endif

private:
    CSmartTabCtrl* m_control;
};

class CSmartTabCtrl : public QWidget, public CSubclassedControl {
public:
    static constexpr int kCaptionBuffer = 512;  // characters, the terminating zero included
    static constexpr int kPaintedCaption = 508;

    explicit CSmartTabCtrl(QWidget* parent = nullptr);
    ~CSmartTabCtrl() override;

    // Appends a tab for an existing page window and places the page; TRUE.
    // Null page: ArgumentNullException "Argument pPage is NULL"; null
    // caption: "Argument Caption is NULL".
    BOOL AddPage(CPage* pPage, const char16_t* Caption);

    int GetItemCount() const;
    int GetCurSel() const;
    // Selects a tab without asking the current page; the previous index.
    int SetCurSel(int index);
    Base::String GetItemText(int index) const;
    CPage* GetPage(int index) const;
    CSmartTabBar* TabBar() const { return m_bar; }

    // Draws one tab.
    void DrawItem(QPainter& painter, int index, const QRect& rect);

    // TCN_SELCHANGING: TRUE refuses the change (the current page's
    // OnPageLeave answered FALSE); otherwise remembers the current index.
    BOOL OnSelChanging();
    // TCN_SELCHANGE: hides the page of PreviousSelection, shows the new one
    // and gives it the focus.
    void OnSelChange();

    int PreviousSelection = -1;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void PlaceBar();

    CSmartTabBar* m_bar;
    std::vector<QPointer<CPage>> m_pages;
    bool m_adding = false;
};

}  // namespace UILib
