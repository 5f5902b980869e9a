#pragma once
// CMigrationSelectionPage: the "Migration Selection" page after the scan. It
// shows the migration engine's task tree (refreshed at each activation, the
// first item selected and expanded); Add Folder adds a user-added folder
// pair picked in CSelectMigrationFoldersDialog (188 for a source already
// added, 201 for one the scan found, ids compared without regard to case;
// nothing for paths that are not drive paths); Use Defaults (142) detects
// the tasks again; Start (107 without a ticked leaf task) moves to the
// migration progress page; Back returns to "Tools". Properties (1074) opens
// the properties dialog with the mapping page of the selected folder task
// (one folder pair) or drive task: 183 without a selection, 184 for an item
// without such properties. Under the tree a line says that no user profile
// can be offered while the program runs as root (the platform's current user
// is root), and how to get one offered; it is hidden otherwise.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/LazyWidget.h"
#include "UILib/Kit/UiNodeTreeCtrl.h"

namespace OrvelleLib {
class CDriveMigrationTask;
class CFolderMigrationTask;
}  // namespace OrvelleLib

namespace HVShare {

class CMigrationSelectionPage : public COrvellePage {
public:
    explicit CMigrationSelectionPage(UILib::CWizard* wizard);
    ~CMigrationSelectionPage() override;

    Base::String GetPageName() override { return u"Migration Selection"; }
    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // The default activation, the line about root shown or hidden, then
    // RefreshTree.
    void OnActivatePage() override;
    // The Properties dialog of the page (with its folder picker) ends as its
    // Cancel does.
    void CancelOpenDialogs() override;

    void RefreshTree();
    void OnStart();
    void OnAddFolder();
    void OnUseDefaults();
    void OnProperties();
    // The folder page for a task of exactly one pair: after OK its
    // destination folder is the page's (unless empty); 1. 0 for another
    // number of pairs. Null task: ArgumentNullException "Argument
    // folderMigrationTask is NULL".
    int EditFolderMigrationTask(OrvelleLib::CFolderMigrationTask* folderMigrationTask);
    // The drive page: after OK a destination drive that differs (case
    // included) becomes the task's, and the drive's child tasks follow it; 1.
    // Null task: ArgumentNullException "Argument driveMigrationTask is NULL".
    int EditDriveMigrationTask(OrvelleLib::CDriveMigrationTask* driveMigrationTask);

    UILib::CFlatButton AddFolderButton;
    UILib::CFlatButton PropertiesButton;
    UILib::CHtmlButton UseDefaultsButton;
    UILib::CLazyWidget<UILib::CUiNodeTreeCtrl> Tree;
    UILib::CBasicStatic NoProfileNote;
};

}  // namespace HVShare
