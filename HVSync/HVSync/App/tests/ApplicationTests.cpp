// What the application object assembles: every page the main dialog lists
// (both editions, with and without the introduction) is made by its concern
// under its own name, a name of none fails, and the tools page's frame slots
// hold the explorer's and the remote-screen window's defaults.
#include <set>

#include <gtest/gtest.h>

#include "HVSync/App/Application.h"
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

}  // namespace
