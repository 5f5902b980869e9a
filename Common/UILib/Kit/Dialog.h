#pragma once
// CDialog: the kit's dialog base over QDialog, with the dialog life of the
// system's windows: a dialog is made from its template (DialogTemplate.h) when
// it is run or created, initialised by OnInitDialog, and told of the commands
// of its controls through OnCommand.
//
//   class CAboutDlg : public UILib::CStyledDialog {
//   public:
//       CAboutDlg(QWidget* parent) : CStyledDialog(IDD_ABOUT, parent) { TitleId = IDC_TITLE; }
//   };
//   CAboutDlg dlg(owner);
//   int result = dlg.DoModal();                       // IDOK, IDCANCEL, ...
//
// - DoModal builds the window from its template (through the process-wide
//   control-container manager, COccManager), runs OnInitDialog, then the
//   modal loop (QDialog::exec), and returns the EndDialog value; at the end
//   OnDestroy runs (the window's WM_DESTROY). A modal dialog that ends while
//   it or its owner's window is the active window gives the activation back
//   to that window, as the system does for an owned dialog (a bare X server
//   without a window manager would leave the keyboard on its root window);
//   one that ends while another window is active leaves it. Create makes a modeless dialog
//   instead: a child widget when the template has WS_CHILD (wizard and tab
//   pages), else a window.
// - OnInitDialog's default runs UpdateData(FALSE), so DoDataExchange binds
//   the members (DDX_Control); TRUE puts the focus on the first tab-stop
//   control.
// - Commands: a click on a button of the dialog is OnCommand(MAKEWPARAM(id,
//   BN_CLICKED), control). The default routes IDOK to OnOK and IDCANCEL to
//   OnCancel (both end the dialog), and other ids to the handlers registered
//   with OnCommandId. Esc, Ctrl+Break and the close box are the IDCANCEL
//   command; Enter clicks the focused push button, or is the command of the
//   default id (GetDefID, IDOK unless SetDefID changed it).
// - Pre-translation: before the focused widget sees a key, the kit offers it
//   to every CPreTranslateTarget from that widget up through its parents (the
//   order of PreTranslateMessage); the first that answers TRUE consumes it.
//
// DDX_Control binds a member widget to a template control: the member takes
// the control's place (parent, objectName, geometry, font, text, window
// title, enabled and visible state, focus policy, styles and its place in the
// tab order; a static also its word wrap and alignment, a combo box the
// length of its open list), the template's widget is deleted, and the member's
// PreSubclassWindow runs (CSubclassedControl). Members are usually value
// members of the dialog class, so they are destroyed before the dialog's own
// QWidget part.
//
// User-interface thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDialog>

#include "OsLayer/Win32Values.h"
#include "UILib/Kit/DialogTemplate.h"

class QKeyEvent;

namespace UILib {

using Win32::LPARAM;
using Win32::WPARAM;

// One message offered for pre-translation: a key going down (WM_KEYDOWN) or
// up (WM_KEYUP) with its virtual key in wParam, for the widget it is sent to.
struct MSG {
    QWidget* hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    QEvent* event = nullptr;
};

class CPreTranslateTarget {
public:
    virtual ~CPreTranslateTarget() = default;
    // TRUE when the message was handled (it then goes no further).
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

// Installs the application event filter that runs pre-translation (once per
// QApplication; every kit window that pre-translates calls it).
void EnsurePreTranslation();

// A control that is told when DDX_Control binds it to its template control.
class CSubclassedControl {
public:
    virtual ~CSubclassedControl() = default;
    virtual void PreSubclassWindow() {}
};

class CDialog;

struct CDataExchange {
    BOOL m_bSaveAndValidate = 0;
    CDialog* m_pDlgWnd = nullptr;
};

// Binds `control` to the template control `id` of the dialog (see the top);
// a control bound already is left as it is. A dialog without that control:
// InvalidOperationException "Control %d is not in the dialog template".
void DDX_Control(CDataExchange* pDX, int id, QWidget& control);

// The next (or previous) control of the dialog's tab order after `from`:
// visible, enabled controls that take the focus by Tab, wrapping around; null
// when the dialog has none.
QWidget* GetNextDlgTabItem(QWidget* dialog, QWidget* from, bool previous);

// What the control-container manager may give a dialog instead of its
// template.
struct COccDialogInfo {
    std::unique_ptr<CDialogTemplate> NewTemplate;
};

class COccManager {
public:
    virtual ~COccManager() = default;
    // The template to create: the base gives `dialogTemplate` unchanged (no
    // dialog of this system holds embedded controls that would need a new one).
    virtual const CDialogTemplate* PreCreateDialog(COccDialogInfo* info, const CDialogTemplate* dialogTemplate);

    // The process-wide manager: a plain COccManager until the application
    // installs its own (null: the plain one again).
    static COccManager* Get();
    static void Install(std::unique_ptr<COccManager> manager);
};

class CDialog : public QDialog, public CPreTranslateTarget {
public:
    // A dialog of the registered template templateId (DialogTemplate.h).
    explicit CDialog(UINT templateId, QWidget* parent = nullptr);
    // A dialog of an in-memory template.
    explicit CDialog(const CDialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    virtual int DoModal();
    // A modeless dialog of the template, child of `parent` when the template
    // has WS_CHILD. TRUE when the template exists (made once).
    virtual BOOL Create(UINT templateId, QWidget* parent);
    BOOL CreateIndirect(const CDialogTemplate& dialogTemplate, QWidget* parent);
    // The window's WM_DESTROY for a modeless dialog: OnDestroy, then hides.
    void DestroyWindow();

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL saveAndValidate = 1);
    virtual void OnOK();
    virtual void OnCancel();
    // TRUE when the command was handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Sends a command as a control of the dialog would.
    BOOL SendCommand(int id, UINT notification = Win32::BN_CLICKED);
    // The WM_DESTROY of the window (the end of DoModal, DestroyWindow).
    virtual void OnDestroy();
    BOOL PreTranslateMessage(MSG* msg) override;

    // Ends the dialog with `result` (also before its loop runs: DoModal then
    // returns at once).
    void EndDialog(int result);
    bool IsInModalLoop() const { return m_inModalLoop; }

    // The template control `id` (its bound member when bound), or null.
    QWidget* GetDlgItem(int id) const;
    void SetDefID(UINT id) { m_defId = id; }
    UINT GetDefID() const { return m_defId; }
    UINT GetTemplateId() const { return m_templateId; }
    // Whether the window has been made from its template.
    bool IsCreated() const { return m_created; }
    // The template the window was made from (after the manager's step).
    const CDialogTemplate* GetTemplate() const { return m_template ? &*m_template : nullptr; }

    // A handler for the command of one id (the message map's ON_COMMAND).
    void OnCommandId(int id, std::function<void()> handler);
    // Connects the clicks of buttons made after OnInitDialog to OnCommand.
    void ConnectCommands();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    // A child dialog that gets the focus hands it to its first tab-stop
    // control, as a dialog window does.
    void focusInEvent(QFocusEvent* e) override;
    void reject() override;
    void accept() override;
    void done(int result) override;

    // Builds the window from the template once; false without a template.
    bool EnsureCreated(QWidget* parent);
    void RunInitDialog();

    // Set by pages: the window is a child of its parent whatever the
    // template's styles say.
    bool m_childWindow = false;

private:
    UINT m_templateId = 0;
    std::optional<CDialogTemplate> m_ownTemplate;
    std::optional<CDialogTemplate> m_template;
    bool m_created = false;
    bool m_inModalLoop = false;
    // Ended while it or its owner's window was the active window.
    bool m_activateOwner = false;
    std::optional<int> m_endResult;
    UINT m_defId = Win32::IDOK;
    std::map<int, std::function<void()>> m_commandHandlers;
};

}  // namespace UILib
