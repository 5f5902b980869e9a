/*
 * A change by the user starts in a handler of the bar, which calls OnSelChanging; if the page
 * agrees, the QTabBar handler moves the index, and currentChanged leads to OnSelChange, which
 * swaps the pages. PreviousSelection carries the old index from the first step to the last, so it
 * has to be set before the index moves. Tab i of the bar belongs to m_pages[i], so tabs must be
 * added through AddPage and not directly on the bar.
 */
#include "UILib/Kit/SmartTabCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "Base/Exception.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

// ---------------------------------------------------------------------------

CPage::CPage(UINT templateId, const char16_t* title) : CDialog(templateId, nullptr), TemplateId(templateId), Title(title) {
    m_childWindow = true;
}

CPage::~CPage() = default;

BOOL CPage::OnPageOK() {
    return 1;
}

BOOL CPage::OnPageCancel() {
    return 1;
}

BOOL CPage::OnPageLeave() {
    return 1;
}

BOOL CPage::OnInitDialog() {
    CDialog::OnInitDialog();
    // The themed tab-page background is the kit's white.
    ApplyWhiteBackground(this);
    return 1;
}

BOOL CPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = static_cast<int>(LOWORD(wParam));
    if (id == IDOK || id == IDCANCEL) return 0;
    return CDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------------------

CSmartTabBar::CSmartTabBar(CSmartTabCtrl* control) : QTabBar(control), m_control(control) {
    setDrawBase(false);
    // With expanding and eliding off, a tab is as wide as its caption needs.
    setExpanding(false);
    setElideMode(Qt::ElideNone);
}

void CSmartTabBar::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    for (int i = 0; i < count(); ++i) m_control->DrawItem(painter, i, tabRect(i));
}

void CSmartTabBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const int index = tabAt(e->position().toPoint());
        // A press beside the tabs (tabAt gives -1) or on the current tab leaves nothing, so the
        // page is not asked. On a refusal the event ends here, because the base handler is what
        // would change the tab.
        if (index >= 0 && index != currentIndex() && m_control->OnSelChanging()) {
            e->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(e);
}

void CSmartTabBar::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // The page is asked before it is known whether the key moves anything: Left on the first tab
    // also runs OnPageLeave. An override must therefore not take the call as proof that the page
    // will be left.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && count() > 1 && m_control->OnSelChanging()) {
        e->accept();
        return;
    }
    QTabBar::keyPressEvent(e);
}

#if QT_CONFIG(wheelevent)
void CSmartTabBar::wheelEvent(QWheelEvent* e) {
    if (count() > 1 && m_control->OnSelChanging()) {
        e->accept();
        return;
    }
    QTabBar::wheelEvent(e);
}
#endif

// ---------------------------------------------------------------------------

CSmartTabCtrl::CSmartTabCtrl(QWidget* parent) : QWidget(parent), m_bar(new CSmartTabBar(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // QTabBar makes the first inserted tab current and signals it during insertTab, when m_pages
    // has no entry for it yet; m_adding keeps that signal away from OnSelChange.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int) {
        if (!m_adding) OnSelChange();
    });
    PlaceBar();
}

CSmartTabCtrl::~CSmartTabCtrl() = default;

void CSmartTabCtrl::PlaceBar() {
    // The height comes from the size hint, which depends on the tabs, so the bar is placed again
    // after each added tab as well as on a resize.
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
}

BOOL CSmartTabCtrl::AddPage(CPage* pPage, const char16_t* Caption) {
    if (!pPage) HV_THROW(new Base::ArgumentNullException(u"Argument pPage is NULL"));
    if (!Caption) HV_THROW(new Base::ArgumentNullException(u"Argument Caption is NULL"));
    QString caption = ToQString(Caption);
    if (caption.size() > kCaptionBuffer - 1) caption.truncate(kCaptionBuffer - 1);

    const int index = m_bar->count();
    m_adding = true;
    m_bar->insertTab(index, caption);
    m_adding = false;
    m_pages.resize(static_cast<size_t>(index) + 1);
    m_pages[static_cast<size_t>(index)] = pPage;
    PlaceBar();

    // tabRect is in the bar's coordinates and is moved into the control's. In a control of 400 by
    // 300 with a first tab at 0, 0 and 24 high, the page goes to 0, 26 with a size of 395 by 269.
    // The bottom is y + height, since QRect::bottom() is one less.
    const QRect first = m_bar->tabRect(0).translated(m_bar->pos());
    const int firstBottom = first.y() + first.height();
    // setParent hides a widget, so the visibility has to be set after it. Only the first page
    // starts visible, matching the tab that the bar made current by itself.
    if (pPage->parentWidget() != this) pPage->setParent(this);
    pPage->setGeometry(first.left(), firstBottom + 2, width() - first.left() - 5, height() - firstBottom - 7);
    pPage->setVisible(index == 0);
    if (index == 0) PreviousSelection = 0;
    return 1;
}

int CSmartTabCtrl::GetItemCount() const {
    return m_bar->count();
}

int CSmartTabCtrl::GetCurSel() const {
    return m_bar->currentIndex();
}

int CSmartTabCtrl::SetCurSel(int index) {
    const int previous = m_bar->currentIndex();
    // Must come before setCurrentIndex, which emits currentChanged before it returns; OnSelChange
    // then already needs the index of the page to hide.
    PreviousSelection = previous;
    m_bar->setCurrentIndex(index);
    return previous;
}

Base::String CSmartTabCtrl::GetItemText(int index) const {
    if (index < 0 || index >= m_bar->count()) return Base::String(nullptr);
    return FromQString(m_bar->tabText(index));
}

CPage* CSmartTabCtrl::GetPage(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_pages.size()) return nullptr;
    // The QPointer turns null when the owner destroys the page, so a valid index can also give
    // null.
    return m_pages[static_cast<size_t>(index)].data();
}

void CSmartTabCtrl::DrawItem(QPainter& painter, int index, const QRect& rect) {
    const QString caption = m_bar->tabText(index).left(kPaintedCaption);
    painter.save();
    painter.fillRect(rect, ToQColor(CApplicationResources::get_Instance()->BackgroundColor));
    painter.setPen(Qt::black);
    painter.setFont(font());
    DrawText(painter, caption, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    painter.restore();
}

BOOL CSmartTabCtrl::OnSelChanging() {
    CPage* page = GetPage(m_bar->currentIndex());
    // The sense is reversed here: FALSE from the page becomes 1, a refusal. A tab whose page is
    // gone can be left freely.
    if (page && !page->OnPageLeave()) return 1;
    PreviousSelection = m_bar->currentIndex();
    return 0;
}

void CSmartTabCtrl::OnSelChange() {
    CPage* previous = GetPage(PreviousSelection);
    CPage* current = GetPage(m_bar->currentIndex());
    // Updated before the early return, so the next change starts from the right tab even if one of
    // the two pages no longer exists.
    PreviousSelection = m_bar->currentIndex();
    if (!previous || !current) return;
    if (previous != current) previous->hide();
    current->show();
    current->setFocus(Qt::OtherFocusReason);
}

void CSmartTabCtrl::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    // WA_OpaquePaintEvent, set in the constructor, tells Qt not to clear the background, so this
    // must go on filling the whole control.
    painter.fillRect(rect(), ToQColor(CApplicationResources::get_Instance()->BackgroundColor));
}

void CSmartTabCtrl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PlaceBar();
}

}  // namespace UILib
