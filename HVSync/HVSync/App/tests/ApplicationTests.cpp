// What the application object assembles: every page the main dialog lists
// (both editions, with and without the introduction) is made by its concern
// under its own name, a name of none fails, and the tools page's frame slots
// hold the explorer's and the remote-screen window's defaults; the
// activation request carries a launch's token only when it is one.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "HVSync/App/Application.h"
#include "HVSync/App/OrvelleApp.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Tools/ToolFactories.h"
#include "UILib/Kit/Wizard.h"

namespace {

using Base::String;

TEST(ApplicationTest, EveryListedPageIsMadeUnderItsName) {
    HVShare::RegisterApplication();
    std::set<std::u16string> names;
    for (int edition : {0, 1})
        for (const String& name : HVShare::COrvelleDlg::PageNames(false, true, edition))
            names.insert(std::u16string(name.View()));
    ASSERT_EQ(names.size(), 14u);  // twelve of the full edition, two more of the reduced one
    UILib::CWizard wizard;
    for (const std::u16string& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        UILib::CWizardPage* page = HVShare::COrvelleDlg::PageFactory()(String(name), &wizard);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(std::u16string(page->GetPageName().View()), name);
        delete page;
    }
    EXPECT_EQ(HVShare::MakeApplicationPage(u"Sync Report", &wizard), nullptr);
}

TEST(ApplicationTest, TheFrameSlotsHoldTheDefaults) {
    HVShare::RegisterApplication();
    EXPECT_TRUE(HVShare::ExplorerFrameFactory());
    EXPECT_TRUE(HVShare::RemoteFrameFactory());
    EXPECT_NE(HVShare::ObsServerFactory(), nullptr);
}

TEST(ActivationRequestTest, CarriesTheTokenOnlyWhenItIsOne) {
    using HVShare::ActivationRequest;
    EXPECT_EQ(ActivationRequest(nullptr), "activate\n");
    EXPECT_EQ(ActivationRequest(""), "activate\n");
    EXPECT_EQ(ActivationRequest("gnome-shell/HVShare/1234-5-host_TIME678"),
              "activate gnome-shell/HVShare/1234-5-host_TIME678\n");
    // Spaces, control characters, other than ASCII, too long: no token.
    EXPECT_EQ(ActivationRequest("two words"), "activate\n");
    EXPECT_EQ(ActivationRequest("line\nbreak"), "activate\n");
    EXPECT_EQ(ActivationRequest("caf\xc3\xa9"), "activate\n");
    const std::string longest(HVShare::kMaxActivationToken, 'a');
    EXPECT_EQ(ActivationRequest(longest.c_str()), "activate " + longest + "\n");
    EXPECT_EQ(ActivationRequest((longest + "a").c_str()), "activate\n");
    EXPECT_LE(ActivationRequest(longest.c_str()).size(), HVShare::kMaxActivationLine);
}

TEST(ActivationRequestTest, TheOwnerReadsTheTokenOrNone) {
    using HVShare::ParseActivationRequest;
    EXPECT_EQ(ParseActivationRequest("activate"), std::optional<std::string>(""));
    EXPECT_EQ(ParseActivationRequest(" activate \r"), std::optional<std::string>(""));
    EXPECT_EQ(ParseActivationRequest("activate abc-1_TIME2"), std::optional<std::string>("abc-1_TIME2"));
    // A request whose token is not one still brings the window forward.
    EXPECT_EQ(ParseActivationRequest("activate two words"), std::optional<std::string>(""));
    EXPECT_EQ(ParseActivationRequest("activate " + std::string(HVShare::kMaxActivationToken + 1, 'a')),
              std::optional<std::string>(""));
    // Anything else is no request.
    EXPECT_EQ(ParseActivationRequest("activated"), std::nullopt);
    EXPECT_EQ(ParseActivationRequest("page"), std::nullopt);
    EXPECT_EQ(ParseActivationRequest(""), std::nullopt);
}

}  // namespace
