#pragma once
// The wizard host of the application's main dialog: CWizard holds a list of
// pages (child dialogs of their own templates) and shows exactly one at a
// time; CWizardPage is the page base with the wizard's six operations;
// CStyledPage is a page with the kit's look (the members of a styled dialog).
//
//   CWizard Wizard;                              // member of the main dialog
//   void DoDataExchange(CDataExchange* pDX) override {
//       DDX_Control(pDX, 1001, Wizard);          // the template's "QevWizard" control
//   }
//   BOOL OnInitDialog() override {
//       CStyledDialog::OnInitDialog();
//       Wizard.AddPage(new CIntroPage(&Wizard));  // the wizard owns its pages
//       Wizard.GoToPage(u"Introduction");
//       return TRUE;
//   }
//
// - SetActivePage(index): the current page's OnKillActive and hide; the new
//   page's CreatePage on its first visit (the wizard's stack then places it
//   over its whole client area); the log line "Entering Page: %s" at level
//   512; OnSetActive; show; and WM_ACTIVATE posted to the page's message
//   window, so OnActivatePage runs after what is queued already. Calling it
//   with the current index runs all three again.
// - GoToPage(name) compares page names exactly (null equals only null) and
//   refuses the current page; IsCurrentPage refuses a null or empty name.
// - Finish: the current page's OnCancel, the host's parent dialog ended with
//   IDOK, and the end of that dialog's loop posted as its quit message (never
//   QCoreApplication::exit, after which every later exec would return at
//   once, a message box of the shut-down included). Always TRUE.
//
// Pages swallow the commands IDOK and IDCANCEL (Enter and Esc inside a page
// neither end it nor reach the main dialog) and have a white background.
// get_CurrentPage may be read from other threads to post to the current page
// (WindowIdOf / MessageWindow.GetWindowId); everything else runs on the
// user-interface thread.
#include <atomic>

#include <QStackedWidget>

#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UILib/Kit/Dialog.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/StyledDialog.h"

namespace UILib {

class CWizard;

class CWizardPage : public CDialog {
public:
    // Null wizard: ArgumentNullException "Argument pWizard is NULL".
    CWizardPage(UINT templateId, CWizard* wizard);
    ~CWizardPage() override;

    // Default: the focus to the page's first tab-stop control (the page
    // itself without one). Runs on the posted WM_ACTIVATE.
    virtual void OnActivatePage();
    // TRUE; asked by the main dialog before it closes.
    virtual BOOL CanClose();
    // Every page supplies its name (used to find pages and in the log).
    virtual Base::String GetPageName() = 0;
    // TRUE; called after the page is shown (result ignored).
    virtual BOOL OnSetActive();
    // TRUE; called before the page is hidden (result ignored).
    virtual BOOL OnKillActive();
    // Creates the page window from TemplateId the first time; TRUE.
    virtual BOOL CreatePage();

    BOOL OnInitDialog() override;
    // wParam exactly 1 (IDOK) or 2 (IDCANCEL): swallowed, FALSE.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The page bases have no work to cancel.
    void OnCancel() override;
    void OnOK() override;

    UINT TemplateId;
    BOOL IsCreated = 0;
    CWizard* OwnerWizard;
    // The page's window messages (WM_ACTIVATE and the application's).
    CMessageWindow MessageWindow;
};

class CStyledPage : public CWizardPage, public CStyledMembers {
public:
    CStyledPage(UINT templateId, CWizard* wizard);
    ~CStyledPage() override;

    // Binds the members whose id is not 0 (title, first button, second
    // button, icon button, link button).
    void DoDataExchange(CDataExchange* pDX) override;
    // The page's initialisation and the button styles; TRUE. A page has no
    // title bar and is not in the popup tracker.
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
};

class CWizard : public QStackedWidget, public CSubclassedControl {
public:
    // The control id of the host in the main dialog's template.
    static constexpr int kControlId = 1001;

    explicit CWizard(QWidget* parent = nullptr);
    // Deletes every page of the list.
    ~CWizard() override;

    // Null page: ArgumentNullException "Argument pPage is NULL".
    void AddPage(CWizardPage* page);
    BOOL SetActivePage(int index);
    CWizardPage* get_CurrentPage() const;
    BOOL GoToPage(Base::String name);
    BOOL IsCurrentPage(Base::String name) const;
    BOOL Finish();

    int get_PageCount() const { return Pages->get_Count(); }
    CWizardPage* get_Page(int index) const;

    Base::SmartPtr<Base::List<CWizardPage*>> Pages;
    std::atomic<int> CurrentIndex{-1};
};

}  // namespace UILib
