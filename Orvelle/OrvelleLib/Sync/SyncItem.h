#pragma once
// CSyncItem: one folder pair the user can tick on the sync selection page: a
// display name, a folder on this computer, a folder on the other computer
// (paths or folder tokens such as %CSIDL_MYDOCUMENTS%), an enabled flag, an
// icon and optionally the names of subfolders left out.
//
// Two kinds: built-in items (name from the string table, folder tokens that
// each computer expands to its own folder) and user-added items (name given
// as text, real paths).
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Icon.h"

namespace OrvelleLib {

class CSyncItem : public virtual Base::Object {
public:
    // A user-added item: enabled, IsUserAdded 1, no icon, no excluded
    // subfolders. Null texts throw ArgumentNullException, checked in this
    // order: "Argument DisplayName is NULL", "Argument localDir is NULL",
    // "Argument remoteDir is NULL". The last argument is not used.
    CSyncItem(const char16_t* displayName, const char16_t* localDir, const char16_t* remoteDir, int unused);
    // A built-in item: enabled, IsUserAdded 0, name from string-table entry
    // nameStringId. Null folders throw as above (localDir first).
    CSyncItem(int nameStringId, const char16_t* localDir, const char16_t* remoteDir, int unused);
    ~CSyncItem() override;

    virtual Base::String get_Name();
    virtual int get_Enabled();
    virtual void set_Enabled(int value);
    virtual Base::SmartPtr<Platform::CIcon> get_Icon();
    virtual void set_Icon(Base::SmartPtr<Platform::CIcon> icon);
    virtual Base::String get_LocalDir();
    // Null: ArgumentNullException "Argument val is NULL", folder unchanged.
    virtual void set_LocalDir(const char16_t* val);
    virtual Base::String get_RemoteDir();
    // Null: ArgumentNullException "Argument val is NULL", folder unchanged.
    virtual void set_RemoteDir(const char16_t* val);
    // The list itself (shared, not copied); null means none.
    virtual Base::SmartPtr<Base::List<Base::String>> get_ExcludedSubfolders();
    virtual void set_ExcludedSubfolders(Base::SmartPtr<Base::List<Base::String>> list);
    virtual int get_IsUserAdded();

    Base::String Name;
    int Enabled = 1;
    int IsUserAdded = 0;
    Base::SmartPtr<Platform::CIcon> Icon;
    Base::String LocalDir;
    Base::String RemoteDir;
    Base::SmartPtr<Base::List<Base::String>> ExcludedSubfolders;
};

}  // namespace OrvelleLib
