#include "OrvelleLib/Sync/SyncItem.h"

#include "Base/Exception.h"
#include "Platform/Util.h"

namespace OrvelleLib {

namespace {
const char16_t* Checked(const char16_t* value, const char16_t* message) {
    if (!value) HV_THROW(new Base::ArgumentNullException(message));
    return value;
}
}  // namespace

CSyncItem::CSyncItem(const char16_t* displayName, const char16_t* localDir, const char16_t* remoteDir, int)
    : Enabled(1), IsUserAdded(1) {
    Checked(displayName, u"Argument DisplayName is NULL");
    Checked(localDir, u"Argument localDir is NULL");
    Checked(remoteDir, u"Argument remoteDir is NULL");
    Name = Base::String(std::u16string_view(displayName));
    LocalDir = Base::String(std::u16string_view(localDir));
    RemoteDir = Base::String(std::u16string_view(remoteDir));
}

CSyncItem::CSyncItem(int nameStringId, const char16_t* localDir, const char16_t* remoteDir, int)
    : Enabled(1), IsUserAdded(0) {
    Checked(localDir, u"Argument localDir is NULL");
    Checked(remoteDir, u"Argument remoteDir is NULL");
    LocalDir = Base::String(std::u16string_view(localDir));
    RemoteDir = Base::String(std::u16string_view(remoteDir));
    Name = Platform::CUtil::LoadStr(static_cast<unsigned>(nameStringId));
}

CSyncItem::~CSyncItem() = default;

Base::String CSyncItem::get_Name() { return Name; }
int CSyncItem::get_Enabled() { return Enabled; }
void CSyncItem::set_Enabled(int value) { Enabled = value; }
Base::SmartPtr<Platform::CIcon> CSyncItem::get_Icon() { return Icon; }
void CSyncItem::set_Icon(Base::SmartPtr<Platform::CIcon> icon) { Icon = icon; }
Base::String CSyncItem::get_LocalDir() { return LocalDir; }
void CSyncItem::set_LocalDir(const char16_t* val) {
    LocalDir = Base::String(std::u16string_view(Checked(val, u"Argument val is NULL")));
}
Base::String CSyncItem::get_RemoteDir() { return RemoteDir; }
void CSyncItem::set_RemoteDir(const char16_t* val) {
    RemoteDir = Base::String(std::u16string_view(Checked(val, u"Argument val is NULL")));
}
Base::SmartPtr<Base::List<Base::String>> CSyncItem::get_ExcludedSubfolders() { return ExcludedSubfolders; }
void CSyncItem::set_ExcludedSubfolders(Base::SmartPtr<Base::List<Base::String>> list) { ExcludedSubfolders = list; }
int CSyncItem::get_IsUserAdded() { return IsUserAdded; }

}  // namespace OrvelleLib
