/*
 * Activation decides whether the page stays, going by the stored setting and not by the tick, so
 * an unticked box counts only once OnNext has saved it. The tick itself travels between the
 * control and ShowNextTime through DoDataExchange, which UpdateData runs.
 */
#include "HVSync/Connection/IntroPage.h"

#include <QAbstractButton>
#include <QLabel>

#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;

CIntroPage::CIntroPage(UILib::CWizard* wizard)
    : COrvellePage(IDD_INTRO, wizard),
      IntroImage(Platform::CUtil::LoadTextResource(IDR_INTRO_IMAGE, u"RT_SVG", nullptr)) {
    IconButtonId = IDC_HELP;
    SecondButtonId = 0;  // no Back on this page
    ListenForUpdates();
    ListenForPeer();
    ListenForConnectionLoss();
    OnCommandId(IDC_NEXT, [this] { OnNext(); });
}

CIntroPage::~CIntroPage() = default;

void CIntroPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_INTRO_IMAGE, IntroImage);
    auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_SHOW_NEXT_TIME));
    // Without a button under this id, ShowNextTime keeps its value.
    if (!check) return;
    if (pDX->m_bSaveAndValidate) ShowNextTime = check->isChecked() ? 1 : 0;
    else check->setChecked(ShowNextTime != 0);
}

BOOL CIntroPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(IDC_PAGE_TEXT)))
        text->setText(UILib::ToQString(UILib::CApplicationBranding::get_Instance()->LoadString(IDS_INTRO_TEXT)));
    return 1;
}

void CIntroPage::OnActivatePage() {
    setFocus();
    // A page that is no longer current must not move the wizard.
    if (!IsWizardCurrentPage()) return;
    SmartPtr<HVSyncLib::CGeneralSettingsStore> general = CUiState::get_Instance()->get_GeneralSettings();
    // Missing settings count as "show"; only a stored 0 skips the page.
    const bool showIntro = !general || general->ShowIntroPage != 0;
    if (HVSyncLib::CCoreUiState::IsCableDetectLaunch() || !showIntro) OwnerWizard->GoToPage(u"Connect");
}

void CIntroPage::OnNext() {
    // Fills ShowNextTime from the tick before the test below; a failed exchange stays on the page.
    if (!UpdateData(1)) return;
    if (ShowNextTime == 0) {
        if (SmartPtr<HVSyncLib::CGeneralSettingsStore> general = CUiState::get_Instance()->get_GeneralSettings()) {
            general->ShowIntroPage = 0;
            general->Save();
        }
    }
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1);
}

}  // namespace HVShare
