#pragma once
// CMimeDatabase: a small reader of the freedesktop.org shared MIME database
// (shared-mime-info): which type a file extension has (globs2), the type's
// human-readable name (the <comment> of <media>/<subtype>.xml) and its icon
// names (icons, generic-icons). Each "mime" folder is read as
// update-mime-database leaves it; earlier folders win over later ones.
//
// Only what the file-type caches need is read: simple "*.<ext>" globs (no
// other wildcards), matched without case unless the glob carries the "cs"
// flag. Files larger than a few MiB and type names that are not of the form
// media/subtype (letters, digits, . + - _) are ignored, so a broken or
// hostile database gives empty answers, never a crash or a path outside the
// folder.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Object.h"

namespace OrvelleLib {

class CMimeDatabase : public virtual Base::Object {
public:
    // The default mime folders and the language of LC_ALL, LC_MESSAGES or LANG.
    CMimeDatabase();
    // Explicit mime folders (earlier first) and language ("de_DE", "de" or
    // empty for the untranslated names).
    CMimeDatabase(std::vector<std::string> mimeFolders, std::string language);
    ~CMimeDatabase() override;

    // $XDG_DATA_HOME/mime (default ~/.local/share/mime), then the mime folder
    // of each entry of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
    static std::vector<std::string> DefaultMimeFolders();
    // The language part of a locale text: "de_DE.UTF-8@euro" gives "de_DE";
    // "C", "POSIX" and empty give "".
    static std::string LanguageOfLocale(std::string_view locale);

    // The type of a lower-case extension with its dot (".txt" -> "text/plain"):
    // the "*.<ext>" glob of the highest weight (ties: the earlier folder, then
    // the earlier line). Empty when none matches.
    std::string TypeOfExtension(std::string_view extension);
    // The type's name in the language (language_TERRITORY, then language),
    // else untranslated; empty when the type has none.
    std::string CommentOf(const std::string& mimeType);
    // The type's icon: its "icons" entry, else the type with "/" made "-".
    std::string IconOf(const std::string& mimeType);
    // The type's generic icon: its "generic-icons" entry, else
    // "<media>-x-generic".
    std::string GenericIconOf(const std::string& mimeType);

    // Whether the text has the form media/subtype described above.
    static bool IsValidTypeName(std::string_view mimeType);

private:
    struct Glob {
        int weight = 0;
        size_t order = 0;  // folder and line order: smaller wins ties
        std::string mimeType;
    };
    void LoadLocked();
    std::string ReadCommentLocked(const std::string& mimeType);

    std::mutex m_Mutex;
    std::vector<std::string> m_Folders;
    std::string m_Language;
    bool m_Loaded = false;
    std::map<std::string, Glob> m_Globs;  // ".txt" -> best type
    std::map<std::string, std::string> m_Icons;
    std::map<std::string, std::string> m_GenericIcons;
    std::map<std::string, std::string> m_Comments;
};

}  // namespace OrvelleLib
