/*
 * Turns a click on either of two picture buttons, or on Back, into a move of the owning wizard.
 * The constructor ties the command ids to those moves, DoDataExchange binds the button members to
 * the template's controls, and OnInitDialog gives each button its picture and description. Nothing
 * is remembered about the choice here: the page that is opened is the choice.
 */
#include "HVSync/Connection/ConnectMethodPage.h"

#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"

namespace HVShare {

using Base::SmartPtr;

namespace {
// A copy of the resources' SVG button style with the picture `svgId`.
SmartPtr<UILib::CSvgButtonExStyle> StyleWithPicture(Win32::UINT svgId) {
    SmartPtr<UILib::CSvgButtonExStyle> shared = UILib::CApplicationResources::get_Instance()->SvgButtonStyle;
    // The clone keeps the picture and rectangle set below out of the shared style, and lets the
    // two buttons hold different pictures. Without a shared style a new one is used, so the result
    // is never null.
    SmartPtr<UILib::CSvgButtonExStyle> style = shared ? shared->Clone() : SmartPtr<UILib::CSvgButtonExStyle>(
                                                                             new UILib::CSvgButtonExStyle());
    style->SvgText = Platform::CUtil::LoadTextResource(svgId, u"RT_SVG", nullptr);
    // The picture left of the texts (which start 76 pixels in), a little in
    // from the rounded corner.
    style->ImageRect = {4, 12, 0, 0};
    return style;
}
}  // namespace

CConnectMethodPage::CConnectMethodPage(UILib::CWizard* wizard) : COrvellePage(IDD_CONNECT_METHOD, wizard) {
    IconButtonId = IDC_HELP;
    FirstButtonId = 0;  // no Next on this page
    ListenForConnectionLoss();
    OnCommandId(IDC_CABLE_METHOD, [this] { OwnerWizard->GoToPage(u"Connect"); });
    OnCommandId(IDC_NETWORK_METHOD, [this] { OwnerWizard->GoToPage(u"Connect Wifi"); });
    // Back goes by position, not by name as the two choices do: from index 3 it opens page 2, so
    // the order of the wizard's pages matters here.
    OnCommandId(IDC_BACK, [this] { OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() - 1); });
}

CConnectMethodPage::~CConnectMethodPage() = default;

void CConnectMethodPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_CABLE_METHOD, CableButton);
    UILib::DDX_Control(pDX, IDC_NETWORK_METHOD, NetworkButton);
}

BOOL CConnectMethodPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
    CableButton.SetButtonStyle(StyleWithPicture(IDR_PAGE_IMAGE));
    CableButton.Description = branding->LoadString(IDS_CABLE_METHOD_DESCRIPTION);
    NetworkButton.SetButtonStyle(StyleWithPicture(IDR_NETWORK_IMAGE));
    NetworkButton.Description = branding->LoadString(IDS_NETWORK_METHOD_DESCRIPTION);
    return 1;
}

}  // namespace HVShare
