#pragma once
// CConnectWifiPage ("Connect Wifi", reduced edition): network pairing. Each
// activation makes a new 8-digit code for this computer, shows it (1126) and
// starts the core's secure network channel with it as this computer's
// secret; once the edit 1115 holds 8 characters, every change hands the
// text to the channel as the other computer's code. The code is never
// stored or logged. Back returns to the previous page and tells the other
// computer this one is idle; the network channel keeps running (a link not
// confirmed yet is closed).
//
// Once the other computer proved both codes, the codes give way to the
// link's six-digit number (1141) beside the other computer's address
// (1142), which both screens show: Confirm (1143) registers this computer's
// services and waits for the other user's confirmation (its echo answers
// once it has registered its own), then the connection check goes on;
// Cancel (1144), a loss of the link or a refusal on the other computer ends
// the link and the page starts again with a new code, without 102.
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
    void OnConfirm();
    void OnCancelConfirmation();

    // The pairing's stage.
    enum class Pairing : int32_t {
        Codes = 0,      // the codes are shown and typed
        Comparing = 1,  // the number is shown; this user has not answered
        Waiting = 2,    // confirmed here; the other user has not yet
    };
    Pairing get_Pairing() const { return PairingStage; }

    void OnNetworkPeerProven() override;
    void OnUnconfirmedLinkLost() override;
    bool HasUnconfirmedLink() const override { return PairingStage != Pairing::Codes; }
    // How often the waiting page asks whether the other user confirmed.
    static constexpr int PeerConfirmPollMs = 250;

    // Eight uniformly random decimal digits from the kernel's random source
    // (rejection sampling, so every code is equally likely); false when no
    // random bytes could be had.
    static bool MakePairingCode(Base::String& code);
    // Where the random 32-bit words come from (getrandom); tests replace it.
    // False: no randomness.
    using RandomSource = bool (*)(uint32_t& word);
    static RandomSource& PairingRandomSource();

    UILib::CRichStatic LocalCodeText;
    UILib::CRichStatic ConfirmNumberText;
    QLineEdit* RemoteCodeEdit = nullptr;

private:
    // A new code, the channel started with it, the codes shown.
    void StartPairing();
    // The codes' controls, or the confirmation's.
    void ShowStage(Pairing stage);
    // Asks (bounded) whether the other computer answers its echo, which it
    // does once its user confirmed; again after PeerConfirmPollMs until then.
    void PollPeerConfirmation(int round);

    Pairing PairingStage = Pairing::Codes;
    int PairingRound = 0;  // a new pairing makes the polls of the last one stale
};

}  // namespace HVShare
