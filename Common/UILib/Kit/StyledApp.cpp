/*
 * AfxMessageBox reaches FrameworkMessageBox through the application's virtual DoMessageBox, or
 * directly when the application is of another class. That function settles owner, icon and
 * caption, runs the box modally and then puts the application's state back. The owner comes from
 * SafeOwner, which reads a stack of CRaisingWindow scopes linked through m_outer with g_raising at
 * its top. Apart from this, CStyledOccManager changes the font of dialog templates before dialogs
 * are made from them.
 */
#include "UILib/Kit/StyledApp.h"

#include "Platform/Util.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::String;
using namespace Win32;

CStyledApp::CStyledApp(int& argc, char** argv) : QApplication(argc, argv) {
    EnsurePreTranslation();
}

CStyledApp::~CStyledApp() = default;

CStyledApp* CStyledApp::get_Instance() {
    // Null as well while no application object exists, since the cast passes a null pointer
    // through.
    return dynamic_cast<CStyledApp*>(QCoreApplication::instance());
}

BOOL CStyledApp::InitInstance() {
    return 1;
}

int CStyledApp::ExitInstance() {
    return 0;
}

void CStyledApp::EnableModeless(BOOL /*enable*/) {}

int CStyledApp::DoMessageBox(const char16_t* prompt, UINT type, UINT promptId) {
    return FrameworkMessageBox(this, prompt, type, promptId);
}

String CStyledApp::ApplicationName() {
    if (CStyledApp* app = get_Instance()) {
        if (!app->AppName.IsNull() && app->AppName.get_Length() > 0) return app->AppName;
    }
    return FromQString(QCoreApplication::applicationName());
}

int CStyledApp::FrameworkMessageBox(CStyledApp* app, const char16_t* prompt, UINT type, UINT promptId) {
    if (app) app->EnableModeless(0);
    // Chosen before the box opens, because the open box would itself become the active window.
    QWidget* owner = SafeOwner();
    DWORD savedContext = 0;
    if (app) {
        savedContext = app->PromptContext;
        // Prompt id 0x10 gives 0x30010. Without a prompt id, the context of an enclosing box stays
        // in force.
        if (promptId != 0) app->PromptContext = 0x30000u + promptId;
    }
    // An icon named by the caller is kept. MB_YESNO (4) alone becomes 0x24, with the question icon
    // added; button sets not listed below stay without an icon.
    if ((type & MB_ICONMASK) == 0) {
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
        case MB_YESNO:
        case MB_YESNOCANCEL: type |= MB_ICONQUESTION; break;
        default: break;
        }
    }
    const String caption = ApplicationName();
    int result = 0;
    {
        CMessageBox box(owner, prompt, caption, type, promptId);
        result = box.DoModal();
    }
    if (app) {
        // The old value is put back rather than 0, so a box raised while another is open leaves
        // the outer one its context.
        app->PromptContext = savedContext;
        app->EnableModeless(1);
    }
    return result;
}

namespace {
// The innermost raising window's scope (user-interface thread only).
CRaisingWindow* g_raising = nullptr;

// Whether `window` is `top` or a window owned, through its parents, by it.
bool BelongsTo(QWidget* window, QWidget* top) {
    for (QWidget* w = window; w; w = w->parentWidget())
        if (w == top) return true;
    return false;
}
}  // namespace

CRaisingWindow::CRaisingWindow(QObject* raiser) : m_outer(g_raising) {
    // For a raiser that is no widget, m_window stays null; the scope is still linked in, and
    // Current passes over it.
    if (auto* widget = qobject_cast<QWidget*>(raiser)) m_window = widget->window();
    g_raising = this;
}

// Scopes must end in the reverse order of their creation, which local variables ensure; otherwise
// g_raising would point to a scope that has ended.
CRaisingWindow::~CRaisingWindow() { g_raising = m_outer; }

QWidget* CRaisingWindow::Current() {
    // A window that was destroyed (its QPointer is null) or hidden does not end the search: the
    // next outer scope is tried.
    for (CRaisingWindow* scope = g_raising; scope; scope = scope->m_outer)
        if (scope->m_window && scope->m_window->isVisible()) return scope->m_window;
    return nullptr;
}

QWidget* CStyledApp::SafeOwner() {
    QWidget* active = QApplication::activeWindow();
    if (QWidget* raising = CRaisingWindow::Current()) {
        // A dialog of the raising window that is active over it (the
        // transfer dialog over the explorer) takes the box.
        return active && BelongsTo(active, raising) ? active : raising;
    }
    if (active) return active;
    // Reached when no window of the application is active, for example while the user works in
    // another program.
    return QApplication::activeModalWidget();
}

int AfxMessageBox(const char16_t* text, UINT type, UINT helpId) {
    if (CStyledApp* app = CStyledApp::get_Instance()) return app->DoMessageBox(text, type, helpId);
    return CStyledApp::FrameworkMessageBox(nullptr, text, type, helpId);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId) {
    // Held in a local because the box gets only a pointer to the characters, which must stay valid
    // until the modal call returns.
    const String text = Platform::CUtil::LoadStr(promptId);
    // Only the default of -1 is replaced by the prompt id; an explicit 0 stays 0 and sets no help
    // context.
    if (helpId == static_cast<UINT>(-1)) helpId = promptId;
    return AfxMessageBox(text.c_str(), type, helpId);
}

const CDialogTemplate* CStyledOccManager::PreCreateDialog(COccDialogInfo* info, const CDialogTemplate* dialogTemplate) {
    const CDialogTemplate* base = COccManager::PreCreateDialog(info, dialogTemplate);
    const Base::SmartPtr<CApplicationResources> resources = CApplicationResources::get_Instance();
    if (!base || !info || resources->FaceName.IsNull() || resources->FaceName.get_Length() == 0 || info->NewTemplate)
        return base;
    // The font is changed in a copy, so the template passed in stays as it was for other users.
    // The copy belongs to `info`, and the returned pointer is valid only as long as `info` keeps
    // it.
    auto copy = std::make_unique<CDialogTemplate>(*base);
    copy->SetFont(resources->FaceName, static_cast<int>(resources->DefaultFontSize));
    info->NewTemplate = std::move(copy);
    return info->NewTemplate.get();
}

}  // namespace UILib
