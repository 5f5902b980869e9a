#include "HVSync/Sync/OldNewPage.h"

#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationResources.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;

COldNewPage::COldNewPage(UILib::CWizard* wizard) : COrvellePage(IDD_OLD_NEW, wizard) {
    FirstButtonId = IDC_BACK;
    SecondButtonId = IDC_HELP;
    ListenForConnectionLoss();
    const String picture = Platform::CUtil::LoadTextResource(IDR_COMPUTER, u"RT_SVG", nullptr);
    const std::pair<UILib::CSvgButtonEx*, Win32::UINT> buttons[] = {{&OldComputerButton, IDS_OLD_COMPUTER_NOTE},
                                                                   {&NewComputerButton, IDS_NEW_COMPUTER_NOTE}};
    SmartPtr<UILib::CApplicationResources> resources = UILib::CApplicationResources::get_Instance();
    for (const auto& [button, note] : buttons) {
        if (resources && resources->SvgButtonStyle) {
            SmartPtr<UILib::CSvgButtonExStyle> style = resources->SvgButtonStyle->Clone();
            style->SvgText = picture;
            button->SetButtonStyle(style);
        }
        button->Description = Platform::CUtil::LoadStr(note);
    }
    OnCommandId(IDC_OLD_COMPUTER, [this] { OnOldComputer(); });
    OnCommandId(IDC_NEW_COMPUTER, [this] { OnNewComputer(); });
    OnCommandId(IDC_BACK, [this] { OnBack(OwnerWizard); });
}

COldNewPage::~COldNewPage() = default;

void COldNewPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_OLD_COMPUTER, OldComputerButton);
    UILib::DDX_Control(pDX, IDC_NEW_COMPUTER, NewComputerButton);
}

void COldNewPage::Choose(int direction) {
    if (SmartPtr<OrvelleLib::CMigrationEngine> engine = CUiState::get_Instance()->get_MigrationEngine())
        engine->Direction = direction;
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1);
}

void COldNewPage::OnOldComputer() { Choose(1); }
void COldNewPage::OnNewComputer() { Choose(2); }

void COldNewPage::OnBack(UILib::CWizard* wizard) {
    wizard->GoToPage(u"Tools");
    CUiState::get_Instance()->NotifyRemoteIdle();
}

}  // namespace HVShare
