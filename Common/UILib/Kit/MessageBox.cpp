/*
 * Builds a Windows-style message box from widgets and runs it as a modal dialog. The constructor
 * stores texts and flags, and AddButton can add buttons before DoModal. OnInitDialog then makes
 * the icon, text, check box and buttons, and Layout places them and fixes the size. Buttons, keys,
 * the close box and the test hook all answer through EndBox, which saves the check box state
 * first. A CMessageBoxScope records the boxes opened while it is current, so that one call can end
 * them. The hook slot has a mutex; the scope chain has none.
 */
#include "UILib/Kit/MessageBox.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "Base/Log.h"
#include "Base/StringTable.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/DpiUtil.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/PopupTracker.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {

// The button texts of the string table.
const Base::StringTableEntry kButtonTexts[] = {
    {6002, u"&Yes"},   {6003, u"&No"},    {6004, u"&OK"},        {6005, u"Cancel"},  {6006, u"&Continue"},
    {6007, u"&Retry"}, {6008, u"&Ignore"}, {6009, u"&Try Again"}, {6013, u"&Abort"},
};
// Registers the texts during static initialisation; ButtonSet refers to them by id and Label turns
// an id into its text.
const Base::StringTableRegistration g_buttonTexts(kButtonTexts, std::size(kButtonTexts));

struct HookSlot {
    std::mutex lock;
    CMessageBox::TestHook hook;
};

HookSlot& Hook() {
    static HookSlot slot;
    return slot;
}

// The in-memory template: popup, visible, caption, system menu, modal frame,
// at (0, 0), 200 x 200 dialog units, no controls.
CDialogTemplate BoxTemplate() {
    return CDialogTemplate(String(u""), 200, 200, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
}

// A button text of the string table.
String Label(uint16_t id) {
    return String(Base::MakeStringId(id));
}

// The size of a text as the box measures it: word-wrapped in a square of
// half the primary screen's width plus 100 pixels.
QSize MeasureText(const QFont& font, const QString& text) {
    // The side used without a primary screen is 500; a screen 1920 pixels wide gives 1060.
    int side = 800 / 2 + 100;
    if (QScreen* screen = QGuiApplication::primaryScreen()) side = screen->geometry().width() / 2 + 100;
    const QFontMetrics metrics(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    QRect bounds = metrics.boundingRect(QRect(0, 0, side, side), flags, text);
    // Laid out again at the width found, a line can only wrap further.
    const QRect again = metrics.boundingRect(QRect(0, 0, bounds.width(), side), flags, text);
    // The label gets exactly this size, so the larger height is kept to leave room for a line that
    // wraps again.
    return QSize(bounds.width(), std::max(bounds.height(), again.height()));
}

}  // namespace

CMessageBox::CButtonInfo::~CButtonInfo() = default;

CMessageBox::CMessageBox(QWidget* owner, const char16_t* text, const char16_t* caption, UINT type, UINT helpId)
    : CDialog(BoxTemplate(), owner),
      Owner(owner),
      Type(type),
      HelpId(helpId),
      Buttons(new Base::List<SmartPtr<CButtonInfo>>()),
      FlatButtonStyle(CApplicationResources::get_Instance()->FlatButtonStyle) {
    const SmartPtr<CApplicationBranding> branding = CApplicationBranding::get_Instance();
    String captionText(caption);
    // A null or empty caption falls back to the application's name, which then goes through the
    // same product name replacement.
    if (captionText.IsNull() || captionText.get_Length() == 0) captionText = CStyledApp::ApplicationName();
    Caption = branding->ReplaceProductName(captionText);
    Text = branding->ReplaceProductName(String(text));
    if (Text.IsNull()) Text = String(u"");
    ApplyWhiteBackground(this);
}

CMessageBox::~CMessageBox() {
    CPopupTracker::get_Instance()->RemoveWindow(this);
    // The child windows that still exist, then the buttons (before the
    // dialog's own widget part goes).
    delete IconWindow.data();
    delete TextWindow.data();
    delete CheckBox.data();
    // Each button is a member of its CButtonInfo and also a child of this box. Releasing the list
    // here destroys the buttons while they can still unlink themselves from their parent. Left to
    // QWidget's destructor, they would be deleted as children although they were never allocated
    // on their own.
    Buttons = nullptr;
}

// Returns the hook that was set before, so that a caller can put it back afterwards.
CMessageBox::TestHook CMessageBox::SetTestHook(TestHook hook) {
    HookSlot& slot = Hook();
    std::lock_guard<std::mutex> guard(slot.lock);
    TestHook previous = std::move(slot.hook);
    slot.hook = std::move(hook);
    return previous;
}

// An id already in the list is ignored entirely, its default and cancel flags included. Among new
// buttons, the last one flagged takes the role.
void CMessageBox::AddButton(UINT id, const char16_t* text, BOOL isDefault, BOOL isCancel) {
    for (int i = 0; i < Buttons->get_Count(); ++i)
        if (Buttons->get_Item(i)->Id == id) return;
    Buttons->Add(SmartPtr<CButtonInfo>(new CButtonInfo(id, String(text))));
    if (isDefault) DefaultButtonId = id;
    if (isCancel) CancelButtonId = id;
}

int CMessageBox::DoModal() {
    Base::g_Log.Write(Base::CLog::LevelNavigation, u"Showing Message Box: %s", Text);
    // The scope must know the box before the modal loop starts, because the call below returns
    // only after the box has ended.
    if (CMessageBoxScope* scope = CMessageBoxScope::Current()) scope->Add(this);
    return CDialog::DoModal();
}

// ---- CMessageBoxScope -----------------------------------------------------------------

namespace {
// The innermost scope (user-interface thread only).
CMessageBoxScope* g_boxScope = nullptr;
}  // namespace

CMessageBoxScope::CMessageBoxScope() : m_outer(g_boxScope) { g_boxScope = this; }

// Makes the enclosing scope current again, which is right only when scopes end in reverse order,
// as local variables do.
CMessageBoxScope::~CMessageBoxScope() { g_boxScope = m_outer; }

CMessageBoxScope* CMessageBoxScope::Current() { return g_boxScope; }

// Held as a QPointer, so a box destroyed before End runs reads as null there.
void CMessageBoxScope::Add(CMessageBox* box) { m_boxes.emplace_back(box); }

void CMessageBoxScope::End(int id) {
    m_ended = true;
    // Boxes that are gone or not in their modal loop are skipped. Boxes of an enclosing or nested
    // scope are in that scope's own list and are not touched.
    for (const QPointer<CMessageBox>& box : m_boxes)
        if (box && box->IsInModalLoop()) box->EndBox(id);
}

// DialogUnitBase is the pixel size of 1000 x 1000 dialog units, so this works only after
// OnInitDialog has measured it. With a base width of 1750, 8 units are 14 pixels, and 58 units are
// 101.5, cut to 101.
int CMessageBox::DialogUnitsX(int units) const {
    return units * DialogUnitBase.width() / 1000;
}

int CMessageBox::DialogUnitsY(int units) const {
    return units * DialogUnitBase.height() / 1000;
}

namespace {

// The button sets by the low four type bits: id, text, default, cancel.
struct BoxButton {
    int id;
    uint16_t text;
    bool isDefault;
    bool isCancel;
};
const std::vector<BoxButton>& ButtonSet(UINT type) {
    // The rows are indexed by the type value, so their order must follow the MB_ constants from
    // MB_OK (0) to 6; a higher value gets the empty set. The abort/retry/ignore and yes/no rows
    // have no cancel button, so Escape and the close box do nothing there unless the caller added
    // one.
    static const std::vector<BoxButton> kSets[] = {
        {{IDOK, 6004, true, true}},
        {{IDOK, 6004, true, false}, {IDCANCEL, 6005, false, true}},
        {{IDABORT, 6013, true, false}, {IDRETRY, 6007, false, false}, {IDIGNORE, 6008, false, false}},
        {{IDYES, 6002, true, false}, {IDNO, 6003, false, false}, {IDCANCEL, 6005, false, true}},
        {{IDYES, 6002, true, false}, {IDNO, 6003, false, false}},
        {{IDRETRY, 6007, true, false}, {IDCANCEL, 6005, false, true}},
        {{IDCANCEL, 6005, true, true}, {IDTRYAGAIN, 6009, false, false}, {IDCONTINUE, 6006, false, false}},
    };
    static const std::vector<BoxButton> kNone;
    const UINT index = type & MB_TYPEMASK;
    return index < std::size(kSets) ? kSets[index] : kNone;
}

}  // namespace

void CMessageBox::BuildButtonSet() {
    // MB_OK's button only when no button was added before.
    if ((Type & MB_TYPEMASK) != MB_OK || Buttons->get_Count() == 0) {
        // These follow the buttons the caller added, and a repeated id is dropped by AddButton.
        // The set's own default replaces the caller's: with MB_YESNO, Yes becomes the default even
        // if an added button was flagged.
        for (const BoxButton& b : ButtonSet(Type))
            AddButton(static_cast<UINT>(b.id), Label(b.text), b.isDefault, b.isCancel);
    }
    const UINT def = Type & MB_DEFMASK;
    // MB_DEFBUTTON1 gives -1 and keeps the default chosen so far. The index counts added buttons
    // too: with one added button and MB_YESNO | MB_DEFBUTTON2, the list is added, Yes, No, and Yes
    // is the default. An index past the end is ignored.
    const int index = def == MB_DEFBUTTON2 ? 1 : def == MB_DEFBUTTON3 ? 2 : def == MB_DEFBUTTON4 ? 3 : -1;
    if (index >= 0 && index < Buttons->get_Count()) DefaultButtonId = Buttons->get_Item(index)->Id;
}

void CMessageBox::LoadBoxIcon() {
    uint16_t id = 0;
    switch (Type & MB_ICONMASK) {
    case MB_ICONHAND: id = IDI_HAND; break;
    case MB_ICONQUESTION: id = IDI_QUESTION; break;
    case MB_ICONEXCLAMATION: id = IDI_EXCLAMATION; break;
    case MB_ICONASTERISK: id = IDI_ASTERISK; break;
    default: return;
    }
    const QIcon icon = LoadKitIcon(nullptr, Base::MakeStringId(id));
    const SmartPtr<CDpiConverter> dpi = CDpiUtil::get_Instance()->GetConverter(this);
    Icon = IconPixmap(icon, QSize(32, 32), dpi->Ratio());
    if (Icon.isNull()) Icon = IconPixmap(icon, QSize(32, 32), 1.0);  // the system size
}

BOOL CMessageBox::OnInitDialog() {
    CDialog::OnInitDialog();
    CPopupTracker::get_Instance()->AddWindow(this);
    setWindowTitle(ToQString(Caption));
    setProperty("hvHelpId", static_cast<uint>(HelpId));
    // The box is shown where its owner is.
    if (Owner && Owner->window() && Owner->window()->screen()) setScreen(Owner->window()->screen());

    BuildButtonSet();
    LoadBoxIcon();
    const QFont boxFont = font();
    // Measuring 1000 units at once keeps the fractions: a base width of 7 pixels gives 1750, or
    // 1.75 pixels a unit, where a single unit would round to 2.
    const QRect base = MapDialogRect(boxFont, CDialogUnits{0, 0, 1000, 1000});
    DialogUnitBase = base.size();

    if (!Icon.isNull()) {
        // Geometry is in logical pixels, so a 64-pixel pixmap with a ratio of 2 counts as 32.
        IconSize = Icon.deviceIndependentSize().toSize();
        auto* iconWindow = new QLabel(this);
        iconWindow->setPixmap(Icon);
        iconWindow->setFocusPolicy(Qt::NoFocus);
        iconWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
        iconWindow->show();
        IconWindow = iconWindow;
    }

    const QString text = ToQString(Text);
    TextSize = MeasureText(boxFont, text);
    auto* textWindow = new QLabel(this);
    // Left to itself, a QLabel guesses the format and would show a text containing tags as rich
    // text.
    textWindow->setTextFormat(Qt::PlainText);
    textWindow->setText(text);
    textWindow->setWordWrap(true);
    textWindow->setMargin(0);
    textWindow->setIndent(0);
    textWindow->setFont(boxFont);
    textWindow->setAlignment(((Type & MB_RIGHT) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    if (Type & MB_RTLREADING) textWindow->setLayoutDirection(Qt::RightToLeft);
    textWindow->setFocusPolicy(ArrowKeyNavigation ? Qt::TabFocus : Qt::NoFocus);
    textWindow->show();
    TextWindow = textWindow;

    if (!CheckBoxText.IsNull() && CheckBoxText.get_Length() > 0) {
        auto* box = new QCheckBox(ToQString(CheckBoxText), this);
        box->setObjectName(QString::number(kCheckBoxId));
        box->setFont(boxFont);
        box->setChecked(CheckBoxChecked != 0);
        box->setFocusPolicy(Qt::StrongFocus);
        // The text's size plus room for the box itself: 20 pixels, or what
        // the style needs for its indicator when that is more.
        const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                              style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) + 2;
        const QSize measured = MeasureText(boxFont, ToQString(CheckBoxText));
        CheckBoxSize = QSize(measured.width() + std::max(20, indicator), measured.height());
        box->show();
        CheckBox = box;
    }

    ButtonSize = QSize(DialogUnitsX(58), DialogUnitsY(16));
    for (int i = 0; i < Buttons->get_Count(); ++i) {
        CButtonInfo& info = *Buttons->get_Item(i);
        // A flat button paints nothing until it has a style.
        info.Button.SetButtonStyle(FlatButtonStyle);
        info.Button.setParent(this);
        info.Button.setObjectName(QString::number(info.Id));
        info.Button.setText(ToQString(info.Text));
        info.Button.setFont(boxFont);
        info.Button.setFocusPolicy(Qt::StrongFocus);
        info.Button.resize(ButtonSize);
        // setParent hides a widget, so each button has to be shown again.
        info.Button.show();
    }
    // Needs the sizes of the icon, text, check box and buttons, so it comes after all of them are
    // set.
    Layout();

    if (Type & MB_SYSTEMMODAL) setWindowModality(Qt::ApplicationModal);
    if (Type & MB_TOPMOST) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Matches reject and closeEvent, which do nothing when there is no cancel button.
    if (CancelButtonId == kNone) setWindowFlag(Qt::WindowCloseButtonHint, false);

    // As with WM_INITDIALOG, 0 says that the focus was set here, and 1 leaves it to the dialog.
    if (DefaultButtonId == kNone) return 1;
    SetDefID(DefaultButtonId);
    if (QWidget* button = GetDlgItem(static_cast<int>(DefaultButtonId))) button->setFocus(Qt::OtherFocusReason);
    return 0;
}

void CMessageBox::Layout() {
    const int x8 = DialogUnitsX(8);
    const int y8 = DialogUnitsY(8);
    const bool hasIcon = IconWindow != nullptr;
    if (hasIcon) IconWindow->setGeometry(QRect(QPoint(2 * x8, 2 * y8), IconSize));

    // The left margin is 16 units, with 8 more between icon and text. With x8 at 14 and a 32-pixel
    // icon, the text starts at 3 * 14 + 32 = 74.
    const int textLeft = hasIcon ? 3 * x8 + IconSize.width() : 2 * x8;
    int textTop = 2 * y8;
    // A text lower than the icon is centred on it: 16 pixels of text beside a 32-pixel icon move
    // down by 8. A taller text stays level with the icon's top.
    if (hasIcon && IconSize.height() > TextSize.height()) textTop += (IconSize.height() - TextSize.height()) / 2;
    TextWindow->setGeometry(QRect(QPoint(textLeft, textTop), TextSize));

    // The 4 * y8 is the top margin and an equal gap below the taller of icon and text.
    const int contentBottom =
        4 * y8 + (hasIcon ? std::max(IconSize.height(), TextSize.height()) : TextSize.height());
    int buttonTop = contentBottom;
    if (CheckBox) {
        CheckBox->setGeometry(QRect(QPoint(2 * x8, contentBottom), CheckBoxSize));
        buttonTop = contentBottom + CheckBoxSize.height() + y8;
    }

    const int count = Buttons->get_Count();
    // Three buttons of 101 pixels with x8 at 14 take 3 * 101 + 2 * 14 = 331 pixels. The client is
    // then at least 331 + 56 = 387 wide, and wider when the text or the check box needs it.
    const int buttonsWidth = count > 0 ? count * ButtonSize.width() + (count - 1) * x8 : 0;
    int clientWidth = buttonsWidth + 4 * x8;
    clientWidth = std::max(clientWidth, textLeft + TextSize.width() + 2 * x8);
    if (CheckBox) clientWidth = std::max(clientWidth, CheckBoxSize.width() + 4 * x8);

    int left = (clientWidth - buttonsWidth) / 2;
    for (int i = 0; i < count; ++i) {
        CButtonInfo& info = *Buttons->get_Item(i);
        info.Button.move(left, buttonTop);
        left += ButtonSize.width() + x8;
    }
    const int buttonsBottom = buttonTop + (count > 0 ? ButtonSize.height() : 0);
    const int clientHeight = buttonsBottom + 2 * y8 - 10;
    setFixedSize(clientWidth, clientHeight);
}

// Copies the check box state before the dialog ends, so CheckBoxChecked holds the answer once the
// widget is gone.
void CMessageBox::EndBox(int id) {
    if (CheckBox) CheckBoxChecked = CheckBox->isChecked() ? 1 : 0;
    EndDialog(id);
}

BOOL CMessageBox::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = static_cast<int>(LOWORD(wParam));
    if (HIWORD(wParam) != BN_CLICKED) return 0;
    auto* control = reinterpret_cast<QWidget*>(lParam);
    if (!control) {
        // Not from a control: the dialog's own IDCANCEL (the close box).
        if (id == IDCANCEL) reject();
        return 1;
    }
    // Clicks on these controls must not end the box, so they are left unhandled; a click on any
    // other control except Help ends it with that control's id.
    if (control == CheckBox || control == TextWindow || control == IconWindow) return 0;
    if (id == IDHELP) return 1;  // no help system
    EndBox(id);
    return 1;
}

BOOL CMessageBox::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN) {
        const UINT key = static_cast<UINT>(msg->wParam);
        // The focused button wins over the default one. With the focus elsewhere, such as on the
        // check box, Return gives the default button's answer.
        if (key == VK_RETURN) {
            QWidget* focus = QApplication::focusWidget();
            for (int i = 0; i < Buttons->get_Count(); ++i) {
                CButtonInfo& info = *Buttons->get_Item(i);
                if (&info.Button == focus) {
                    EndBox(static_cast<int>(info.Id));
                    return 1;
                }
            }
            EndBox(static_cast<int>(DefaultButtonId));
            return 1;
        }
        // The key is consumed even without a cancel button, so the base class never sees it and
        // cannot close the box.
        if (key == VK_ESCAPE || key == VK_CANCEL) {
            if (CancelButtonId != kNone) EndBox(static_cast<int>(CancelButtonId));
            return 1;
        }
        if (ArrowKeyNavigation && ProcessArrowKeys(this, msg)) return 1;
    }
    return CDialog::PreTranslateMessage(msg);
}

// Replaces QDialog's own rejection, so the result is the cancel button's id and the check box
// state is saved.
void CMessageBox::reject() {
    if (CancelButtonId != kNone) EndBox(static_cast<int>(CancelButtonId));
}

void CMessageBox::closeEvent(QCloseEvent* e) {
    // Ignored so that Qt does not close the window itself; only EndBox ends the dialog, and it
    // needs a cancel button.
    e->ignore();
    if (CancelButtonId != kNone) EndBox(static_cast<int>(CancelButtonId));
}

void CMessageBox::showEvent(QShowEvent* e) {
    CDialog::showEvent(e);
    if (Type & MB_SETFOREGROUND) {
        raise();
        activateWindow();
    }
    if (!m_hookScheduled) {
        // A window can be shown more than once, but the hook is scheduled for the first show only.
        m_hookScheduled = true;
        // The zero timer runs the hook from the event loop, after this show event has returned.
        // With the box as context object, the call is dropped if the box is destroyed first.
        QTimer::singleShot(0, this, [this]() { RunTestHook(); });
    }
}

void CMessageBox::RunTestHook() {
    TestHook hook;
    {
        HookSlot& slot = Hook();
        std::lock_guard<std::mutex> guard(slot.lock);
        // Copied under the lock and called outside it: the mutex is not recursive, so a hook that
        // calls SetTestHook would otherwise block itself.
        hook = slot.hook;
    }
    if (!hook) return;
    // A hook that returns no value leaves the box open.
    const std::optional<int> answer = hook(*this);
    if (answer) EndBox(*answer);
}

void CMessageBox::OnDestroy() {
    // Repeats the copy in EndBox for a box that is destroyed without passing through it.
    if (CheckBox) CheckBoxChecked = CheckBox->isChecked() ? 1 : 0;
    CPopupTracker::get_Instance()->RemoveWindow(this);
    CDialog::OnDestroy();
}

}  // namespace UILib
