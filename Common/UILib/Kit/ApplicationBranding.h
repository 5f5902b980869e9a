#pragma once
// CApplicationBranding: the product name of the running edition and the
// placeholder that stands for it in texts. The string table and the dialog
// templates hold "<appname>" wherever the product name stands; the kit
// passes dialog titles, owner-drawn statics, link buttons and message boxes
// through ReplaceProductName.
//
// One process-wide instance, made at static initialisation as a plain
// CApplicationBranding ("Application Name"); the application replaces it
// with its edition's object once the settings are loaded (set_Instance).
// Reading and replacing the instance are safe from any thread.
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace UILib {

class CApplicationBranding : public virtual Base::Object {
public:
    CApplicationBranding();
    ~CApplicationBranding() override;

    static Base::SmartPtr<CApplicationBranding> get_Instance();
    // Replaces the process-wide instance (null keeps the current one).
    static void set_Instance(Base::SmartPtr<CApplicationBranding> branding);

    virtual Base::String get_ProductName();
    virtual Base::String get_Placeholder();
    // The string-table text of id passed through ReplaceProductName.
    virtual Base::String LoadString(unsigned id);
    // The text with every occurrence of the placeholder replaced by the
    // product name; unchanged when the placeholder is null or empty (and the
    // null text stays null).
    virtual Base::String ReplaceProductName(Base::String text);

    Base::String ProductName;
    Base::String Placeholder;
};

}  // namespace UILib
