#pragma once
// A bare wizard page with a name and the page base's behaviour (page visits,
// remote cancel, Next), on an empty template of its own: for tests that need
// named pages in a wizard without the real pages' engines.
#include <mutex>

#include "HVSync/Shell/OrvellePage.h"
#include "HVSync/Shell/Resources.h"
#include "UILib/Kit/DialogTemplate.h"

namespace hvtest {

constexpr Win32::UINT kNamedTestPageTemplate = 60900;

inline void RegisterNamedTestPageTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        using UILib::ControlKind;
        using namespace Win32;
        // The controls the page base binds: the title, Back and Next.
        UILib::CDialogTemplate::Register(
            kNamedTestPageTemplate,
            UILib::CDialogTemplate(u"", 500, 260, WS_CHILD)
                .Add(HVShare::IDC_TITLE, ControlKind::Static, u"", {20, 14, 460, 20})
                .Add(HVShare::IDC_BACK, ControlKind::Button, u"< &Back", {380, 236, 50, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(HVShare::IDC_NEXT, ControlKind::Button, u"&Next >", {436, 236, 50, 16}, WS_TABSTOP | BS_OWNERDRAW));
    });
}

class CNamedTestPage : public HVShare::COrvellePage {
public:
    CNamedTestPage(UILib::CWizard* wizard, Base::String name)
        : COrvellePage((RegisterNamedTestPageTemplate(), kNamedTestPageTemplate), wizard), m_name(std::move(name)) {}
    Base::String GetPageName() override { return m_name; }

private:
    Base::String m_name;
};

}  // namespace hvtest
