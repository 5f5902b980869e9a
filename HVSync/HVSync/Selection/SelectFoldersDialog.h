#pragma once
// CSelectFoldersDialog: the "Select Folders" picker of a folder pair, one
// folder on this computer (left tree) and one on the other computer (right
// tree). The caller sets both file systems (not owned), runs it and reads
// LeftPath and RightPath after IDOK:
//
//   CSelectFoldersDialog dlg;
//   dlg.LeftFileSystem = local; dlg.RightFileSystem = remote;
//   if (dlg.DoModal() == IDOK) add(dlg.LeftPath, dlg.RightPath);
//
// - The trees show removable and fixed drives only (DriveTypeMask 12) with
//   the known folders and the default folder filter; each side's
//   "%SystemDrive%" is expanded once.
// - The labels over the trees show the selected path, middle-elided and as
//   plain text (the other computer's names are shown as named), the whole
//   path as the label's tooltip, kept up 30 seconds; "None Selected" without
//   a selection.
// - Create Folder asks a name under the selected folder (140 without one),
//   creates it on that side and selects it; a refusal shows 141 with the
//   system's text of the file system's error.
// - Show Protected Folders asks 157 before switching both trees to the
//   expanded filter; clearing it goes back to the default filter. Either
//   refills the trees and resets the labels.
// - OK runs Validate (virtual; the sync rules here: 120-123, 158, 159, the
//   left side first); a refusal keeps the dialog open.
//
// PickerSupport holds what the three pickers share.
#include <QLabel>

#include "Base/String.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

namespace PickerSupport {
// The path in the label (elided, plain text, tooltip) or "None Selected"
// without a path (no tooltip).
void ShowPath(QLabel* label, const Base::String& path);
// Create Folder under the tree's selection on `fileSystem` (see the top).
void CreateFolderIn(CFileSystemTreeCtrl& tree, OrvelleLib::IFileSystem* fileSystem);
// Asks 157 when `ticked`; false (box cleared again) unless Yes. Then gives
// each tree the expanded filter (ticked) or the default one on its own file
// system. True when the filters changed.
bool SwitchProtectedFolders(QAbstractButton* box, bool ticked,
                            std::initializer_list<std::pair<CFileSystemTreeCtrl*, OrvelleLib::IFileSystem*>> trees);
// The file system's expansion of "%SystemDrive%" (null without a file system).
Base::String SystemDriveOf(OrvelleLib::IFileSystem* fileSystem);
// Whether the folder exists and is not protected (a new sync folder validator).
bool IsSafeFolder(OrvelleLib::IFileSystem* fileSystem, const Base::String& path);
bool IsEmpty(const Base::String& s);
bool EqualsNoCase(const Base::String& a, const Base::String& b);
// Tooltips stay up this long.
constexpr int kToolTipDuration = 30000;
}  // namespace PickerSupport

class CSelectFoldersDialog : public UILib::CStyledDialog {
public:
    explicit CSelectFoldersDialog(QWidget* parent = nullptr);
    ~CSelectFoldersDialog() override;

    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnOK() override;

    // The sync rules (see the top); shows the refusal's message. True to accept.
    virtual bool Validate(const Base::String& left, const Base::String& right);

    void OnLocalTreeSelChanged();
    void OnRemoteTreeSelChanged();
    void OnCreateLocalFolder();
    void OnCreateRemoteFolder();
    void OnShowProtectedFolders();
    void ClearSelectedLabels();

    OrvelleLib::IFileSystem* LeftFileSystem = nullptr;
    OrvelleLib::IFileSystem* RightFileSystem = nullptr;
    Base::String LeftPath;
    Base::String RightPath;
    Base::String LeftSystemDrive;
    Base::String RightSystemDrive;

    CFileSystemTreeCtrl LeftTree;
    CFileSystemTreeCtrl RightTree;
    UILib::CHtmlButton CreateLeftButton;
    UILib::CHtmlButton CreateRightButton;
    UILib::CSvgStaticImage Picture;

protected:
    QLabel* Label(int id) const;
};

}  // namespace HVShare
