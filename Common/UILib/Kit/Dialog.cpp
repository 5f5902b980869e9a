#include "UILib/Kit/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "UILib/Kit/VirtualKeys.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::String;
using namespace Win32;

// ---------------------------------------------------------------------------
// Pre-translation

namespace {

class PreTranslateFilter : public QObject {
public:
    explicit PreTranslateFilter(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        QWidget* receiver = qobject_cast<QWidget*>(watched);
        if (!receiver) return false;
        // Only the first delivery of a key: the focused widget, or a window
        // that receives keys while nothing has the focus. Deliveries to the
        // parents of an ignored key are left alone.
        QWidget* focus = QApplication::focusWidget();
        if (focus ? receiver != focus : !receiver->isWindow()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        MSG msg;
        msg.hwnd = receiver;
        msg.message = event->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
        uint16_t vk = VirtualKeyFromQtKey(key->key(), key->modifiers());
        if (key->key() == Qt::Key_Pause && (key->modifiers() & Qt::ControlModifier)) vk = VK_CANCEL;
        msg.wParam = vk;
        msg.event = event;
        for (QPointer<QWidget> target = receiver; target; target = target->parentWidget()) {
            auto* translator = dynamic_cast<CPreTranslateTarget*>(target.data());
            if (translator && translator->PreTranslateMessage(&msg)) return true;
            if (!target) break;
        }
        return false;
    }
};

}  // namespace

void EnsurePreTranslation() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    static QPointer<QObject> installed;
    if (installed && installed->parent() == app) return;
    auto* filter = new PreTranslateFilter(app);
    app->installEventFilter(filter);
    installed = filter;
}

// ---------------------------------------------------------------------------
// Data exchange and tab order

void DDX_Control(CDataExchange* pDX, int id, QWidget& control) {
    if (!pDX || !pDX->m_pDlgWnd || pDX->m_bSaveAndValidate) return;
    CDialog* dialog = pDX->m_pDlgWnd;
    const QString name = QString::number(id);
    QWidget* placeholder = dialog->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (!placeholder) placeholder = dialog->findChild<QWidget*>(name);
    if (placeholder == &control) return;  // bound already
    if (!placeholder)
        HV_THROW(new Base::InvalidOperationException(String::Format(u"Control %d is not in the dialog template", id)));

    QWidget* parent = placeholder->parentWidget();
    const bool hidden = placeholder->isHidden();
    control.setParent(parent, Qt::Widget);
    control.setObjectName(name);
    control.setGeometry(placeholder->geometry());
    if (placeholder->testAttribute(Qt::WA_SetFont)) control.setFont(placeholder->font());
    static const char* const kCopied[] = {"hvKind", "hvStyle", "hvClass"};
    for (const char* property : kCopied) {
        const QVariant value = placeholder->property(property);
        if (value.isValid()) control.setProperty(property, value);
    }
    const int textIndex = placeholder->metaObject()->indexOfProperty("text");
    if (textIndex >= 0 && control.metaObject()->indexOfProperty("text") >= 0)
        control.setProperty("text", placeholder->property("text"));
    if (!placeholder->windowTitle().isEmpty()) control.setWindowTitle(placeholder->windowTitle());
    // A static keeps the word wrap and alignment its template asks for; a
    // combo box the length of its open list.
    auto* templateLabel = qobject_cast<QLabel*>(placeholder);
    auto* label = qobject_cast<QLabel*>(&control);
    if (templateLabel && label) {
        label->setWordWrap(templateLabel->wordWrap());
        label->setAlignment(templateLabel->alignment());
    }
    auto* templateCombo = qobject_cast<QComboBox*>(placeholder);
    auto* combo = qobject_cast<QComboBox*>(&control);
    if (templateCombo && combo) combo->setMaxVisibleItems(templateCombo->maxVisibleItems());
    control.setFocusPolicy(placeholder->focusPolicy());
    control.setEnabled(placeholder->isEnabled());
    control.setLayoutDirection(placeholder->layoutDirection());
    QWidget::setTabOrder(placeholder, &control);
    delete placeholder;
    control.setVisible(!hidden);
    if (auto* subclassed = dynamic_cast<CSubclassedControl*>(&control)) subclassed->PreSubclassWindow();
}

QWidget* GetNextDlgTabItem(QWidget* dialog, QWidget* from, bool previous) {
    if (!dialog) return nullptr;
    std::vector<QWidget*> items;
    for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
        if (!dialog->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(dialog)) continue;
        if (w->focusProxy()) continue;
        items.push_back(w);
    }
    if (items.empty()) return nullptr;
    int at = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (from && (items[i] == from || items[i]->isAncestorOf(from))) {
            at = static_cast<int>(i);
            break;
        }
    }
    const int n = static_cast<int>(items.size());
    if (at < 0) return previous ? items.back() : items.front();
    return items[static_cast<size_t>((at + (previous ? n - 1 : 1)) % n)];
}

// ---------------------------------------------------------------------------
// The control-container manager

namespace {

std::unique_ptr<COccManager>& InstalledManager() {
    static std::unique_ptr<COccManager> manager;
    return manager;
}

}  // namespace

const CDialogTemplate* COccManager::PreCreateDialog(COccDialogInfo* /*info*/, const CDialogTemplate* dialogTemplate) {
    return dialogTemplate;
}

COccManager* COccManager::Get() {
    static COccManager plain;
    COccManager* installed = InstalledManager().get();
    return installed ? installed : &plain;
}

void COccManager::Install(std::unique_ptr<COccManager> manager) {
    InstalledManager() = std::move(manager);
}

// ---------------------------------------------------------------------------
// CDialog

CDialog::CDialog(UINT templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId) {
    EnsurePreTranslation();
}

CDialog::CDialog(const CDialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_ownTemplate(dialogTemplate) {
    EnsurePreTranslation();
}

CDialog::~CDialog() = default;

bool CDialog::EnsureCreated(QWidget* parent) {
    if (m_created) return true;
    std::optional<CDialogTemplate> source = m_ownTemplate ? m_ownTemplate : CDialogTemplate::Load(m_templateId);
    if (!source) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CDialog: no dialog template %d", static_cast<int>(m_templateId));
        return false;
    }
    COccDialogInfo info;
    const CDialogTemplate* chosen = COccManager::Get()->PreCreateDialog(&info, &*source);
    m_template = chosen ? *chosen : *source;

    const DWORD style = m_template->Style;
    if ((style & WS_CHILD) || m_childWindow) {
        setParent(parent, Qt::Widget);
    } else {
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
        if (style & WS_CAPTION) flags |= Qt::WindowTitleHint;
        if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_template->ExStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
        setParent(parent, flags);
        if (style & DS_SYSMODAL) setWindowModality(Qt::ApplicationModal);
    }
    if (m_template->ExStyle & WS_EX_LAYOUTRTL) setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(ToQString(m_template->Caption));
    BuildDialogControls(this, *m_template);
    m_created = true;
    return true;
}

void CDialog::RunInitDialog() {
    const BOOL defaultFocus = OnInitDialog();
    ConnectCommands();
    if (defaultFocus) {
        if (QWidget* first = GetNextDlgTabItem(this, nullptr, false)) first->setFocus(Qt::OtherFocusReason);
    }
}

int CDialog::DoModal() {
    if (!EnsureCreated(parentWidget())) return -1;
    m_endResult.reset();
    RunInitDialog();
    int result = 0;
    if (m_endResult) {
        result = *m_endResult;
    } else {
        m_inModalLoop = true;
        const int looped = exec();
        m_inModalLoop = false;
        result = m_endResult ? *m_endResult : looped;
        if (m_activateOwner) {
            m_activateOwner = false;
            QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
            if (owner && owner->isVisible() && !owner->isMinimized()) owner->activateWindow();
        }
    }
    OnDestroy();
    return result;
}

BOOL CDialog::Create(UINT templateId, QWidget* parent) {
    if (!m_created && !m_ownTemplate) m_templateId = templateId;
    if (!EnsureCreated(parent)) return 0;
    RunInitDialog();
    if (m_template->Style & WS_VISIBLE) show();
    return 1;
}

BOOL CDialog::CreateIndirect(const CDialogTemplate& dialogTemplate, QWidget* parent) {
    if (!m_created) m_ownTemplate = dialogTemplate;
    return Create(0, parent);
}

void CDialog::DestroyWindow() {
    OnDestroy();
    hide();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(0);
    return 1;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange;
    exchange.m_bSaveAndValidate = saveAndValidate;
    exchange.m_pDlgWnd = this;
    DoDataExchange(&exchange);
    return 1;
}

void CDialog::OnOK() {
    if (!UpdateData(1)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    const int id = static_cast<int>(LOWORD(wParam));
    auto it = m_commandHandlers.find(id);
    if (it != m_commandHandlers.end()) {
        const std::function<void()> handler = it->second;
        handler();
        return 1;
    }
    if (id == IDOK) {
        OnOK();
        return 1;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return 1;
    }
    return 0;
}

BOOL CDialog::SendCommand(int id, UINT notification) {
    return OnCommand(MAKEWPARAM(static_cast<UINT>(id), notification), reinterpret_cast<LPARAM>(GetDlgItem(id)));
}

void CDialog::OnDestroy() {}

BOOL CDialog::PreTranslateMessage(MSG* /*msg*/) {
    return 0;
}

void CDialog::EndDialog(int result) {
    if (m_inModalLoop && isVisible()) {
        // Whether the activation goes back to the owner's window (DoModal).
        QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QWidget* active = QApplication::activeWindow();
        m_activateOwner = owner && active && (active == this || active == owner);
    }
    m_endResult = result;
    QDialog::done(result);
}

void CDialog::done(int result) {
    EndDialog(result);
}

QWidget* CDialog::GetDlgItem(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CDialog::OnCommandId(int id, std::function<void()> handler) {
    m_commandHandlers[id] = std::move(handler);
}

void CDialog::ConnectCommands() {
    const QList<QAbstractButton*> buttons = findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // Buttons of a dialog inside this one (a page) belong to that dialog.
        QWidget* owner = button->parentWidget();
        while (owner && owner != this && !dynamic_cast<CDialog*>(owner)) owner = owner->parentWidget();
        if (owner != this || button->property("hvCommands").toBool()) continue;
        button->setProperty("hvCommands", true);
        QPointer<QAbstractButton> guarded(button);
        connect(button, &QAbstractButton::clicked, this, [this, guarded]() {
            if (!guarded) return;
            const int id = ControlId(guarded);
            OnCommand(MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED), reinterpret_cast<LPARAM>(guarded.data()));
        });
    }
}

void CDialog::keyPressEvent(QKeyEvent* e) {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        e->accept();
        QWidget* focus = QApplication::focusWidget();
        auto* button = qobject_cast<QAbstractButton*>(focus);
        if (button && isAncestorOf(button) && !qobject_cast<QCheckBox*>(button) &&
            !qobject_cast<QRadioButton*>(button)) {
            if (ControlId(button) != 0) SendCommand(ControlId(button));
            else button->click();
            return;
        }
        const int id = static_cast<int>(GetDefID());
        QWidget* control = GetDlgItem(id);
        if (control && !control->isEnabled()) return;
        SendCommand(id);
        return;
    }
    if ((plain && e->key() == Qt::Key_Escape) ||
        (e->key() == Qt::Key_Pause && (e->modifiers() & Qt::ControlModifier))) {
        e->accept();
        SendCommand(IDCANCEL);
        return;
    }
    QDialog::keyPressEvent(e);
}

void CDialog::focusInEvent(QFocusEvent* e) {
    QDialog::focusInEvent(e);
    if (isWindow() || QApplication::focusWidget() != this) return;
    if (QWidget* first = GetNextDlgTabItem(this, nullptr, false)) first->setFocus(e->reason());
}

void CDialog::reject() {
    SendCommand(IDCANCEL);
}

void CDialog::accept() {
    SendCommand(IDOK);
}

}  // namespace UILib
