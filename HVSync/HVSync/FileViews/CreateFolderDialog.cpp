/*
 * Registers the Create Folder dialog's texts, picture and template, and runs the dialog.
 * Registration happens on first construction, before the base class asks for the template.
 * OnInitDialog shows ParentPath, so the caller has to set it before the dialog runs. OnOK copies
 * the edit's text to FolderName and closes the dialog only if the name passes both checks.
 */
#include "HVSync/FileViews/CreateFolderDialog.h"

#include <iterator>
#include <mutex>

#include <QLabel>
#include <QLineEdit>

#include "Base/StringTable.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

constexpr DWORD kEditAutoHScroll = 0x0080;  // ES_AUTOHSCROLL

// A folder with a plus.
const char kCreateFolderSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"42\" height=\"40\" viewBox=\"0 0 42 40\">"
    "<path d=\"M2 8 H16 L20 12 H38 V34 H2 Z\" fill=\"#f2b441\"/>"
    "<circle cx=\"31\" cy=\"29\" r=\"8\" fill=\"#1a73c8\"/>"
    "<path d=\"M31 24 V34 M26 29 H36\" stroke=\"#fff\" stroke-width=\"2.5\"/></svg>";

// The dialog's texts (RegisterCreateFolderStrings).
const Base::StringTableEntry kStrings[] = {
    {IDS_FOLDER_NAME_BLANK, u"The folder name cannot be blank"},
    {IDS_FOLDER_NAME_INVALID, u"The folder name cannot contain the following: \\ / : * ? \" < > |"},
};

}  // namespace

// May be called repeatedly and from several places: the once flag lets the first call register,
// and concurrent callers wait until that has finished.
void RegisterCreateFolderStrings() {
    static std::once_flag once;
    std::call_once(once, [] { Base::RegisterStrings(kStrings, std::size(kStrings)); });
}

UINT RegisterCreateFolderResources() {
    // Has its own once flag, so the strings may already have been registered separately without
    // the template and picture being skipped here.
    RegisterCreateFolderStrings();
    static std::once_flag once;
    std::call_once(once, [] {
        const Platform::TextResourceEntry texts[] = {
            {IDR_CREATE_FOLDER_IMAGE, u"RT_SVG", kCreateFolderSvg, sizeof(kCreateFolderSvg) - 1},
        };
        Platform::CUtil::RegisterTextResources(texts, std::size(texts));
        CDialogTemplate::Register(
            IDD_CREATE_FOLDER,
            CDialogTemplate(u"Create Folder", 277, 101, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                .SetFont(u"MS Shell Dlg", 8)
                .Add(IDC_CREATE_FOLDER_PICTURE, ControlKind::Static, u"", {14, 17, 32, 30}, SS_OWNERDRAW)
                .Add(-1, ControlKind::Static, u"Enter the name of the folder you want to create in:", {55, 17, 199, 8})
                .Add(IDC_CREATE_FOLDER_PARENT, ControlKind::Static, u"none", {55, 29, 204, 10})
                .Add(IDC_CREATE_FOLDER_NAME, ControlKind::Edit, u"", {59, 47, 152, 14},
                     WS_TABSTOP | WS_BORDER | kEditAutoHScroll)
                .Add(IDOK, ControlKind::Button, u"OK", {73, 78, 57, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDCANCEL, ControlKind::Button, u"Cancel", {146, 78, 57, 16}, WS_TABSTOP | BS_OWNERDRAW));
    });
    return IDD_CREATE_FOLDER;
}

// The order matters: the base is initialised before the members, so the registration in its
// argument has run by the time Picture loads the image it registered.
CCreateFolderDialog::CCreateFolderDialog()
    : CStyledDialog(RegisterCreateFolderResources(), nullptr),
      Picture(Platform::CUtil::LoadTextResource(IDR_CREATE_FOLDER_IMAGE, u"RT_SVG", nullptr)),
      ParentPath(u""),
      FolderName(u"") {
    setProperty("hvClass", QStringLiteral("CCreateFolderDialog"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
}

CCreateFolderDialog::~CCreateFolderDialog() = default;

void CCreateFolderDialog::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_CREATE_FOLDER_PICTURE, Picture);
}

BOOL CCreateFolderDialog::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    if (auto* parent = qobject_cast<QLabel*>(GetDlgItem(IDC_CREATE_FOLDER_PARENT))) {
        // Display text only: a path is never read as rich text.
        parent->setTextFormat(Qt::PlainText);
        // The label's template text is "none"; it is replaced even when ParentPath is null, so
        // that placeholder never stays visible.
        parent->setText(ParentPath.IsNull() ? QString() : UILib::ToQString(ParentPath));
    }
    if (QWidget* edit = GetDlgItem(IDC_CREATE_FOLDER_NAME)) edit->setFocus(Qt::OtherFocusReason);
    return 0;  // FALSE: the focus set here stays
}

void CCreateFolderDialog::OnOK() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_CREATE_FOLDER_NAME));
    // Stored before the checks, so after a refusal FolderName holds the refused text until the
    // next OK overwrites it. A missing edit counts as an empty name and is refused as blank.
    FolderName = edit ? UILib::FromQString(edit->text()) : Base::String(u"");
    UINT refusal = 0;
    // Zero means accepted. The blank test comes first and looks at length only, so a single space
    // passes both tests, while "a:b" has a forbidden character at index 1 and is refused.
    if (FolderName.get_Length() == 0) refusal = IDS_FOLDER_NAME_BLANK;
    else if (FolderName.IndexOfAny(kInvalidNameChars) >= 0) refusal = IDS_FOLDER_NAME_INVALID;
    if (refusal != 0) {
        // Kept in a named local so that the pointer given to the box stays valid while DoModal
        // runs.
        const Base::String text = Platform::CUtil::LoadStr(refusal);
        UILib::CMessageBox box(this, text.c_str(), nullptr, MB_OK, 0);
        box.DoModal();
        return;
    }
    CStyledDialog::OnOK();
}

}  // namespace HVShare
