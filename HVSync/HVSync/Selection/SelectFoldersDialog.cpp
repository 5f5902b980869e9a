/*
 * Lets the user pick a pair of folders, one on each of two file systems, and supplies the helpers
 * that the single picker shares. Each side has its own tree, file system, system drive and label;
 * a selection change updates only the label of its side. OK reads both trees, validates left
 * before right and stores the pair only if both pass. Both file systems must be set before the
 * dialog is initialized.
 */
#include "HVSync/Selection/SelectFoldersDialog.h"

#include <QAbstractButton>

#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/Shell/ElidedText.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Sync/SyncResources.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/Sync/SyncFolderValidator.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace PickerSupport {

// Null and zero length count alike, so callers need only this one test for "nothing selected".
bool IsEmpty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

// A null string equals nothing, not even another null. An unknown system drive therefore never
// causes a refusal.
bool EqualsNoCase(const String& a, const String& b) {
    if (a.IsNull() || b.IsNull()) return false;
    return String::CompareNoCase(a, b) == 0;
}

// Accepts a null label, which the callers' qobject_cast yields when the control is not there. An
// empty path shows "None Selected" and removes the tooltip, so no old path lingers in it.
void ShowPath(QLabel* label, const String& path) {
    if (!label) return;
    label->setToolTipDuration(kToolTipDuration);
    if (IsEmpty(path)) {
        label->setToolTip(QString());
        SetElidedText(label, UILib::ToQString(Platform::CUtil::LoadStr(IDS_NONE_SELECTED)));
        return;
    }
    const QString text = UILib::ToQString(path);
    SetElidedText(label, text);
    // The tooltip as plain text too: a name that looks like markup is escaped.
    label->setToolTip(UILib::PlainToolTip(text));
}

String SystemDriveOf(OrvelleLib::IFileSystem* fileSystem) {
    if (!fileSystem) return String();
    return fileSystem->ExpandEnvironmentVariables(u"%SystemDrive%");
}

// A missing file system or path counts as a refusal. The validator is created for this one call
// and released by the SmartPtr.
bool IsSafeFolder(OrvelleLib::IFileSystem* fileSystem, const String& path) {
    if (!fileSystem || IsEmpty(path)) return false;
    SmartPtr<OrvelleLib::CSyncFolderValidator> validator = new OrvelleLib::CSyncFolderValidator();
    return validator->IsValid(fileSystem, path.c_str()) != 0;
}

// Asks for a name, creates the folder under the selected one and opens it in the tree. Without a
// selection there is no parent, so the user is told to select one before any dialog appears.
void CreateFolderIn(CFileSystemTreeCtrl& tree, OrvelleLib::IFileSystem* fileSystem) {
    const String parent = tree.get_SelectedPath();
    if (IsEmpty(parent)) {
        UILib::AfxMessageBox(IDS_SELECT_FOLDER_ABOVE, MB_OK);
        return;
    }
    CCreateFolderDialog dialog;
    dialog.ParentPath = parent;
    if (dialog.DoModal() != IDOK || !fileSystem) return;
    const String path = fileSystem->CombinePath(parent.c_str(), dialog.FolderName.c_str());
    if (!path.IsNull() && fileSystem->CreateFolder(path.c_str())) {
        // Takes the bare name, not the combined path, since the new folder is a child of the
        // selected one.
        tree.OpenChildFolder(dialog.FolderName.c_str());
        return;
    }
    // Read the error right after the failed call, before another call on the file system can
    // replace it.
    const String reason = Platform::CUtil::GetErrorMessage(fileSystem->GetLastError());
    const String format = Platform::CUtil::LoadStr(IDS_CREATE_FOLDER_ERROR);
    // A null reason becomes an empty string, so the message still appears, just without a cause.
    const String text = String::Format(format.c_str(), reason.IsNull() ? String(u"") : reason);
    UILib::AfxMessageBox(text.c_str(), MB_OK);
}

// Returns true when the filters were switched and false when the user declined; callers clear
// their labels on true.
bool SwitchProtectedFolders(QAbstractButton* box, bool ticked,
                            std::initializer_list<std::pair<CFileSystemTreeCtrl*, OrvelleLib::IFileSystem*>> trees) {
    // Only ticking asks: when the box is unticked, the left operand is false and no message
    // appears.
    if (ticked && UILib::AfxMessageBox(IDS_SHOW_PROTECTED, MB_YESNO | MB_ICONWARNING) != IDYES) {
        // The box ticked itself on the click, so a refusal has to take the tick back to match the
        // unchanged trees.
        if (box) box->setChecked(false);
        return false;
    }
    for (const auto& [tree, fileSystem] : trees) {
        if (!tree || !fileSystem) continue;
        SmartPtr<OrvelleLib::CFolderFilter> filter;
        // Every tree gets a filter of its own, because a filter is built for one file system.
        if (ticked) filter = new OrvelleLib::CExpandedFolderFilter(fileSystem);
        else filter = new OrvelleLib::CDefaultFolderFilter(fileSystem);
        tree->set_FolderFilter(filter);
    }
    return true;
}

}  // namespace PickerSupport

namespace {
using namespace PickerSupport;
}

// Registration runs first inside the comma expression, since the base class is constructed before
// any member or the body.
CSelectFoldersDialog::CSelectFoldersDialog(QWidget* parent)
    : CStyledDialog((RegisterPickResources(), IDD_SELECT_FOLDERS), parent),
      Picture(Platform::CUtil::LoadTextResource(IDR_PICK_IMAGE, u"RT_SVG", nullptr)) {
    setProperty("hvClass", QStringLiteral("CSelectFoldersDialog"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
    OnCommandId(IDC_CREATE_LEFT, [this] { OnCreateLocalFolder(); });
    OnCommandId(IDC_CREATE_RIGHT, [this] { OnCreateRemoteFolder(); });
    OnCommandId(IDC_SHOW_PROTECTED, [this] { OnShowProtectedFolders(); });
}

CSelectFoldersDialog::~CSelectFoldersDialog() = default;

void CSelectFoldersDialog::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_LEFT_TREE, LeftTree);
    UILib::DDX_Control(pDX, IDC_RIGHT_TREE, RightTree);
    UILib::DDX_Control(pDX, IDC_CREATE_LEFT, CreateLeftButton);
    UILib::DDX_Control(pDX, IDC_CREATE_RIGHT, CreateRightButton);
    UILib::DDX_Control(pDX, IDC_PICK_IMAGE, Picture);
}

// Null if the control is absent or not a label; ShowPath accepts that.
QLabel* CSelectFoldersDialog::Label(int id) const { return qobject_cast<QLabel*>(GetDlgItem(id)); }

BOOL CSelectFoldersDialog::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    CreateLeftButton.SetButtonStyle(&LinkStyle);
    CreateRightButton.SetButtonStyle(&LinkStyle);
    const std::pair<CFileSystemTreeCtrl*, OrvelleLib::IFileSystem*> trees[] = {{&LeftTree, LeftFileSystem},
                                                                               {&RightTree, RightFileSystem}};
    for (const auto& [tree, fileSystem] : trees) {
        tree->DriveTypeMask = 12;
        // The second argument is 1 here, where the single picker passes 0 for a tree without known
        // folders.
        tree->Initialize(fileSystem, 1, nullptr);
    }
    // Kept per side, as the two systems may differ: with "C:" on the left and "D:" on the right,
    // each path is compared with its own drive only.
    LeftSystemDrive = SystemDriveOf(LeftFileSystem);
    RightSystemDrive = SystemDriveOf(RightFileSystem);
    // Connected after the trees are filled, so the handlers do not run for changes made by
    // Initialize; the labels get their first text from ClearSelectedLabels.
    connect(&LeftTree, &CFileSystemTreeCtrl::SelectedItemChanged, this, [this] { OnLocalTreeSelChanged(); });
    connect(&RightTree, &CFileSystemTreeCtrl::SelectedItemChanged, this, [this] { OnRemoteTreeSelChanged(); });
    ClearSelectedLabels();
    return 1;
}

void CSelectFoldersDialog::OnLocalTreeSelChanged() { ShowPath(Label(IDC_LEFT_PATH), LeftTree.get_SelectedPath()); }

void CSelectFoldersDialog::OnRemoteTreeSelChanged() {
    ShowPath(Label(IDC_RIGHT_PATH), RightTree.get_SelectedPath());
}

void CSelectFoldersDialog::OnCreateLocalFolder() { CreateFolderIn(LeftTree, LeftFileSystem); }
void CSelectFoldersDialog::OnCreateRemoteFolder() { CreateFolderIn(RightTree, RightFileSystem); }

void CSelectFoldersDialog::OnShowProtectedFolders() {
    auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_SHOW_PROTECTED));
    if (!box) return;
    // Both trees go in one call, so the user is asked once and the sides cannot end up with
    // different filters.
    if (SwitchProtectedFolders(box, box->isChecked(), {{&LeftTree, LeftFileSystem}, {&RightTree, RightFileSystem}}))
        ClearSelectedLabels();
}

void CSelectFoldersDialog::ClearSelectedLabels() {
    ShowPath(Label(IDC_LEFT_PATH), String());
    ShowPath(Label(IDC_RIGHT_PATH), String());
}

// Shows at most one message, for the first check that fails. With both sides empty the user sees
// 120 for the left; once the left passes and the right is still empty, 122. A zero refusal means
// the pair is accepted.
bool CSelectFoldersDialog::Validate(const String& left, const String& right) {
    UINT refusal = 0;
    if (IsEmpty(left)) refusal = IDS_NEED_LOCAL;
    else if (EqualsNoCase(left, LeftSystemDrive)) refusal = IDS_LOCAL_SYSTEM_DISK;
    else if (!IsSafeFolder(LeftFileSystem, left)) refusal = IDS_LOCAL_NOT_SAFE;
    else if (IsEmpty(right)) refusal = IDS_NEED_REMOTE;
    else if (EqualsNoCase(right, RightSystemDrive)) refusal = IDS_REMOTE_SYSTEM_DISK;
    else if (!IsSafeFolder(RightFileSystem, right)) refusal = IDS_REMOTE_NOT_SAFE;
    if (!refusal) return true;
    UILib::AfxMessageBox(refusal, MB_OK);
    return false;
}

// Both paths are read once, so the values validated are the values stored. A refusal returns with
// the dialog still open and LeftPath and RightPath unchanged.
void CSelectFoldersDialog::OnOK() {
    const String left = LeftTree.get_SelectedPath();
    const String right = RightTree.get_SelectedPath();
    if (!Validate(left, right)) return;
    LeftPath = left;
    RightPath = right;
    EndDialog(IDOK);
}

}  // namespace HVShare
