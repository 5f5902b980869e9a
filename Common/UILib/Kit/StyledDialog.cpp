/*
 * The constructors of a styled dialog only set the background; DoDataExchange binds the shared
 * controls, and OnInitDialog then registers the window, styles the buttons and adapts the title.
 * An id of 0 takes its control out of both Exchange and ApplyStyles, so the ids have to be set
 * before either runs. Arrow keys are handled in PreTranslateMessage, ahead of the base class.
 */
#include "UILib/Kit/StyledDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>

#include "Base/StringTable.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/PopupTracker.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

BOOL ProcessArrowKeys(QWidget* dialog, const MSG* msg) {
    if (!dialog || !msg || msg->message != WM_KEYDOWN) return 0;
    const UINT key = static_cast<UINT>(msg->wParam);
    if (key != VK_LEFT && key != VK_UP && key != VK_RIGHT && key != VK_DOWN) return 0;
    const bool previous = key == VK_LEFT || key == VK_UP;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return 0;
    // The focus can sit on an inner widget, such as the line edit of an editable combo box, so the
    // parents are searched up to the dialog.
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (qobject_cast<QAbstractItemView*>(w)) return 0;
        if (qobject_cast<QComboBox*>(w)) {
            // Left and Right do move the focus out of a combo box; the break below also ends the
            // search, so a view around the combo box has no say.
            if (key == VK_UP || key == VK_DOWN) return 0;
            break;
        }
        if (w == dialog || w->isWindow()) break;
    }
    QWidget* next = GetNextDlgTabItem(dialog, focus, previous);
    if (!next) return 0;
    // The reason matters to the receiver: a line edit, for example, selects its whole text when it
    // is reached by tabbing.
    next->setFocus(previous ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return 1;
}

void ApplyWhiteBackground(QWidget* window) {
    // Before the resources are initialised there is no brush yet: white.
    const QBrush& brush = CApplicationResources::get_Instance()->BackgroundBrush;
    const QColor white = brush.style() == Qt::NoBrush ? QColor(Qt::white) : brush.color();
    // Starts from the window's own palette so that its other colours survive. Children without a
    // window colour of their own inherit this one.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, white);
    window->setPalette(palette);
    // Without this, Qt does not fill a child widget's background from the palette by itself.
    window->setAutoFillBackground(true);
}

CStyledMembers::CStyledMembers()
    : IconButton(nullptr, Base::MakeStringId(IDI_QUESTION)),
      FlatButtonStyle(CApplicationResources::get_Instance()->FlatButtonStyle),
      LinkStyle(CApplicationResources::get_Instance()->LinkTextStyle.Get(),
                CApplicationResources::get_Instance()->LinkPressedTextStyle.Get()) {
    // TextStyle is a plain pointer that keeps nothing alive, unlike the smart pointer in
    // FlatButtonStyle, so the title style must outlive its use by this dialog.
    TitleText.TextStyle = CApplicationResources::get_Instance()->TitleTextStyle.Get();
}

void CStyledMembers::Exchange(CDataExchange* pDX) {
    if (TitleId) DDX_Control(pDX, static_cast<int>(TitleId), TitleText);
    if (FirstButtonId) DDX_Control(pDX, static_cast<int>(FirstButtonId), FirstButton);
    if (SecondButtonId) DDX_Control(pDX, static_cast<int>(SecondButtonId), SecondButton);
    if (IconButtonId) DDX_Control(pDX, static_cast<int>(IconButtonId), IconButton);
    if (LinkButtonId) DDX_Control(pDX, static_cast<int>(LinkButtonId), LinkButton);
}

void CStyledMembers::ApplyStyles() {
    if (FirstButtonId) FirstButton.SetButtonStyle(FlatButtonStyle);
    if (SecondButtonId) SecondButton.SetButtonStyle(FlatButtonStyle);
    // The link button gets the address of a member, so this style belongs to the one dialog and is
    // not shared as the flat style is.
    if (LinkButtonId) LinkButton.SetButtonStyle(&LinkStyle);
}

CStyledDialog::CStyledDialog(UINT templateId, QWidget* parent) : CDialog(templateId, parent) {
    ApplyWhiteBackground(this);
}

CStyledDialog::CStyledDialog(const CDialogTemplate& dialogTemplate, QWidget* parent)
    : CDialog(dialogTemplate, parent) {
    ApplyWhiteBackground(this);
}

CStyledDialog::~CStyledDialog() {
    // Covers a dialog that is destroyed without OnDestroy. After a normal close this is the second
    // removal, so RemoveWindow has to accept a window that has already left.
    CPopupTracker::get_Instance()->RemoveWindow(this);
}

void CStyledDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    Exchange(pDX);
}

BOOL CStyledDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CPopupTracker::get_Instance()->AddWindow(this);
    ApplyStyles();
    // Works on the title as it stands now; a subclass that sets another title after this call has
    // to replace the product name itself.
    setWindowTitle(ToQString(CApplicationBranding::get_Instance()->ReplaceProductName(FromQString(windowTitle()))));
    return 1;
}

BOOL CStyledDialog::PreTranslateMessage(MSG* msg) {
    // Comes before the base class, so a handled arrow key does not reach the focused control. A
    // dialog whose controls need the arrows sets ArrowKeyNavigation to 0.
    if (ArrowKeyNavigation && ProcessArrowKeys(this, msg)) return 1;
    return CDialog::PreTranslateMessage(msg);
}

void CStyledDialog::OnDestroy() {
    CPopupTracker::get_Instance()->RemoveWindow(this);
    CDialog::OnDestroy();
}

}  // namespace UILib
