/*
 * Turns one table of folder tokens into two groups of migration tasks, the user's own folders and
 * the public ones. DetectTasks asks for each group, GroupTasks walks the table, and GetFolderTask
 * expands a token on both computers and drops the folder unless IsOfferableFolder accepts both
 * paths. Documents also gets a list of subfolders to leave out, so that a folder with its own task
 * is not copied twice.
 */
#include "OrvelleLib/Migration/UserProfileAgent.h"

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/Migration/MigrationStrings.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OsLayer/Win32Values.h"
#include "Platform/FileSystem.h"

namespace OrvelleLib {

namespace {

using TaskList = Base::List<Base::SmartPtr<CMigrationTask>>;

bool NullOrEmpty(const Base::String& s) { return s.IsNull() || s.get_Length() == 0; }

// One kind of folder in its two forms, the user's and the public one, each with the string id of
// its name and its token. Both forms share the icon.
struct FolderRow {
    int profileString;
    const char16_t* profileToken;
    int publicString;
    const char16_t* publicToken;
    int icon;
};

// Row order is the order of the tasks within a group. GroupTasks recognises the Documents row by
// its profileString, 30007.
const FolderRow kFolders[] = {
    {30007, u"%CSIDL_MYDOCUMENTS%", 30025, u"%CSIDL_COMMON_DOCUMENTS%", 22},
    {30008, u"%CSIDL_MYPICTURES%", 30026, u"%CSIDL_COMMON_PICTURES%", 23},
    {30011, u"%CSIDL_MYMUSIC%", 30027, u"%CSIDL_COMMON_MUSIC%", 24},
    {30009, u"%CSIDL_MYVIDEO%", 30028, u"%CSIDL_COMMON_VIDEO%", 25},
    {30024, u"%CSIDL_DOWNLOADS%", 30030, u"%CSIDL_COMMON_DOWNLOADS%", 30},
    {30016, u"%CSIDL_DESKTOP%", 30031, u"%CSIDL_COMMON_DESKTOPDIRECTORY%", 28},
    {30010, u"%CSIDL_FAVORITES%", 30029, u"%CSIDL_COMMON_FAVORITES%", 26},
};

// A folder variable of the computer, or the null String when it is not
// defined there.
Base::String FolderVariable(IFileSystem* fs, const char16_t* token) {
    Base::String value = fs->ExpandEnvironmentVariables(token);
    // A leading percent sign means the token came back unexpanded, so the computer does not define
    // it. The trailing backslash is cut before the drive-path check and again before the path is
    // made canonical.
    if (NullOrEmpty(value) || value.get_Chars(0) == u'%' ||
        !Platform::CFileSystem::IsDrivePath(value.TrimEnd(u"\\").c_str()))
        return Base::String(nullptr);
    return FolderText::Canonical(value.TrimEnd(u"\\"));
}

bool AtOrBelow(const Base::String& path, const Base::String& folder) {
    // An undefined variable arrives as the null String and must match nothing.
    if (folder.IsNull() || folder.get_Length() < 3) return false;
    if (FolderText::EqualsNoCase(path, folder)) return true;
    // The added backslash keeps the match to whole names: "C:\Windows2" is not below "C:\Windows".
    return FolderText::StartsWithNoCase(path, Base::String::Concat(2, folder, u"\\"));
}

}  // namespace

CUserProfileAgent::CUserProfileAgent() { EnsureMigrationStrings(); }

CUserProfileAgent::~CUserProfileAgent() = default;

Base::SmartPtr<Base::List<Base::String>> CUserProfileAgent::DocumentsExclusions() {
    Base::SmartPtr<Base::List<Base::String>> names = new Base::List<Base::String>();
    for (const char16_t* n : {u"My Pictures", u"My Music", u"My Videos", u"My Virtual Machines"}) names->Add(n);
    return names;
}

bool CUserProfileAgent::IsOfferableFolder(IFileSystem* fs, const Base::String& given, bool mustExist) {
    // Checked as the folder it names: "C:\home\..\etc" is "C:\etc".
    const Base::String path = FolderText::Canonical(given);
    // A drive root such as "C:\" has 3 characters and is refused; a whole drive is never offered
    // as a profile folder.
    if (!fs || NullOrEmpty(path) || path.get_Length() <= 3 || !Platform::CFileSystem::IsDrivePath(path.c_str()))
        return false;
    if (mustExist && !fs->FolderExists(path)) return false;
    // The computer's own profile folder and what lies in it are always
    // offered, also where the home lies under a system folder
    // (/var/home/alice on image-based systems).
    const Base::String profile = FolderVariable(fs, u"%USERPROFILE%");
    if (!profile.IsNull() && profile.get_Length() > 3 && AtOrBelow(path, profile)) return true;
    // The top-level folder of the path ("C:\etc" of "C:\etc\docs").
    int end = path.IndexOf(u'\\', 3);
    // The search starts at 3, past "C:\". In "C:\etc\docs" it finds the backslash at 6, and the
    // first 6 characters are "C:\etc". Without a further backslash the path is its own top-level
    // folder.
    Base::String top = end < 0 ? path : path.Substring(0, end);
    Win32::DWORD attributes = fs->GetFileAttributes_(top);
    // INVALID_FILE_ATTRIBUTES has every bit set, the system bit included, so it is ruled out
    // first. Otherwise a destination folder whose top-level folder does not exist yet would count
    // as a system folder.
    if (attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_SYSTEM)) return false;
    if (AtOrBelow(path, FolderVariable(fs, u"%windir%"))) return false;
    if (AtOrBelow(path, FolderVariable(fs, u"%PROGRAMFILES%"))) return false;
    Base::String profiles = FolderVariable(fs, u"%PROFILESFOLDER%");
    // Only the profiles folder itself is refused here; a folder below it passes.
    if (!profiles.IsNull() && FolderText::EqualsNoCase(path.TrimEnd(u"\\"), profiles)) return false;
    return true;
}

Base::SmartPtr<TaskList> CUserProfileAgent::DetectTasks() {
    if (!m_Initialized) return nullptr;
    Base::SmartPtr<TaskList> result = new TaskList();
    Base::SmartPtr<TaskList> profile = GetUserProfileTasks();
    if (profile)
        for (int i = 0; i < profile->get_Count(); ++i) result->Add(profile->get_Item(i));
    // Never null, unlike the profile list, so it is walked without a check.
    Base::SmartPtr<TaskList> shared = GetPublicDataTasks();
    for (int i = 0; i < shared->get_Count(); ++i) result->Add(shared->get_Item(i));
    return result;
}

Base::SmartPtr<CMigrationTask> CUserProfileAgent::GetUserProfileTask() {
    Base::String user = m_SourceSystem->get_FileSystem()->ExpandEnvironmentVariables(u"%USERNAME%");
    // An unexpanded "%USERNAME%" must not become the name of a group.
    if (NullOrEmpty(user) || user.get_Chars(0) == u'%') return nullptr;
    Base::SmartPtr<CMigrationTask> group =
        new CMigrationTask(Base::String::Concat(2, u"UserProfile ", user), Base::String(nullptr), user, 0);
    group->set_Icon(CMigrationTask::SystemIcon(35));
    return group;
}

Base::SmartPtr<TaskList> CUserProfileAgent::GroupTasks(Base::SmartPtr<CMigrationTask> group, bool publicFolders) {
    Base::SmartPtr<TaskList> result = new TaskList();
    result->Add(group);
    const Base::String parentID = group->get_ID();
    for (const FolderRow& row : kFolders) {
        const char16_t* token = publicFolders ? row.publicToken : row.profileToken;
        // The same token goes in for source and destination; each computer expands it for itself,
        // which is how alice's Documents end up in bob's.
        Base::SmartPtr<CFolderMigrationTask> task =
            GetFolderTask(parentID, publicFolders ? row.publicString : row.profileString, token, token);
        if (!task) continue;
        if (row.profileString == 30007) {
            Base::SmartPtr<Base::List<Base::String>> exclusions = DocumentsExclusions();
            // The computer's other profile folders that lie in Documents, at
            // any depth (Pictures at Documents\Pictures or at
            // Documents\Media\Pictures, excluded by its path below Documents),
            // are tasks of their own: copied once, counted once.
            IFileSystem* sourceFs = m_SourceSystem->get_FileSystem().Get();
            // Made canonical because FolderVariable returns canonical paths, and the two are
            // compared as text below.
            const Base::String documents = FolderText::Canonical(task->FolderPairs->get_Item(0)->SourceFolder->Folder);
            for (const FolderRow& other : kFolders) {
                if (other.profileString == 30007) continue;
                const Base::String folder =
                    FolderVariable(sourceFs, publicFolders ? other.publicToken : other.profileToken);
                if (folder.IsNull()) continue;
                // A folder that is Documents itself is skipped: it has no path below Documents to
                // exclude, and the Substring would start past its end.
                if (FolderText::EqualsNoCase(folder, documents) || !AtOrBelow(folder, documents)) continue;
                // With "C:\home\alice\Documents" (23 characters),
                // "C:\home\alice\Documents\Media\Pictures" is cut from 24 and gives
                // "Media\Pictures".
                exclusions->Add(folder.Substring(documents.get_Length() + 1));
            }
            Base::SmartPtr<CMigrationFolderPair> pair = task->FolderPairs->get_Item(0);
            // The entries are relative to Documents, so the same list fits both sides although the
            // two paths differ.
            pair->SourceFolder->set_ExcludedSubfolders(exclusions);
            pair->DestFolder->set_ExcludedSubfolders(exclusions);
        }
        task->set_Icon(CMigrationTask::SystemIcon(row.icon));
        result->Add(task.Get());
    }
    // A count of 1 is the group node alone; a group without folders is not shown.
    if (result->get_Count() == 1) result->Clear();
    return result;
}

Base::SmartPtr<TaskList> CUserProfileAgent::GetUserProfileTasks() {
    Base::SmartPtr<CMigrationTask> group = GetUserProfileTask();
    if (!group) return nullptr;
    Base::SmartPtr<TaskList> result = GroupTasks(group, false);
    return result->get_Count() == 0 ? nullptr : result;
}

Base::SmartPtr<TaskList> CUserProfileAgent::GetPublicDataTasks() {
    Base::String name = MigrationString(30023);
    Base::SmartPtr<CMigrationTask> group =
        new CMigrationTask(Base::String::Concat(2, u"PublicData ", name), Base::String(nullptr), name, 0);
    return GroupTasks(group, true);
}

Base::SmartPtr<CFolderMigrationTask> CUserProfileAgent::GetFolderTask(Base::String parentID, int nameId,
                                                                      Base::String sourceDir, Base::String destDir) {
    if (NullOrEmpty(parentID)) HV_THROW(new Base::ArgumentNullException(u"Argument parentID is NULL or empty"));
    if (NullOrEmpty(sourceDir)) HV_THROW(new Base::ArgumentNullException(u"Argument sourceDir is NULL or empty"));
    if (NullOrEmpty(destDir)) HV_THROW(new Base::ArgumentNullException(u"Argument destDir is NULL or empty"));
    Base::String name = MigrationString(static_cast<unsigned>(nameId));
    if (NullOrEmpty(name)) return nullptr;
    IFileSystem* sourceFs = m_SourceSystem->get_FileSystem().Get();
    IFileSystem* destFs = m_DestSystem->get_FileSystem().Get();
    Base::String sourcePath = sourceFs->ExpandEnvironmentVariables(sourceDir);
    Base::String destPath = destFs->ExpandEnvironmentVariables(destDir);
    // Only the source has to exist. A missing destination folder is accepted, because the run
    // creates it.
    if (!IsOfferableFolder(sourceFs, sourcePath, true) || !IsOfferableFolder(destFs, destPath, false)) return nullptr;
    // The id uses sourceDir as given, before expansion, so a token gives the same id whatever the
    // user is called.
    Base::SmartPtr<CFolderMigrationTask> task =
        new CFolderMigrationTask(Base::String::Concat(2, u"UserProfile DataFolder ", sourceDir), parentID, name, 0);
    task->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(sourcePath), new CMigrationFolder(destPath)));
    task->HasProperties = 1;
    task->CanChangeDestination = 0;
    return task;
}

}  // namespace OrvelleLib
