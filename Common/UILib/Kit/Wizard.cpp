#include "UILib/Kit/Wizard.h"

#include <QPointer>

#include "Base/Exception.h"
#include "Base/Log.h"

namespace UILib {

using Base::String;
using namespace Win32;

namespace {

CWizard* RequireWizard(CWizard* wizard) {
    if (!wizard) HV_THROW(new Base::ArgumentNullException(u"Argument pWizard is NULL"));
    return wizard;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWizardPage

CWizardPage::CWizardPage(UINT templateId, CWizard* wizard)
    : CDialog(templateId, RequireWizard(wizard)), TemplateId(templateId), OwnerWizard(wizard), MessageWindow(this) {
    m_childWindow = true;
    ApplyWhiteBackground(this);
    MessageWindow.SetHandler(WM_ACTIVATE, [this](Os::Message&) -> LRESULT {
        OnActivatePage();
        return 0;
    });
}

CWizardPage::~CWizardPage() {
    MessageWindow.Unregister();
}

void CWizardPage::OnActivatePage() {
    if (QWidget* first = GetNextDlgTabItem(this, nullptr, false)) first->setFocus(Qt::OtherFocusReason);
    else setFocus(Qt::OtherFocusReason);
}

BOOL CWizardPage::CanClose() {
    return 1;
}

BOOL CWizardPage::OnSetActive() {
    return 1;
}

BOOL CWizardPage::OnKillActive() {
    return 1;
}

BOOL CWizardPage::CreatePage() {
    if (!IsCreated) {
        Create(TemplateId, OwnerWizard);  // the result is not looked at
        IsCreated = 1;
    }
    return 1;
}

BOOL CWizardPage::OnInitDialog() {
    CDialog::OnInitDialog();
    return 1;
}

BOOL CWizardPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == static_cast<WPARAM>(IDOK) || wParam == static_cast<WPARAM>(IDCANCEL)) return 0;
    return CDialog::OnCommand(wParam, lParam);
}

void CWizardPage::OnCancel() {}

void CWizardPage::OnOK() {}

// ---------------------------------------------------------------------------
// CStyledPage

CStyledPage::CStyledPage(UINT templateId, CWizard* wizard) : CWizardPage(templateId, wizard) {}

CStyledPage::~CStyledPage() = default;

void CStyledPage::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    Exchange(pDX);
}

BOOL CStyledPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    ApplyStyles();
    return 1;
}

BOOL CStyledPage::PreTranslateMessage(MSG* msg) {
    if (ArrowKeyNavigation && ProcessArrowKeys(this, msg)) return 1;
    return CWizardPage::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------------------
// CWizard

CWizard::CWizard(QWidget* parent) : QStackedWidget(parent), Pages(new Base::List<CWizardPage*>()) {
    setObjectName(QString::number(kControlId));
}

CWizard::~CWizard() {
    const Base::SmartPtr<Base::List<CWizardPage*>> pages = Pages;
    for (int i = 0; i < pages->get_Count(); ++i) delete pages->get_Item(i);
    pages->Clear();
}

void CWizard::AddPage(CWizardPage* page) {
    if (!page) HV_THROW(new Base::ArgumentNullException(u"Argument pPage is NULL"));
    Pages->Add(page);
}

CWizardPage* CWizard::get_Page(int index) const {
    if (index < 0 || index >= Pages->get_Count()) return nullptr;
    return Pages->get_Item(index);
}

CWizardPage* CWizard::get_CurrentPage() const {
    return get_Page(CurrentIndex.load());
}

BOOL CWizard::SetActivePage(int index) {
    CWizardPage* page = get_Page(index);
    if (!page) return 0;
    if (CWizardPage* current = get_CurrentPage()) {
        current->OnKillActive();
        current->hide();
    }
    if (!page->IsCreated) {
        page->CreatePage();
        if (indexOf(page) < 0) addWidget(page);  // over the whole client area
    }
    Base::g_Log.Write(Base::CLog::LevelNavigation, u"Entering Page: %s", page->GetPageName());
    page->OnSetActive();
    // The index first: whoever follows the stack's page change (the main
    // dialog's current-page window) reads the new page.
    CurrentIndex.store(index);
    if (indexOf(page) >= 0) setCurrentWidget(page);
    page->show();
    page->MessageWindow.PostMessage(WM_ACTIVATE, 0, 0);
    return 1;
}

BOOL CWizard::GoToPage(String name) {
    for (int i = 0; i < Pages->get_Count(); ++i) {
        if (Pages->get_Item(i)->GetPageName() != name) continue;
        if (i == CurrentIndex.load()) return 0;
        return SetActivePage(i);
    }
    return 0;
}

BOOL CWizard::IsCurrentPage(String name) const {
    if (name.IsNull() || name.get_Length() == 0) return 0;
    CWizardPage* page = get_CurrentPage();
    return page && page->GetPageName() == name ? 1 : 0;
}

BOOL CWizard::Finish() {
    if (CWizardPage* page = get_CurrentPage()) page->OnCancel();
    QWidget* host = parentWidget();
    while (host && !qobject_cast<QDialog*>(host)) host = host->parentWidget();
    if (auto* dialog = qobject_cast<QDialog*>(host)) {
        if (auto* kitDialog = dynamic_cast<CDialog*>(dialog)) kitDialog->EndDialog(IDOK);
        else dialog->done(IDOK);
        // The quit message: a posted end of that dialog's loop, which does
        // nothing once the loop has ended.
        QPointer<QDialog> guarded(dialog);
        QMetaObject::invokeMethod(
            dialog,
            [guarded]() {
                if (!guarded) return;
                if (auto* kitDialog = dynamic_cast<CDialog*>(guarded.data())) {
                    if (kitDialog->IsInModalLoop()) kitDialog->EndDialog(IDOK);
                } else if (guarded->isVisible()) {
                    guarded->done(IDOK);
                }
            },
            Qt::QueuedConnection);
    }
    return 1;
}

}  // namespace UILib
