/*
 * Keeps the current branding object in a locked slot and swaps the placeholder in texts for the
 * product name. LoadString feeds string-table text to ReplaceProductName, which asks the virtual
 * getters, so a derived class can change either value by overriding them.
 */
#include "UILib/Kit/ApplicationBranding.h"

#include "Base/Lock.h"
#include "Platform/Util.h"

namespace UILib {

using Base::SmartPtr;
using Base::String;

namespace {

struct BrandingSlot {
    Base::Lock lock;
    SmartPtr<CApplicationBranding> instance{new CApplicationBranding()};
};

BrandingSlot& Slot() {
    static BrandingSlot slot;
    return slot;
}
[[maybe_unused]] const bool g_brandingMade = (Slot(), true);

}  // namespace

CApplicationBranding::CApplicationBranding() : ProductName(u"Application Name"), Placeholder(u"<appname>") {}
CApplicationBranding::~CApplicationBranding() = default;

SmartPtr<CApplicationBranding> CApplicationBranding::get_Instance() {
    BrandingSlot& slot = Slot();
    Base::ScopeLock guard(&slot.lock);
    return slot.instance;
}

void CApplicationBranding::set_Instance(SmartPtr<CApplicationBranding> branding) {
    if (!branding) return;
    BrandingSlot& slot = Slot();
    // Holds the old object until the inner block has released the lock, so if this was the last
    // reference its destructor runs outside the lock.
    SmartPtr<CApplicationBranding> previous;
    {
        Base::ScopeLock guard(&slot.lock);
        previous = slot.instance;
        slot.instance = std::move(branding);
    }
}

String CApplicationBranding::get_ProductName() {
    return ProductName;
}

String CApplicationBranding::get_Placeholder() {
    return Placeholder;
}

String CApplicationBranding::LoadString(unsigned id) {
    return ReplaceProductName(Platform::CUtil::LoadStr(id));
}

// With the default values "About <appname>" becomes "About Application Name". A null product name
// counts as empty text, which removes the placeholder.
String CApplicationBranding::ReplaceProductName(String text) {
    const String placeholder = get_Placeholder();
    if (placeholder.IsNull() || placeholder.get_Length() == 0 || text.IsNull()) return text;
    const String name = get_ProductName();
    return text.Replace(placeholder, name.IsNull() ? u"" : name.c_str());
}

}  // namespace UILib
