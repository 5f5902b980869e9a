#pragma once
// CSelectFolderDialog: the "Select Folder" picker of one folder on one file
// system (drives only, no known folders), as the migration destination's
// Change button uses it. The caller sets FileSystem (not owned), runs it and
// reads Path after IDOK. OK refuses no selection (185), the system drive
// (186, without regard to case) and a folder that is missing or protected
// (187); Create Folder and Show Protected Folders as in the pair picker.
#include <QLabel>

#include "Base/String.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CSelectFolderDialog : public UILib::CStyledDialog {
public:
    explicit CSelectFolderDialog(QWidget* parent = nullptr);
    ~CSelectFolderDialog() override;

    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnOK() override;

    void OnTreeSelChanged();
    void OnCreateFolder();
    void OnShowProtectedFolders();
    void ClearSelectedLabel();

    OrvelleLib::IFileSystem* FileSystem = nullptr;
    Base::String Path;
    Base::String SystemDrive;

    CFileSystemTreeCtrl Tree;
    UILib::CHtmlButton CreateButton;
    UILib::CSvgStaticImage Picture;
};

}  // namespace HVShare
