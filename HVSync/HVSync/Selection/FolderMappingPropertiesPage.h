#pragma once
// CFolderMappingPropertiesPage: the "Folder Mapping" page of the properties
// dialog for a folder task of the migration. It shows the source folder (its
// name and full path) and the destination folder; Change picks another
// destination on the destination computer with CSelectFolderDialog. The
// caller sets the fields, adds the page to a CFilePropertiesDlg, runs it and
// after IDOK reads DestFolder.
//
// The page fills its texts only when both file systems are set and both
// folders are drive paths ("C:\..."); a UNC or relative path leaves them
// empty. With Editable 0 the Change button is hidden.
#include "Base/String.h"
#include "HVSync/Selection/MappingPropertiesPage.h"
#include "UILib/Kit/HtmlButton.h"

namespace HVShare {

class CFolderMappingPropertiesPage : public CMappingPropertiesPage {
public:
    // The Change button's style is made here from the application
    // resources' link text styles (normal and pressed).
    CFolderMappingPropertiesPage();
    ~CFolderMappingPropertiesPage() override;

    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // Takes the data from the controls; its result.
    Win32::BOOL OnPageOK() override;

    // Change: the folder picker on the destination file system; on IDOK the
    // picked folder becomes DestFolder and the destination text.
    void OnChange();

    // Set by the caller.
    Base::String SourceFolder;
    Base::String DestFolder;

    // The texts of the controls (besides NameText).
    Base::String LocationText;
    Base::String DestinationText;

    UILib::CHtmlButtonStyle ChangeStyle;
    UILib::CHtmlButton ChangeButton;
};

}  // namespace HVShare
