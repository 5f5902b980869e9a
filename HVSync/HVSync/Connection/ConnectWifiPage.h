#pragma once
// CConnectWifiPage ("Connect Wifi", reduced edition): network pairing. Each
// activation makes a new 8-digit code for this computer, shows it (1126) and
// starts the core's secure network channel with it as this computer's
// secret; once the edit 1115 holds 8 characters, every change hands the
// text to the channel as the other computer's code. The code is never
// stored or logged. Back returns to the previous page and tells the other
// computer this one is idle; the network channel keeps running.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/RichStatic.h"

class QLineEdit;

namespace HVShare {

class CConnectWifiPage : public COrvellePage {
public:
    explicit CConnectWifiPage(UILib::CWizard* wizard);
    ~CConnectWifiPage() override;

    Base::String GetPageName() override { return Base::String(u"Connect Wifi"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnActivatePage() override;
    void OnCodeChanged();
    void OnBack();

    // Eight uniformly random decimal digits from the kernel's random source
    // (rejection sampling, so every code is equally likely); false when no
    // random bytes could be had.
    static bool MakePairingCode(Base::String& code);
    // Where the random 32-bit words come from (getrandom); tests replace it.
    // False: no randomness.
    using RandomSource = bool (*)(uint32_t& word);
    static RandomSource& PairingRandomSource();

    UILib::CRichStatic LocalCodeText;
    QLineEdit* RemoteCodeEdit = nullptr;
};

}  // namespace HVShare
