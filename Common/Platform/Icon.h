#pragma once
// Icons as this system shows them: freedesktop icon names ("folder",
// "folder-documents", "text-x-generic") that the user interface resolves
// against the desktop's icon theme (QIcon::fromTheme), or image files.
//
// - CIcon: one icon, made from a reference. A reference is an icon name or
//   the path of an image file (native, "/usr/share/pixmaps/x.png", or Windows
//   form through the drive map, "C:\usr\share\pixmaps\x.png"); text from a
//   first "," on (the icon index of a Windows reference) is ignored. An icon
//   may carry a fallback name, the more generic icon to show when the theme
//   does not have the first one.
// - CIconCache: the standard icons by number; the platform start-up fills it
//   (Platform.h) and it is only read afterwards.
// - CFileTypeIconCache: icons by file extension, looked up in the
//   shared-mime-info database (globs2, icons, generic-icons of every
//   "mime" folder of XDG_DATA_HOME and XDG_DATA_DIRS); every answer, a
//   missing one included, is kept for the cache's lifetime. The application
//   may derive from it and replace LoadTypeIcon.
//
// Whether the theme really has a name is decided when the icon is shown:
// names are never looked up here, so a machine without an icon theme still
// gets every icon object (and the platform start-up never fails for it).
#include <map>
#include <string>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Platform {

class CIcon : public virtual Base::Object {
public:
    // Null reference: ArgumentNullException "Argument FileNameAndIndex is
    // NULL". A reference that names no icon (empty, not a valid icon name,
    // an image file that does not exist or is not a regular file, a Windows
    // path outside the drive map): ArgumentException "Couldn't extract icon",
    // which is not written to the program log.
    explicit CIcon(const char16_t* fileNameAndIndex);
    // As above, with a fallback icon name (null: none; an invalid name is
    // dropped).
    CIcon(const char16_t* fileNameAndIndex, const char16_t* fallbackName);
    ~CIcon() override;

    // The icon name, or the native path of the image file.
    virtual Base::String get_IconName() const;
    // The fallback icon name, or the null String.
    virtual Base::String get_FallbackIconName() const;
    // 1 when get_IconName is an image file rather than a theme name.
    int get_IsFile() const { return m_IsFile; }

    // A new icon, or `fallback` (which may be null) when the constructor
    // throws ArgumentException (its null-argument form included).
    static Base::SmartPtr<CIcon> FromFile(const char16_t* fileNameAndIndex, Base::SmartPtr<CIcon> fallback);
    // get_IconName of the icon, the null String for a null icon.
    static Base::String GetIconName(Base::SmartPtr<CIcon> icon);
    // Whether the text is a usable icon name: 1 to 255 of the characters
    // A-Z a-z 0-9 . _ + -, not beginning with ".".
    static bool IsValidIconName(const char16_t* name);

private:
    void Build(const char16_t* fileNameAndIndex);

    Base::String m_Name;
    Base::String m_FallbackName;
    int m_IsFile = 0;
};

// Icon number -> icon.
class CIconCache : public Base::Dictionary<int, Base::SmartPtr<CIcon>> {
public:
    CIconCache() = default;
};

class CFileTypeIconCache : public virtual Base::Object {
public:
    // The mime folders of XDG_DATA_HOME (default ~/.local/share) and
    // XDG_DATA_DIRS (default /usr/local/share:/usr/share), in that order.
    CFileTypeIconCache();
    // Explicit mime folders (each holding globs2, icons, generic-icons),
    // earlier folders first.
    explicit CFileTypeIconCache(std::vector<std::string> mimeFolders);
    ~CFileTypeIconCache() override;

    // The icon for the file's extension: the text from the last "." of the
    // name (of the whole name, even in a folder part) to its end, lower case;
    // the empty extension for a name without "." Null for a null or empty
    // name. The first question for an extension calls LoadTypeIcon; its
    // answer, also a null one, is kept and given for every later question.
    Base::SmartPtr<CIcon> GetIcon(const char16_t* fileName);

    // The icon of a lower-case extension with its dot (".txt"): the MIME
    // type whose "*.<ext>" glob has the highest weight (ties: the earlier
    // folder, then the earlier line), its icon from "icons" or its name with
    // "/" made "-" ("text-plain"), and as fallback its "generic-icons" entry
    // or "<media>-x-generic". Null for a null or empty extension and for one
    // the database does not know.
    virtual Base::SmartPtr<CIcon> LoadTypeIcon(const char16_t* extension);

    // The default mime folders (see the first constructor).
    static std::vector<std::string> DefaultMimeFolders();

private:
    struct Glob {
        int weight = 0;
        std::string mimeType;
    };
    void LoadDatabase();

    Base::SmartPtr<Base::Dictionary<Base::String, Base::SmartPtr<CIcon>>> m_ExtensionIcons;
    std::vector<std::string> m_MimeFolders;
    bool m_Loaded = false;
    std::map<std::string, Glob> m_Globs;              // ".txt" -> best type
    std::map<std::string, std::string> m_Icons;       // type -> icon
    std::map<std::string, std::string> m_GenericIcons;
};

}  // namespace Platform
