#pragma once
// The "General" pages of the Properties dialog (CFilePropertiesDlg) for
// explorer items:
// - CFilePropertiesPage (template 180): one file: name, type, location,
//   size, created, modified and accessed times, the read-only, hidden,
//   archive and system boxes. OK renames the item when the name changed
//   (also in letter case only) and sets the attributes when a box changed,
//   keeping every other attribute bit.
// - CFolderPropertiesPage (template 181): one folder, the same plus
//   "Contains:", counted live while the page is open.
// - CMultiPropertiesPage (template 182): several items: their kinds, the
//   location, the total size and the count.
//
//   auto* page = new CFolderPropertiesPage(fs, u"C:\\docs", fs->GetFileInfo(u"C:\\docs\\photos"));
//   page->Changed = &changed;      // 1 after a rename or an attribute change
//   dialog.AddPage(page);
//
// Counting: the folder and multi pages replace the sync engine's
// file-operation task with a fresh one, queue one OrvelleLib::CGetSizeOperation
// on it and start it with the page's progress fan-out. The task's thread never
// touches the page: the operation's "%d|%d|%s|%s" texts (files, folders, size
// text, byte count text; at most one per 250 ms and one at the end) reach the
// page as posted 1225 records on its message window and are written as
// "%s (%s bytes)" into Size and "%s Files, %s Folders" into Contains (the
// heading on the multi page); the folder page's Contains leaves out the
// folder itself, which the operation counts as one of its folders. OK and Cancel cancel the task and wait for its
// thread before the dialog closes; so does the page's destruction when
// neither ran. Counting errors are not reported; the texts keep their last
// values.
//
// The other computer's locked console session refuses OK (string 216).
// User-interface thread only.
#include <QPointer>

#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "Platform/Icon.h"
#include "Platform/Progress.h"
#include "Platform/ProgressHandler.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/SmartTabCtrl.h"

class QLabel;

namespace HVShare {

constexpr Win32::UINT IDD_FILE_PROPERTIES_PAGE = 180;
constexpr Win32::UINT IDD_FOLDER_PROPERTIES_PAGE = 181;
constexpr Win32::UINT IDD_MULTI_PROPERTIES_PAGE = 182;

constexpr int IDC_PROP_READONLY = 1059;
constexpr int IDC_PROP_HIDDEN = 1060;
constexpr int IDC_PROP_ARCHIVE = 1061;
constexpr int IDC_PROP_SYSTEM = 1062;
constexpr int IDC_PROP_NAME = 1063;
constexpr int IDC_PROP_TYPE = 1064;
constexpr int IDC_PROP_LOCATION = 1066;
constexpr int IDC_PROP_SIZE = 1067;
constexpr int IDC_PROP_CREATED = 1068;
constexpr int IDC_PROP_MODIFIED = 1069;
constexpr int IDC_PROP_ACCESSED = 1070;
constexpr int IDC_PROP_ICON = 1071;
constexpr int IDC_PROP_CONTAINS = 1072;

constexpr Win32::UINT IDS_FILE_NAME_BAD = 165;
constexpr Win32::UINT IDS_FILE_NAME_BLANK = 167;
constexpr Win32::UINT IDS_ATTRIBUTES_ERROR = 168;
constexpr Win32::UINT IDS_SIZE_BYTES = 228;
constexpr Win32::UINT IDS_FILES_FOLDERS = 229;

// The attribute bits the page's boxes show.
constexpr Win32::DWORD kPageAttributeMask = 0x27;

// One count on the sync engine's file-operation task, reported to a message
// window through a progress fan-out.
class CSizeCount {
public:
    using Task = OrvelleLib::CSyncEngine::CFileOperationTask;

    // `window`: the page's message window (outlives this object).
    explicit CSizeCount(UILib::CMessageWindow* window);
    ~CSizeCount();

    // Replaces the engine's task with a fresh one, queues the size operation
    // of the folders and files and starts the task. False without an engine
    // or when the task does not start.
    bool Start(OrvelleLib::IFileSystem* fileSystem, Base::SmartPtr<Base::List<Base::String>> folders,
               Base::SmartPtr<Base::List<Base::String>> files);
    // Cancels the task and waits for its thread (with the wait cursor).
    void CancelAndWait();
    // True once the current count was cancelled.
    bool IsCanceled();

    Base::SmartPtr<Platform::CProgressHandler> ProgressFanOut;
    Base::SmartPtr<Task> FileOperationTask;

private:
    UILib::CMessageWindow* m_Window;
};

// Writes a count text ("%d|%d|%s|%s") into the size and contains labels,
// the folder count less `ownFolders` (never below 0); other texts change
// nothing.
void ShowSizeCount(const char16_t* text, QLabel* size, QLabel* contains, int ownFolders = 0);

class CFilePropertiesPage : public UILib::CPage {
public:
    // Template 180, title "General". Argument errors in this order:
    // "Argument pFileSystem is NULL", "Argument parentDirectory is NULL or
    // empty", "Argument fileInfo is NULL" (ArgumentNullException).
    CFilePropertiesPage(OrvelleLib::IFileSystem* pFileSystem, Base::String parentDirectory,
                        Base::SmartPtr<OrvelleLib::CFileInfo> fileInfo);
    CFilePropertiesPage(OrvelleLib::IFileSystem* pFileSystem, Base::String parentDirectory,
                        Base::SmartPtr<OrvelleLib::CFileInfo> fileInfo, Win32::UINT templateId, const char16_t* title);
    ~CFilePropertiesPage() override;

    Win32::BOOL OnInitDialog() override;
    // Takes and checks the name and the boxes; refused when the other
    // computer is locked (216); renames (166 on failure) and sets the
    // attributes (168 on failure); FALSE keeps the dialog open.
    Win32::BOOL OnPageOK() override;

    // The texts into the controls.
    void ShowData();
    // The name and boxes from the controls. An empty name (BlankNameMessageId)
    // or one holding a character the file system refuses (BadNameMessageId)
    // shows its message, puts the focus on the name and answers FALSE.
    Win32::BOOL TakeData();

    // "%c" of the local time of a file time; a year before 1900 shows time
    // value 0; empty when the time cannot be converted or formatted.
    static Base::String FormatFileTime(const Win32::FILETIME& time);

    OrvelleLib::IFileSystem* FileSystem;
    Base::String ParentDirectory;
    Base::SmartPtr<OrvelleLib::CFileInfo> FileInfo;
    Base::SmartPtr<Platform::CIcon> Icon;
    Win32::UINT BlankNameMessageId = IDS_FILE_NAME_BLANK;
    Win32::UINT BadNameMessageId = IDS_FILE_NAME_BAD;
    // Set to 1 after a successful rename or attribute change (optional).
    int* Changed = nullptr;

    Base::String Name, Type, Location, Size, Created, Modified, Accessed;
    Win32::BOOL ReadOnly = 0, Hidden = 0, Archive = 0, System = 0;

protected:
    void SetChanged() {
        if (Changed) *Changed = 1;
    }
};

class CFolderPropertiesPage : public CFilePropertiesPage {
public:
    class CSizingProgress;

    // Template 181, title "General"; the file page's argument checks.
    CFolderPropertiesPage(OrvelleLib::IFileSystem* pFileSystem, Base::String parentDirectory,
                          Base::SmartPtr<OrvelleLib::CFileInfo> fileInfo);
    ~CFolderPropertiesPage() override;

    // The file page's opening, type "Folder", the folder icon, then the count.
    Win32::BOOL OnInitDialog() override;
    // Stops the count, then the file page's OK; when that refuses, the count
    // starts again.
    Win32::BOOL OnPageOK() override;
    // Stops the count; TRUE.
    Win32::BOOL OnPageCancel() override;

    // 1225: replays the record on the sizing sink; 0.
    Win32::LRESULT OnProgressInfo(Os::Message& message);
    void StartCounting();

    Base::String Contains;
    UILib::CMessageWindow MessageWindow;
    Base::SmartPtr<CSizingProgress> Sizing;
    CSizeCount Count;
};

// Runs the Properties dialog with one folder page for the folder at `path`,
// `path` as the item name. False, without a dialog, when the folder has no
// record or no parent path. True when the dialog ended with IDOK and the page
// changed something; `name` is then the folder's name now.
bool RunFolderProperties(QWidget* parent, OrvelleLib::IFileSystem* fileSystem, const Base::String& path,
                         Base::String* name);

class CMultiPropertiesPage : public UILib::CPage {
public:
    class CSizingProgress;

    // Template 182, title "General"; `parent` is not used. Argument errors in
    // this order: "Argument pFileSystem is NULL", "Argument Directories is
    // NULL", "Argument Files is NULL".
    CMultiPropertiesPage(OrvelleLib::IFileSystem* pFileSystem, Base::SmartPtr<Base::List<Base::String>> Directories,
                         Base::SmartPtr<Base::List<Base::String>> Files, QWidget* parent = nullptr);
    ~CMultiPropertiesPage() override;

    // Kinds, location, icon, then the count.
    Win32::BOOL OnInitDialog() override;
    // Both stop the count; TRUE.
    Win32::BOOL OnPageOK() override;
    Win32::BOOL OnPageCancel() override;
    Win32::LRESULT OnProgressInfo(Os::Message& message);

    // "Folder"/"Folders", ", ", "File"/"Files", or "Multiple Items".
    static Base::String KindsText(int folders, int files);

    OrvelleLib::IFileSystem* FileSystem;
    Base::SmartPtr<Base::List<Base::String>> Directories;
    Base::SmartPtr<Base::List<Base::String>> Files;
    Base::SmartPtr<Platform::CIcon> Icon;
    Base::String Heading, Type, Location, Size;
    UILib::CMessageWindow MessageWindow;
    Base::SmartPtr<CSizingProgress> Sizing;
    CSizeCount Count;
};

}  // namespace HVShare
