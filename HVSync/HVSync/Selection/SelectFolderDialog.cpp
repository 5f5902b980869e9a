/*
 * Lets the user pick one folder from a tree and ends with IDOK only when the choice passes three
 * checks. Tree selection changes drive the path label, while creating folders, switching the
 * filter and testing the path go through the PickerSupport functions shared with the pair picker.
 * FileSystem must be set before the dialog is initialized, because the tree and the system drive
 * are read from it there.
 */
#include "HVSync/Selection/SelectFolderDialog.h"

#include <QAbstractButton>

#include "HVSync/Selection/PickResources.h"
#include "HVSync/Selection/SelectFoldersDialog.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"

namespace HVShare {

using Base::String;
using namespace Win32;
using namespace PickerSupport;

// The comma expression registers the templates before the base class receives the id.
CSelectFolderDialog::CSelectFolderDialog(QWidget* parent)
    : CStyledDialog((RegisterPickResources(), IDD_SELECT_FOLDER), parent),
      Picture(Platform::CUtil::LoadTextResource(IDR_PICK_IMAGE, u"RT_SVG", nullptr)) {
    setProperty("hvClass", QStringLiteral("CSelectFolderDialog"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
    OnCommandId(IDC_CREATE_ONE, [this] { OnCreateFolder(); });
    OnCommandId(IDC_SHOW_PROTECTED, [this] { OnShowProtectedFolders(); });
}

CSelectFolderDialog::~CSelectFolderDialog() = default;

void CSelectFolderDialog::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_ONE_TREE, Tree);
    UILib::DDX_Control(pDX, IDC_CREATE_ONE, CreateButton);
    UILib::DDX_Control(pDX, IDC_PICK_IMAGE, Picture);
}

BOOL CSelectFolderDialog::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    CreateButton.SetButtonStyle(&LinkStyle);
    Tree.DriveTypeMask = 12;
    Tree.Initialize(FileSystem, 0, nullptr);
    // Null without a file system; EqualsNoCase then matches nothing.
    SystemDrive = SystemDriveOf(FileSystem);
    connect(&Tree, &CFileSystemTreeCtrl::SelectedItemChanged, this, [this] { OnTreeSelChanged(); });
    ClearSelectedLabel();
    return 1;
}

void CSelectFolderDialog::OnTreeSelChanged() {
    ShowPath(qobject_cast<QLabel*>(GetDlgItem(IDC_ONE_PATH)), Tree.get_SelectedPath());
}

void CSelectFolderDialog::OnCreateFolder() { CreateFolderIn(Tree, FileSystem); }

void CSelectFolderDialog::OnShowProtectedFolders() {
    auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_SHOW_PROTECTED));
    if (!box) return;
    // Labels are cleared only if the filter really changed; a declined warning leaves them alone.
    if (SwitchProtectedFolders(box, box->isChecked(), {{&Tree, FileSystem}})) ClearSelectedLabel();
}

void CSelectFolderDialog::ClearSelectedLabel() { ShowPath(qobject_cast<QLabel*>(GetDlgItem(IDC_ONE_PATH)), String()); }

void CSelectFolderDialog::OnOK() {
    // Stored before the checks, so Path may hold a refused folder until the dialog ends with IDOK.
    Path = Tree.get_SelectedPath();
    UINT refusal = 0;
    // The first failing check decides the message: no selection gives 185, even though
    // IsSafeFolder would refuse it too.
    if (IsEmpty(Path)) refusal = IDS_ONE_NEEDED;
    else if (EqualsNoCase(Path, SystemDrive)) refusal = IDS_ONE_SYSTEM_DISK;
    else if (!IsSafeFolder(FileSystem, Path)) refusal = IDS_ONE_NOT_SAFE;
    if (refusal) {
        UILib::AfxMessageBox(refusal, MB_OK);
        return;
    }
    EndDialog(IDOK);
}

}  // namespace HVShare
