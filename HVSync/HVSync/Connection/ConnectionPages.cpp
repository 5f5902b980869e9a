/*
 * Maps a page name to a new wizard page, comparing the name with each known one in turn.
 */
#include "HVSync/Connection/ConnectionPages.h"

#include "HVSync/Connection/IntroPage.h"
#include "HVSync/Connection/ConnectPage.h"
#include "HVSync/Connection/ConnectMethodPage.h"
#include "HVSync/Connection/ConnectWifiPage.h"
#include "HVSync/Connection/NowConnectedPage.h"

namespace HVShare {

UILib::CWizardPage* MakeConnectionPage(const Base::String& name, UILib::CWizard* wizard) {
    // The comparison is ordinal, so a literal has to match the requested name exactly; "Connect
    // Wifi" is also what CConnectWifiPage::GetPageName returns.
    auto is = [&](const char16_t* n) { return Base::String::CompareOrdinal(name, n) == 0; };
    if (is(u"Introduction")) return new CIntroPage(wizard);
    if (is(u"Connect")) return new CConnectPage(wizard);
    if (is(u"Connect Method")) return new CConnectMethodPage(wizard);
    if (is(u"Connect Wifi")) return new CConnectWifiPage(wizard);
    if (is(u"Now Connected")) return new CNowConnectedPage(wizard);
    return nullptr;
}

}  // namespace HVShare
