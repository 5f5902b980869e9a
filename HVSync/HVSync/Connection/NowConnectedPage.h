#pragma once
// CNowConnectedPage ("Now Connected"): what this computer shows while the
// other computer uses one of its tools; it takes no input. The status text
// follows the session flags the other computer last sent (bit 0: files,
// bit 1: screen); the other computer's idle message (1331) returns the
// wizard to "Tools", and so does an activation (once the page change is
// done) while the core says the other computer is idle: an idle that came
// on the heels of its busy, while "Tools" was still current, leaves no page
// behind.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CNowConnectedPage : public COrvellePage {
public:
    explicit CNowConnectedPage(UILib::CWizard* wizard);
    ~CNowConnectedPage() override;

    Base::String GetPageName() override { return Base::String(u"Now Connected"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnActivatePage() override;
    void RefreshText();
    // The status text for these session flags: 104, then " " 116 for bit 0
    // and " " 135 for bit 1 (other bits count for nothing).
    static Base::String StatusTextFor(uint32_t flags);

    UILib::CBasicStatic StatusText;
    UILib::CSvgStaticImage SessionImage;
};

}  // namespace HVShare
