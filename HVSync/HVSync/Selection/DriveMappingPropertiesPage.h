#pragma once
// CDriveMappingPropertiesPage: the "Drive Mapping" page of the properties
// dialog for a drive task of the migration. It shows the source drive (its
// volume label, "Local Disk" without one) and offers the destination
// computer's drives, upper case, with the chosen drive's free space. The
// caller sets the fields, adds the page to a CFilePropertiesDlg, runs it and
// after IDOK reads DestDrive: the chosen drive in lower case ("d:"), empty
// when the destination computer has no drives.
//
// The page fills itself only when both file systems are set and both drives
// are drive names (a letter and a colon). With Editable 0 the list is
// disabled and DestDrive is left as given.
#include <QLabel>
#include <QLineEdit>

#include "Base/String.h"
#include "HVSync/Selection/MappingPropertiesPage.h"
#include "UILib/Kit/AccessibleComboBox.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CDriveMappingPropertiesPage : public CMappingPropertiesPage {
public:
    CDriveMappingPropertiesPage();
    ~CDriveMappingPropertiesPage() override;

    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // Takes the data from the controls (FALSE on failure), then DestDrive :=
    // the chosen drive in lower case, or empty; TRUE.
    Win32::BOOL OnPageOK() override;

    // The list's selection changed: the free-space text follows.
    void OnDestDriveChanged();
    // The free space of the chosen drive on the destination file system,
    // "%s free / %s total"; empty without a choice or an answer.
    void RefreshFreeSpace();

    // Set by the caller.
    Base::String SourceDrive;
    Base::String DestDrive;

    // The texts of the controls (besides NameText).
    Base::String DriveText;
    Base::String SourceDriveText;
    Base::String FreeSpaceText;

    UILib::CAccessibleComboBox DestDrives;
    UILib::CSvgStaticImage Arrow;

private:
    bool m_filling = false;
};

}  // namespace HVShare
