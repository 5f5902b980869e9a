#pragma once
// CCreateFolderDialog: asks for the name of a new folder inside a given
// parent folder and refuses names that cannot be folder names. It creates
// nothing itself: after IDOK the caller creates the folder with FolderName
// on the computer it chose.
//
//   CCreateFolderDialog dialog;
//   dialog.ParentPath = u"C:\\Users\\me";
//   if (dialog.DoModal() == IDOK) create(fs->CombinePath(dialog.ParentPath, dialog.FolderName));
//
// OK refuses an empty name (string 138) and a name with any of \ / : * ? " < > |
// (string 139), each in a message box, and stays open; anything else (only
// blanks, "CON", a trailing period) is left to the file system.
#include "Base/String.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

constexpr Win32::UINT IDD_CREATE_FOLDER = 158;
constexpr Win32::UINT IDR_CREATE_FOLDER_IMAGE = 236;
constexpr int IDC_CREATE_FOLDER_NAME = 1041;
constexpr int IDC_CREATE_FOLDER_PARENT = 1042;
constexpr int IDC_CREATE_FOLDER_PICTURE = 1094;
constexpr Win32::UINT IDS_FOLDER_NAME_BLANK = 138;
constexpr Win32::UINT IDS_FOLDER_NAME_INVALID = 139;

// Registers strings 138 and 139 with the string table, once: the dialog does,
// and so do the explorer's folder Properties page (which refuses names with
// them too) and the application's start-up.
void RegisterCreateFolderStrings();
// Registers the dialog's strings, template and picture 236, once; gives
// IDD_CREATE_FOLDER. The folder pickers show the same picture 236 and
// register it through this.
Win32::UINT RegisterCreateFolderResources();

class CCreateFolderDialog : public UILib::CStyledDialog {
public:
    // No parent window; empty parent path and name.
    CCreateFolderDialog();
    ~CCreateFolderDialog() override;

    // The parent path in 1042 (a null path shows empty), the focus in the
    // name edit; FALSE, so that this focus stays.
    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // Takes the name from the edit and checks it (see the top).
    void OnOK() override;

    // The characters a folder name cannot contain.
    static constexpr const char16_t* kInvalidNameChars = u"\\/:*?\"<>|";

    UILib::CSvgStaticImage Picture;
    Base::String ParentPath;
    Base::String FolderName;
};

}  // namespace HVShare
