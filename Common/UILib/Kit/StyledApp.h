#pragma once
// CStyledApp: the application base (a QApplication). Every framework message
// box (AfxMessageBox) arrives at DoMessageBox, which shows the kit's
// CMessageBox with the application's name as its caption. CStyledOccManager
// gives every dialog template the kit's face at the resources'
// DefaultFontSize; the application installs it once at start-up:
//
//   UILib::COccManager::Install(std::make_unique<UILib::CStyledOccManager>());
//
// The caption name is the field AppName (never the application display
// name, which Qt appends to every window title on X11). There is no help
// system: prompt ids only set PromptContext for the time of a box.
#include <QApplication>
#include <QPointer>

#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class CStyledApp : public QApplication {
public:
    CStyledApp(int& argc, char** argv);
    ~CStyledApp() override;

    // The application object when it is a CStyledApp, else null.
    static CStyledApp* get_Instance();

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Shows a framework message box (the steps of FrameworkMessageBox) and
    // returns the id of the pressed button.
    virtual int DoMessageBox(const char16_t* prompt, UINT type, UINT promptId);
    // Enables or disables the application's modeless windows around a box
    // (nothing to do here: the box is application-modal).
    virtual void EnableModeless(BOOL enable);

    // The caption of framework message boxes and the name the kit shows for
    // the application ("" at first: the Qt application name is used).
    Base::String AppName;
    // The help context of the box being shown (0x30000 + its prompt id).
    Win32::DWORD PromptContext = 0;

    // The framework's steps around a message box, for `app` (null when the
    // application is not a CStyledApp): modeless windows off, the help
    // context for the prompt id, the default icon (exclamation for OK and
    // OK-Cancel, question for Yes-No and Yes-No-Cancel, when the type names
    // none), the box itself, and everything back.
    static int FrameworkMessageBox(CStyledApp* app, const char16_t* prompt, UINT type, UINT promptId);
    // The application's name: AppName of a CStyledApp when set, else the Qt
    // application name.
    static Base::String ApplicationName();
    // The window a framework box belongs to (the safe owner): the window that
    // raised it (CRaisingWindow), or the application's window active over it
    // (a dialog of that window); without a raising window the active window;
    // else the active modal window; else none. The main wizard runs modally
    // without an owner and blocks no other window, so a box raised from the
    // explorer or the remote-screen window is never the wizard's.
    static QWidget* SafeOwner();
};

// For the life of the object, the top-level window of `raiser` (a widget or
// one of its children; anything else names none) raises what framework boxes
// are shown: every handler of a window's messages runs in one
// (CMessageWindow), so a box that a message makes a window raise belongs to
// that window whatever window is active then. Scopes nest; user-interface
// thread only.
class CRaisingWindow {
public:
    explicit CRaisingWindow(QObject* raiser);
    ~CRaisingWindow();
    CRaisingWindow(const CRaisingWindow&) = delete;
    CRaisingWindow& operator=(const CRaisingWindow&) = delete;
    // The innermost scope's window that still exists and is shown; null
    // without one.
    static QWidget* Current();

private:
    CRaisingWindow* m_outer;
    QPointer<QWidget> m_window;
};

// A framework message box with a text, or with a string-table text (whose id
// is also the help id unless one is given).
int AfxMessageBox(const char16_t* text, UINT type = Win32::MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = Win32::MB_OK, UINT helpId = static_cast<UINT>(-1));

class CStyledOccManager : public COccManager {
public:
    // The base's template; then, when the resources' FaceName is set and no
    // new template was made yet, a copy with the kit's face at
    // DefaultFontSize points, stored in `info` and returned.
    const CDialogTemplate* PreCreateDialog(COccDialogInfo* info, const CDialogTemplate* dialogTemplate) override;
};

}  // namespace UILib
