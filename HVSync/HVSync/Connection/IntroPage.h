#pragma once
// CIntroPage ("Introduction"): the welcome page with the product's
// description, its picture and the "Show this next time" tick. Unticked and
// Next stores "ShowIntroPage" 0; a run started by the cable-detection service,
// or one with "ShowIntroPage" 0, goes on to "Connect" at once.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CIntroPage : public COrvellePage {
public:
    explicit CIntroPage(UILib::CWizard* wizard);
    ~CIntroPage() override;

    Base::String GetPageName() override { return Base::String(u"Introduction"); }
    BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnActivatePage() override;
    void OnNext();

    // The tick of 1098 (1 after construction).
    int ShowNextTime = 1;
    UILib::CSvgStaticImage IntroImage;
};

}  // namespace HVShare
