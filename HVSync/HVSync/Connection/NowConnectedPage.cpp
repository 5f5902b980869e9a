/*
 * Puts the status text together from the session flags, the branded strings and the progress of a
 * clipboard copy. RefreshText does this on activation, on each remote-state message and every 250
 * ms from a timer that the activation starts, because the progress is polled. The two static
 * functions take flags and progress as arguments, so the texts can be made without a page.
 */
#include "HVSync/Connection/NowConnectedPage.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>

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
      SessionImage(Platform::CUtil::LoadTextResource(IDR_NOW_CONNECTED_IMAGE, u"RT_SVG", nullptr)),
      SettingsButton(nullptr, nullptr, 37) {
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
    m_ProgressTimer.setInterval(250);
    QObject::connect(&m_ProgressTimer, &QTimer::timeout, this, [this] { RefreshText(); });
    OnCommandId(IDC_SESSION_SETTINGS, [this] { CUiState::get_Instance()->ChangeClipboardSharing(this); });
    ListenForConnectionLoss();
}

CNowConnectedPage::~CNowConnectedPage() = default;

void CNowConnectedPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_SESSION_STATUS, StatusText);
    UILib::DDX_Control(pDX, IDC_NOW_CONNECTED_IMAGE, SessionImage);
    UILib::DDX_Control(pDX, IDC_SESSION_SETTINGS, SettingsButton);
}

BOOL CNowConnectedPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    // The texts of the template with the product's name.
    Base::SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
    // Works on the text already in each label, so the wording stays in the template.
    for (int id : {IDC_NOW_CONNECTED_TEXT1, IDC_NOW_CONNECTED_TEXT2}) {
        if (auto* text = qobject_cast<QLabel*>(GetDlgItem(id)))
            text->setText(UILib::ToQString(branding->ReplaceProductName(UILib::FromQString(text->text()))));
    }
    // No input but the Settings button: the texts take no focus (the page
    // stays enabled, so nothing is drawn grey).
    for (QWidget* child : findChildren<QWidget*>())
        if (child != &SettingsButton) child->setFocusPolicy(Qt::NoFocus);
    return 1;
}

void CNowConnectedPage::OnActivatePage() {
    setFocus();
    // The picture of the way the computers are linked: the network's when
    // the calls go over the network channel, else the session picture.
    CUiState* ui = CUiState::get_Instance();
    Base::SmartPtr<Transports::CCommunicationChannel> calls = HVSyncLib::CCoreUiState::GetCallChannel();
    Base::SmartPtr<Transports::CMultiChannel> network = ui->get_NetworkChannel();
    // The two are the same link only if the pointers are equal; if either is null, the session
    // picture is used.
    const bool overNetwork = calls && network && calls.Get() == static_cast<Transports::CCommunicationChannel*>(network.Get());
    SessionImage.SetSvgText(Platform::CUtil::LoadTextResource(overNetwork ? IDR_NETWORK_IMAGE : IDR_NOW_CONNECTED_IMAGE,
                                                              u"RT_SVG", nullptr));
    // Shows the text now instead of after the timer's first 250 ms.
    RefreshText();
    // Looked at after the page change: an idle from then on comes here (1331).
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop after this activation has returned. Another page may be current
        // by then, and must not be left for "Tools".
        if (IsWizardCurrentPage() && !CUiState::get_Instance()->get_RemoteBusy()) OwnerWizard->GoToPage(u"Tools");
    });
    m_ProgressTimer.start();
}

String CNowConnectedPage::StatusTextFor(uint32_t flags) {
    Base::SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
    String text = branding->LoadString(IDS_SESSION_CLOSE_HINT);
    // Each bit adds its own sentence: 3 gives the hint, files, then screen; 4 gives the hint
    // alone.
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

String CNowConnectedPage::ClipboardProgressTextFor(unsigned range, unsigned position, bool completed) {
    // A range of 0 must leave here, before the division below.
    if (range == 0 || completed) return String(u"");
    // The product needs 64 bits: position * 100 passes 32 bits from 42949673 on. The division
    // rounds down, and a position past the range, such as 25 of 10 (250), is held at 100.
    const uint64_t percent = std::min<uint64_t>(100, uint64_t(position) * 100 / range);
    return String::Format(u"%s%d%%", u"Buffering clipboard files: ", static_cast<int32_t>(percent));
}

void CNowConnectedPage::RefreshText() {
    CUiState* ui = CUiState::get_Instance();
    String text = StatusTextFor(ui->get_RemoteFlags());
    if (Base::SmartPtr<Platform::CProgressReceiver> copies = ui->get_ScreenClipboardProgress()) {
        const String progress =
            ClipboardProgressTextFor(copies->GetRange(), copies->GetPosition(), copies->IsCompleted() != 0);
        // No progress adds no blank lines, so the text falls back to the status alone when a copy
        // ends.
        if (progress.get_Length()) {
            text += u"\n\n";
            text += progress.c_str();
        }
    }
    const QString shown = UILib::ToQString(text);
    // With four calls a second, the label is set only when its text really changes.
    if (StatusText.text() != shown) StatusText.setText(shown);
}

}  // namespace HVShare
