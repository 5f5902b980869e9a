#pragma once
// COldNewPage: the "Migration Old New" page: "This is my old computer" sets
// the migration engine's direction to 1 (this computer is the source), "This
// is my new computer" to 2 (the other computer is the source); either moves
// on to the scan. Back returns to "Tools" and tells the other computer that
// this one is idle (OnBack also serves the sync selection page).
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/SvgButtonEx.h"

namespace HVShare {

class COldNewPage : public COrvellePage {
public:
    explicit COldNewPage(UILib::CWizard* wizard);
    ~COldNewPage() override;

    Base::String GetPageName() override { return u"Migration Old New"; }
    void DoDataExchange(UILib::CDataExchange* pDX) override;

    void OnOldComputer();
    void OnNewComputer();
    // GoToPage("Tools"), then NotifyRemoteIdle.
    static void OnBack(UILib::CWizard* wizard);

    UILib::CSvgButtonEx OldComputerButton;
    UILib::CSvgButtonEx NewComputerButton;

private:
    void Choose(int direction);
};

}  // namespace HVShare
