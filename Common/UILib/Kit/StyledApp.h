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
