#pragma once
// CStyledDialog: the base of every dialog of the application. It brings the
// kit's look to a plain dialog template: a white background for the dialog
// and its controls, a styled title text, up to two flat buttons, an icon
// button (the system question icon) and a link button, the product name in
// the window title, focus movement with the arrow keys, and an entry in the
// popup tracker while the window exists.
//
// A subclass sets the five ids to controls of its template in its own
// constructor (0: the template has none); DoDataExchange binds them in the
// order title, first button, second button, icon button, link button. The
// resources must be initialised before the first styled dialog is made.
//
// ProcessArrowKeys is the arrow-key routine that styled dialogs, wizard
// pages and the message box share (see StyledDialog.cpp).
#include "Base/SmartPtr.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/Dialog.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/RichIconButton.h"
#include "UILib/Kit/RichStatic.h"

namespace UILib {

// Only WM_KEYDOWN of an arrow key: Left and Up move the focus to the previous
// control of the dialog's tab order, Right and Down to the next (wrapping
// around), and TRUE. FALSE for other messages, without a focused widget, for
// Up and Down in a combo box, for any arrow in a list or tree view (they keep
// their own use of the keys), and when the dialog has no tab-stop control.
BOOL ProcessArrowKeys(QWidget* dialog, const MSG* msg);

// The members every styled dialog and styled wizard page has (with the
// defaults of the constructor) and what their initialisation does with them.
struct CStyledMembers {
    CStyledMembers();

    void Exchange(CDataExchange* pDX);
    // The flat style for each flat button with an id, the link style for the
    // link button with an id.
    void ApplyStyles();

    UINT TitleId = 0;
    UINT FirstButtonId = 0;
    UINT SecondButtonId = 0;
    UINT IconButtonId = 0;
    UINT LinkButtonId = 0;
    CRichStatic TitleText;
    CFlatButton FirstButton;
    CFlatButton SecondButton;
    CRichIconButton IconButton;
    CHtmlButton LinkButton;
    Base::SmartPtr<CFlatButtonStyle> FlatButtonStyle;
    CHtmlButtonStyle LinkStyle;
    BOOL ArrowKeyNavigation = 1;
};

class CStyledDialog : public CDialog, public CStyledMembers {
public:
    explicit CStyledDialog(UINT templateId, QWidget* parent = nullptr);
    CStyledDialog(const CDialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CStyledDialog() override;

    void DoDataExchange(CDataExchange* pDX) override;
    // The dialog's initialisation, the popup tracker, the button styles and
    // the window title through ReplaceProductName; TRUE.
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Leaves the popup tracker.
    void OnDestroy() override;
};

// The white background (the answer to WM_CTLCOLOR) for a dialog and its
// children.
void ApplyWhiteBackground(QWidget* window);

}  // namespace UILib
