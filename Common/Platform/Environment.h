#pragma once
// CEnvironment: a table of percent-sign variables ("%windir%\temp",
// "%CSIDL_PERSONAL%\Letters") and their expansion. The platform instance keeps
// one for the machine (Platform.h) and every user profile one more
// (UserProfile.h); paths throughout the system are expanded with these
// objects, never with the process environment directly.
//
//   SmartPtr<CEnvironment> env = new CEnvironment();
//   env->SetVariable(u"WINDIR", u"C:\\usr");
//   env->Expand(u"%windir%\\Fonts");         // "C:\usr\Fonts"
//   env->Expand(u"%nothing%\\x");            // "%nothing%\x": unknown names stay
//
// Names compare without case: every operation lowers the name
// (String::ToLower) before it is used as a key. The single-valued table and
// the multi-valued one are independent; expansion sees only the single
// values. The object has no lock: it is filled once by its owner and read
// afterwards.
//
// Expansion, left to right: at a "%", the text up to the next "%" is a name;
// when it is not empty and names a variable, the variable's value is appended
// (and never scanned again) and the scan goes on after the closing "%". In
// every other case the "%" itself is appended and the scan goes on with the
// very next character, so the closing sign of an unknown name may open the
// next one: with B = x and no A, "%A%B%" gives "%Ax".
#include <string>
#include <string_view>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Files/DriveMap.h"

namespace Platform {

// One row of a folder-variable table: where a folder is read from, the
// variable it sets, and the default used when the source does not hold it
// (column 0: Windows Vista and later, column 1: earlier releases; null: the
// row is skipped for that column).
struct CShellFolderDefaults {
    const char16_t* valueName;
    const char16_t* variable;
    const char16_t* defaultVista;
    const char16_t* defaultEarlier;
};

class CEnvironment : public virtual Base::Object {
public:
    CEnvironment();
    ~CEnvironment() override;
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

    // Copies the process environment into the single-valued table: each
    // entry is split at its first "="; entries without "=" or beginning with
    // "=" are skipped; values are stored unchanged (never expanded); a later
    // entry with the same name replaces an earlier one. Names and values are
    // UTF-8 and become UTF-16. Returns TRUE_.
    int LoadFromProcess();
    // The same for an explicit block of "name=value" entries (tests, and
    // environments of other processes).
    int LoadFromBlock(const char* const* entries);

    // The value, or the null String when there is no such variable.
    // Null name: ArgumentNullException "Name is NULL".
    Base::String GetVariable(const char16_t* name) const;
    // A non-null value is expanded with this object and stored under the
    // lower-case name (replacing an earlier value); a null value removes the
    // variable. Null name: ArgumentNullException "Name is NULL".
    void SetVariable(const char16_t* name, const char16_t* value);
    // As SetVariable, but the value is stored as given, without expansion:
    // for folder paths read from the disk, whose names may hold "%".
    void SetLiteralVariable(const char16_t* name, const char16_t* value);

    // A non-null list is copied (the caller's list is not kept) and stored
    // under the lower-case name unchanged; a null list removes the entry.
    // Null name: ArgumentNullException "Name is NULL".
    void SetMultiVariable(const char16_t* name, Base::SmartPtr<Base::List<Base::String>> values);
    // A new copy of the stored list, or null when there is none.
    // Null name: ArgumentNullException "Name is NULL".
    Base::SmartPtr<Base::List<Base::String>> GetMultiVariable(const char16_t* name) const;

    // The text with its variables replaced (see the top). Null source:
    // ArgumentNullException "SourceStr is NULL". A known name whose stored
    // value is the null String: ArgumentNullException "env value is NULL".
    Base::String Expand(const char16_t* source) const;
    // One expansion pass over two tables: each name is looked up in `first`,
    // then in `second` (either may be null). Unlike two Expand calls in a row,
    // a value taken from `first` is never scanned again by `second`.
    static Base::String ExpandWith(const char16_t* source, const CEnvironment* first,
                                   const CEnvironment* second);

    // The number of single-valued variables (diagnostics and tests).
    int get_Count() const;

private:
    // 1 and the value when `name` (any case) is in the table.
    bool Lookup(std::u16string_view name, Base::String& value) const;

    Base::SmartPtr<Base::Dictionary<Base::String, Base::String>> m_Variables;
    Base::SmartPtr<Base::Dictionary<Base::String, Base::SmartPtr<Base::List<Base::String>>>> m_MultiVariables;
};

// ---- Windows-form folders --------------------------------------------------------
// The Windows form of an absolute native path through the drive map
// ("/home/ann" is "C:\home\ann" while c: is "/"); the null String when the
// path lies under no drive or is not absolute.
Base::String WindowsFormOfNativePath(const Os::Fs::DriveMap& drives, std::string_view nativePath);
// A machine folder (/usr, /opt, /home) in Windows form: through the drive map
// when one of its drives holds it; otherwise the form the default map gives
// ("C:" and the path with "\" separators), so that a drive map that leaves
// the system folders out (two instances on one machine) still names them.
Base::String MachineFolderWindowsForm(const Os::Fs::DriveMap& drives, std::string_view nativePath);

}  // namespace Platform
