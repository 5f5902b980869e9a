#pragma once
// CSelectionPage: the "Sync Selection" page, the first page of the folder
// sync. It shows the sync engine's items as a check-box tree; Add Folder
// appends a pair picked in CSelectFoldersDialog (the other computer's file
// system reporting failures as results), Options sets the direction and the
// conflict handling, Use Defaults (142) returns to the six built-in items
// and drops the peer's stored settings, Start (107 without a ticked item)
// saves the settings for the peer and moves to the sync progress page; Back
// returns to "Tools". The settings are loaded once, when the page is first
// shown; everything else lives in the engine.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/LazyWidget.h"
#include "UILib/Kit/UiNodeTreeCtrl.h"

namespace HVShare {

class CSelectionPage : public COrvellePage {
public:
    explicit CSelectionPage(UILib::CWizard* wizard);
    ~CSelectionPage() override;

    Base::String GetPageName() override { return u"Sync Selection"; }
    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;

    // The engine's tree (rebuilt when stale) in the control; the first
    // top-level item selected, the last with selectLast 1.
    void RefreshTree(int selectLast);
    void OnStart();
    void OnAddFolder();
    void OnUseDefaults();
    void OnOptions();

    UILib::CFlatButton AddFolderButton;
    UILib::CFlatButton OptionsButton;
    UILib::CHtmlButton UseDefaultsButton;
    UILib::CLazyWidget<UILib::CUiNodeTreeCtrl> Tree;

private:
    // The engine's tree root, rebuilt first when stale; null when the engine
    // is not initialised.
    UIBase::IUiNode* TreeRoot();
};

}  // namespace HVShare
