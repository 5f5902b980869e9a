#pragma once
// CConflictDialog: the "File Conflict" dialog a progress page shows for one
// conflict question. The caller sets the four inputs (not owned) and the
// migration flag, runs it and, after IDOK, reads ConflictRes and Repeat:
//
//   CConflictDialog dlg(page);
//   dlg.LeftItem = q->LeftItem; dlg.RightItem = q->RightItem;
//   dlg.LeftFolder = q->LeftFolder; dlg.RightFolder = q->RightFolder;
//   if (dlg.DoModal() == IDOK) { q->Answer = dlg.ConflictRes; q->Repeat = dlg.Repeat; }
//
// The five choices (1022, 1025, 1026, 1027, 1031) give the resolutions 0, 2,
// 3, 4, 5; "newest" with the repeat box asks 156 first. Cancel asks 125
// (205 in a migration) and closes only on Yes. Names and locations come from
// the other computer and are shown as plain text.
#include <QString>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/FolderItem.h"
#include "Platform/Icon.h"
#include "UILib/Kit/StyledDialog.h"

namespace HVShare {

class CConflictDialog : public UILib::CStyledDialog {
public:
    explicit CConflictDialog(QWidget* parent = nullptr);
    ~CConflictDialog() override;

    Win32::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The item's MIME-type icon from the core's icon cache, else the
    // platform's generic file icon (2), else none.
    static Base::SmartPtr<Platform::CIcon> GetFileIcon(OrvelleLib::CFolderItem* item);
    // "It is a Folder" for a folder; the byte-size text of a file.
    static Base::String FormatSize(OrvelleLib::CFolderItem* item);
    // "--" for a folder; the file's last-write time as local time,
    // "%-m/%-d/%Y %-I:%M %p" (a year before 1900 as time 0); empty on failure.
    static Base::String FormatModified(OrvelleLib::CFolderItem* item);
    // The choice (0-4) as a resolution: 0, 2, 3, 4, 5; 0 otherwise.
    static int ResolutionOfChoice(int choice);

    OrvelleLib::CFolderItem* LeftItem = nullptr;
    OrvelleLib::CFolderItem* RightItem = nullptr;
    OrvelleLib::CFolder* LeftFolder = nullptr;
    OrvelleLib::CFolder* RightFolder = nullptr;
    int Migration = 0;

    int ConflictRes = 0;
    int Repeat = 0;

    Base::SmartPtr<Platform::CIcon> Icon;
    Base::String FileName;
    Base::String LocalSize, LocalModified, LocalLocation;
    Base::String RemoteSize, RemoteModified, RemoteLocation;
    int Choice = 0;
    int RepeatCheck = 0;

private:
    void MoveFieldsToControls();
    void MoveControlsToFields();
};

}  // namespace HVShare
