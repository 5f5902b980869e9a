#include "HVSync/Connection/NowConnectedPage.h"

#include <QLabel>
#include <QPalette>
#include <QTimer>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::String;

CNowConnectedPage::CNowConnectedPage(UILib::CWizard* wizard)
    : COrvellePage(IDD_NOW_CONNECTED, wizard),
      SessionImage(Platform::CUtil::LoadTextResource(IDR_NOW_CONNECTED_IMAGE, u"RT_SVG", nullptr)) {
    FirstButtonId = 0;
    SecondButtonId = 0;
    MessageWindow.SetHandler(WM_SHOW_TOOLS, [this](Os::Message&) {
        OwnerWizard->GoToPage(u"Tools");
        return Win32::LRESULT(0);
    });
    MessageWindow.SetHandler(WM_REMOTE_STATE_CHANGED, [this](Os::Message&) {
        RefreshText();
        return Win32::LRESULT(0);
    });
    ListenForConnectionLoss();
}

CNowConnectedPage::~CNowConnectedPage() = default;

void CNowConnectedPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_SESSION_STATUS, StatusText);
    UILib::DDX_Control(pDX, IDC_NOW_CONNECTED_IMAGE, SessionImage);
}

BOOL CNowConnectedPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    // The texts of the template with the product's name.
    Base::SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
    for (int id : {IDC_NOW_CONNECTED_TEXT1, IDC_NOW_CONNECTED_TEXT2}) {
        if (auto* text = qobject_cast<QLabel*>(GetDlgItem(id)))
            text->setText(UILib::ToQString(branding->ReplaceProductName(UILib::FromQString(text->text()))));
    }
    // The page takes no input, and still reads as an ordinary page: Qt would
    // draw the texts of a disabled window grey.
    setEnabled(false);
    QPalette same = palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        same.setColor(QPalette::Disabled, r, same.color(QPalette::Active, r));
    }
    setPalette(same);
    return 1;
}

void CNowConnectedPage::OnActivatePage() {
    setFocus();
    RefreshText();
    // Looked at after the page change: an idle from then on comes here (1331).
    QTimer::singleShot(0, this, [this] {
        if (IsWizardCurrentPage() && !CUiState::get_Instance()->get_RemoteBusy()) OwnerWizard->GoToPage(u"Tools");
    });
}

String CNowConnectedPage::StatusTextFor(uint32_t flags) {
    Base::SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
    String text = branding->LoadString(IDS_SESSION_CLOSE_HINT);
    if (flags & 1u) {
        text += u" ";
        text += branding->LoadString(IDS_SESSION_FILES).c_str();
    }
    if (flags & 2u) {
        text += u" ";
        text += branding->LoadString(IDS_SESSION_SCREEN).c_str();
    }
    return text;
}

void CNowConnectedPage::RefreshText() {
    StatusText.setText(UILib::ToQString(StatusTextFor(CUiState::get_Instance()->get_RemoteFlags())));
}

}  // namespace HVShare
