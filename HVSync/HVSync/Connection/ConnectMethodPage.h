#pragma once
// CConnectMethodPage ("Connect Method", reduced edition): the choice between
// the cable (1124, to "Connect") and the local network (1125, to
// "Connect Wifi"), two SVG choice buttons on their own copies of the
// resources' SVG button style.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/SvgButtonEx.h"

namespace HVShare {

class CConnectMethodPage : public COrvellePage {
public:
    explicit CConnectMethodPage(UILib::CWizard* wizard);
    ~CConnectMethodPage() override;

    Base::String GetPageName() override { return Base::String(u"Connect Method"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;

    UILib::CSvgButtonEx CableButton;
    UILib::CSvgButtonEx NetworkButton;
};

}  // namespace HVShare
