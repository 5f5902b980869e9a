#pragma once
// What a test program of the application prepares once its application
// object exists (the programs' shared main, HVShareTestMain.cpp, runs every
// set-up after the shell's resources are registered): the resources of the
// concerns it tests and the pages its main dialog makes.
//
//   static hvtest::AppTestSetUp setUp([] {
//       HVShare::RegisterConnectionResources();
//       hvtest::UsePages({HVShare::MakeConnectionPage});
//   });
#include <initializer_list>
#include <vector>

#include "HVSync/Shell/OrvelleDlg.h"
#include "NamedTestPage.h"

namespace hvtest {

class AppTestSetUp {
public:
    explicit AppTestSetUp(void (*step)()) { Steps().push_back(step); }
    // A program that also shows its windows at device pixel ratio 1.5 asks
    // for a second offscreen screen (to the right of the 800 x 600 primary
    // one, 1200 x 900 at ratio 1.5) from a static initialiser:
    //   static const bool screen = hvtest::AppTestSetUp::WantHighDpiScreen();
    static bool WantHighDpiScreen() { return HighDpiScreenWanted() = true; }
    static bool& HighDpiScreenWanted() {
        static bool wanted = false;
        return wanted;
    }
    static void RunAll() {
        for (void (*step)() : Steps()) step();
    }

private:
    static std::vector<void (*)()>& Steps() {
        static std::vector<void (*)()> steps;
        return steps;
    }
};

using PageMaker = UILib::CWizardPage* (*)(const Base::String& name, UILib::CWizard* wizard);

// The main dialog makes its pages with these makers, the first that makes a
// name's; a name none of them makes becomes a bare page of that name
// (CNamedTestPage), so that the dialog keeps the application's page order.
inline void UsePages(std::initializer_list<PageMaker> makers) {
    std::vector<PageMaker> list(makers);
    HVShare::COrvelleDlg::PageFactory() = [list](const Base::String& name,
                                                 UILib::CWizard* wizard) -> UILib::CWizardPage* {
        for (PageMaker make : list)
            if (UILib::CWizardPage* page = make(name, wizard)) return page;
        return new CNamedTestPage(wizard, name);
    };
}

}  // namespace hvtest
