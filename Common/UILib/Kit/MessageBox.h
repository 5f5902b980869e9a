#pragma once
// CMessageBox: the kit's message box, used everywhere in place of the
// system's. It takes the system box's inputs (owner, text, caption, MB_ type
// flags, help id), builds its window in code, draws its buttons as flat
// buttons, lays its contents out in its own dialog units, shows the system
// icon the flags ask for, and can carry one check box under the text:
//
//   UILib::CMessageBox box(owner, text, nullptr, MB_YESNO | MB_ICONQUESTION, 0);
//   box.CheckBoxText = u"Do this for all conflicts";      // optional
//   int id = box.DoModal();                                // IDYES, IDNO, ...
//   bool all = box.CheckBoxChecked != 0;
//
// - Text and caption go through ReplaceProductName; a null or empty caption
//   is the application's name (CStyledApp::ApplicationName). DoModal first
//   writes "Showing Message Box: %s" with the text to the program log at
//   level 512.
// - Buttons by the low four type bits (texts 6002 to 6009 and 6013 of the
//   string table, "&" a mnemonic), MB_DEFBUTTON2/3/4 when that button
//   exists; icons by the bits 0xF0 (KitIcons.h) at MulDiv(32, DPI, 96) device
//   pixels.
// - The box ends with a clicked button's id; Enter gives the focused
//   button's id, or DefaultButtonId (-1 without buttons); Esc, Ctrl+Break and
//   the close box give CancelButtonId, and do nothing without a cancel button
//   (the close button is then not offered). The check box's state is copied
//   into CheckBoxChecked whenever the box ends. IDHELP does nothing (no help
//   system).
// - MB_SYSTEMMODAL makes the box application-modal; MB_TOPMOST keeps it on
//   top; MB_SETFOREGROUND raises and activates it.
//
// Test seam. SetTestHook installs one process-wide hook. Once a box is shown
// (from inside its modal loop), the hook is called with the box, whose Text,
// Caption, Type and CheckBoxText are the final ones; it may answer with an id
// (the box then ends with that id, the check box state copied as usual) or
// with std::nullopt (the box stays open: the hook may have sent it key or
// mouse events, or leaves it to the test). Without a hook nothing changes.
// Every later in-process test of the application answers its message boxes
// this way:
//
//   auto previous = UILib::CMessageBox::SetTestHook([](UILib::CMessageBox& box) -> std::optional<int> {
//       EXPECT_EQ(box.Text, u"Overwrite?");
//       return Win32::IDYES;
//   });
//   ...
//   UILib::CMessageBox::SetTestHook(previous);
#include <functional>
#include <optional>
#include <vector>

#include <QPixmap>
#include <QPointer>
#include <QSize>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/Dialog.h"
#include "UILib/Kit/FlatButton.h"

class QCheckBox;
class QLabel;

namespace UILib {

class CMessageBox : public CDialog {
public:
    class CButtonInfo : public virtual Base::Object {
    public:
        CButtonInfo(UINT id, Base::String text) : Id(id), Text(std::move(text)) {}
        ~CButtonInfo() override;

        UINT Id;
        Base::String Text;
        CFlatButton Button;
    };

    using TestHook = std::function<std::optional<int>(CMessageBox& box)>;

    // The id of the check box.
    static constexpr int kCheckBoxId = 5003;
    static constexpr UINT kNone = static_cast<UINT>(-1);

    CMessageBox(QWidget* owner, const char16_t* text, const char16_t* caption, UINT type, UINT helpId);
    ~CMessageBox() override;

    int DoModal() override;
    // Appends a button unless one with the id exists; makes it the default
    // and/or the cancel button when asked.
    void AddButton(UINT id, const char16_t* text, BOOL isDefault, BOOL isCancel);

    // Installs the process-wide hook (empty: none) and returns the previous one.
    static TestHook SetTestHook(TestHook hook);

    BOOL ArrowKeyNavigation = 1;
    QWidget* Owner;
    Base::String CheckBoxText;
    BOOL CheckBoxChecked = 0;
    Base::String Text;
    Base::String Caption;
    UINT Type;
    UINT HelpId;
    QPixmap Icon;
    Base::SmartPtr<Base::List<Base::SmartPtr<CButtonInfo>>> Buttons;
    UINT DefaultButtonId = kNone;
    UINT CancelButtonId = kNone;
    QPointer<QLabel> IconWindow;
    QPointer<QLabel> TextWindow;
    QPointer<QCheckBox> CheckBox;
    // Measured sizes in pixels.
    QSize IconSize;
    QSize TextSize;
    QSize CheckBoxSize;
    QSize ButtonSize;
    // Pixels of 1000 horizontal and 1000 vertical dialog units.
    QSize DialogUnitBase;
    Base::SmartPtr<CFlatButtonStyle> FlatButtonStyle;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnDestroy() override;
    void reject() override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    friend class CMessageBoxScope;

    void BuildButtonSet();
    void LoadBoxIcon();
    void Layout();
    // Ends the box with `id`, first copying the check box's state.
    void EndBox(int id);
    void RunTestHook();
    int DialogUnitsX(int units) const;
    int DialogUnitsY(int units) const;

    bool m_hookScheduled = false;
};

// For the life of the object, the message boxes opened on this thread (each
// by the innermost scope) belong to it, and the code that opened it may end
// them from outside their loops: End(id) ends those still open with `id`,
// as a click on that button would, and marks the scope ended. A question
// that belongs to something that can end while it is open (a run) is asked
// in a scope, and its answer is read knowing whether that end closed it:
//
//   UILib::CMessageBoxScope question;
//   m_Question = &question;                      // the run's end calls m_Question->End(IDNO)
//   const int answer = UILib::AfxMessageBox(125, MB_YESNO | MB_ICONQUESTION);
//   m_Question = nullptr;
//   if (question.Ended()) return;                // closed by the run's end, not answered
//
// Scopes nest; user-interface thread only.
class CMessageBoxScope {
public:
    CMessageBoxScope();
    ~CMessageBoxScope();
    CMessageBoxScope(const CMessageBoxScope&) = delete;
    CMessageBoxScope& operator=(const CMessageBoxScope&) = delete;

    void End(int id);
    bool Ended() const { return m_ended; }

    // The innermost scope (null without one); CMessageBox::DoModal adds its box to it.
    static CMessageBoxScope* Current();
    void Add(CMessageBox* box);

private:
    CMessageBoxScope* m_outer;
    std::vector<QPointer<CMessageBox>> m_boxes;
    bool m_ended = false;
};

}  // namespace UILib
