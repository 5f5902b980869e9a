#pragma once
// CMigrationSelectionPage: the "Migration Selection" page after the scan. It
// shows the migration engine's task tree (refreshed at each activation, the
// first item selected and expanded); Add Folder adds a user-added folder
// pair picked in CSelectMigrationFoldersDialog (188 for a source already
// added, 201 for one the scan found, ids compared without regard to case;
// nothing for paths that are not drive paths); Use Defaults (142) detects
// the tasks again; Start (107 without a ticked leaf task) moves to the
// migration progress page; Back returns to "Tools". The Properties button
// (1074) is part of the template; its handler belongs to the explorer's
// property pages.
#include "HVSync/OrvellePage.h"
#include "UILib/FlatButton.h"
#include "UILib/HtmlButton.h"
#include "UILib/UiNodeTreeCtrl.h"

namespace HVShare {

class CMigrationSelectionPage : public COrvellePage {
public:
    explicit CMigrationSelectionPage(UILib::CWizard* wizard);
    ~CMigrationSelectionPage() override;

    Base::String GetPageName() override { return u"Migration Selection"; }
    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // The default activation, then RefreshTree.
    void OnActivatePage() override;

    void RefreshTree();
    void OnStart();
    void OnAddFolder();
    void OnUseDefaults();

    UILib::CFlatButton AddFolderButton;
    UILib::CFlatButton PropertiesButton;
    UILib::CHtmlButton UseDefaultsButton;
    UILib::CUiNodeTreeCtrl Tree;
};

}  // namespace HVShare
