#include "HVSync/Explorer/FilePropertiesPage.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/FileViews/FileTypeText.h"
#include "HVSync/Shell/TaskWait.h"
#include "HVSyncLib/CoreUiState.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OsLayer/Files/FileTime.h"
#include "Platform/Platform.h"
#include "Platform/Util.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFileInfo;
using OrvelleLib::IFileSystem;
using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;
using StringList = Base::List<String>;

namespace {

constexpr DWORD kEtchedHorizontal = 0x10;  // SS_ETCHEDHORZ
constexpr DWORD kEditAutoHScroll = 0x0080;  // ES_AUTOHSCROLL
constexpr int kMaxNameLength = 255;
constexpr int kFolderIcon = 1;
constexpr int kMultipleItemsIcon = 36;

const Base::StringTableEntry kStrings[] = {
    {IDS_FILE_NAME_BLANK, u"The filename cannot be blank"},
    {IDS_ATTRIBUTES_ERROR, u"There was an error setting attributes for the item:\n\n%s"},
    {IDS_SIZE_BYTES, u"%s (%s bytes)"},
    {IDS_FILES_FOLDERS, u"%s Files, %s Folders"},
};

// The rows of a page: a label at x 7 and its value at x 60.
void Row(CDialogTemplate& t, const char16_t* label, int id, int y) {
    t.Add(-1, ControlKind::Static, label, {7, y, 50, 8});
    t.Add(id, ControlKind::Static, u"", {60, y, 161, 8}, SS_NOPREFIX);
}

void Separator(CDialogTemplate& t, int y) { t.Add(-1, ControlKind::Static, u"", {7, y, 221, 1}, kEtchedHorizontal); }

CDialogTemplate ItemPage(bool folder) {
    CDialogTemplate t(u"", 235, 232, WS_CHILD);
    t.SetFont(u"MS Shell Dlg", 8);
    t.Add(IDC_PROP_ICON, ControlKind::Static, u"", {14, 14, 20, 20}, SS_ICON);
    t.Add(IDC_PROP_NAME, ControlKind::Edit, u"", {60, 17, 161, 14}, WS_TABSTOP | WS_BORDER | kEditAutoHScroll);
    Separator(t, 38);
    Row(t, u"Type:", IDC_PROP_TYPE, 46);
    Row(t, u"Location:", IDC_PROP_LOCATION, 60);
    Separator(t, 74);
    Row(t, u"Size:", IDC_PROP_SIZE, 82);
    int y = 96;
    if (folder) {
        Row(t, u"Contains:", IDC_PROP_CONTAINS, 96);
        y = 110;
    }
    Separator(t, y);
    Row(t, u"Created:", IDC_PROP_CREATED, y + 8);
    Row(t, u"Modified:", IDC_PROP_MODIFIED, y + 22);
    Row(t, u"Accessed:", IDC_PROP_ACCESSED, y + 36);
    Separator(t, y + 50);
    t.Add(-1, ControlKind::Static, u"Attributes:", {7, y + 58, 50, 8});
    // Two boxes a row: the four names do not fit one row in every font.
    t.Add(IDC_PROP_READONLY, ControlKind::Button, u"Read-only", {60, y + 57, 60, 10}, WS_TABSTOP | BS_AUTOCHECKBOX);
    t.Add(IDC_PROP_HIDDEN, ControlKind::Button, u"Hidden", {126, y + 57, 60, 10}, WS_TABSTOP | BS_AUTOCHECKBOX);
    t.Add(IDC_PROP_ARCHIVE, ControlKind::Button, u"Archive", {60, y + 71, 60, 10}, WS_TABSTOP | BS_AUTOCHECKBOX);
    t.Add(IDC_PROP_SYSTEM, ControlKind::Button, u"System", {126, y + 71, 60, 10}, WS_TABSTOP | BS_AUTOCHECKBOX);
    return t;
}

CDialogTemplate MultiPage() {
    CDialogTemplate t(u"", 235, 232, WS_CHILD);
    t.SetFont(u"MS Shell Dlg", 8);
    t.Add(IDC_PROP_ICON, ControlKind::Static, u"", {14, 14, 20, 20}, SS_ICON);
    t.Add(IDC_PROP_CONTAINS, ControlKind::Static, u"", {60, 19, 161, 8}, SS_NOPREFIX);
    Separator(t, 38);
    Row(t, u"Type:", IDC_PROP_TYPE, 46);
    Row(t, u"Location:", IDC_PROP_LOCATION, 60);
    Row(t, u"Size:", IDC_PROP_SIZE, 82);
    return t;
}

void RegisterPropertiesPages() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterExplorerStrings();
        Base::RegisterStrings(kStrings, std::size(kStrings));
        CDialogTemplate::Register(IDD_FILE_PROPERTIES_PAGE, ItemPage(false));
        CDialogTemplate::Register(IDD_FOLDER_PROPERTIES_PAGE, ItemPage(true));
        CDialogTemplate::Register(IDD_MULTI_PROPERTIES_PAGE, MultiPage());
    });
}

UINT FileTemplate() {
    RegisterPropertiesPages();
    return IDD_FILE_PROPERTIES_PAGE;
}

bool Empty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

QLabel* Label(const QWidget* page, int id) {
    auto* dialog = static_cast<const UILib::CDialog*>(page);
    return qobject_cast<QLabel*>(dialog->GetDlgItem(id));
}

void SetLabel(const QWidget* page, int id, const String& text) {
    if (QLabel* label = Label(page, id)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text.IsNull() ? QString() : UILib::ToQString(text));
    }
}

// The etched lines of the template, and the page's icon.
void FinishLook(QWidget* page, const Platform::CIcon* icon) {
    for (QLabel* label : page->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if ((UILib::ControlStyle(label) & SS_TYPEMASK) == kEtchedHorizontal)
            label->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    }
    QLabel* picture = Label(page, IDC_PROP_ICON);
    if (!picture || !icon) return;
    const QPixmap pixmap = UILib::IconPixmap(UILib::IconOf(icon), QSize(32, 32), page->devicePixelRatioF());
    if (!pixmap.isNull()) picture->setPixmap(pixmap);
}

SmartPtr<Platform::CIcon> PlatformIconOf(int number) {
    SmartPtr<Platform::CIcon> icon;
    if (SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance()) {
        if (SmartPtr<Platform::CIconCache> icons = platform->get_IconCache()) icons->TryGetValue(number, icon);
    }
    return icon;
}

String ErrorText(UINT id, DWORD error) {
    return String::Format(Platform::CUtil::LoadStr(id).c_str(), Platform::CUtil::GetErrorMessage(error));
}

bool RemoteSessionLocked() {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    return core && core->IsRemoteSessionLocked();
}

// The sink of a page's count: writes the texts unless the count was cancelled.
class CSizeSink : public Platform::IProgress {
public:
    // `ownFolders`: folders of the count that are the item itself, not
    // counted in what it contains.
    CSizeSink(UILib::CPage* page, CSizeCount* count, int ownFolders)
        : m_Page(page), m_Count(count), m_OwnFolders(ownFolders) {}
    void SetRange(unsigned int) override {}
    void SetPosition(unsigned int) override {}
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
    void SetText(const char16_t* text) override {
        if (m_Count->IsCanceled()) return;
        ShowSizeCount(text, Label(m_Page, IDC_PROP_SIZE), Label(m_Page, IDC_PROP_CONTAINS), m_OwnFolders);
    }

private:
    UILib::CPage* m_Page;
    CSizeCount* m_Count;
    int m_OwnFolders;
};

}  // namespace

// ---- The count ----------------------------------------------------------------------

CSizeCount::CSizeCount(UILib::CMessageWindow* window) : ProgressFanOut(new Platform::CProgressHandler()), m_Window(window) {}

CSizeCount::~CSizeCount() {
    if (FileOperationTask) FileOperationTask->CancelAndWait();
}

bool CSizeCount::Start(IFileSystem* fileSystem, SmartPtr<StringList> folders, SmartPtr<StringList> files) {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    SmartPtr<OrvelleLib::CSyncEngine> engine = core ? core->GetSyncEngine() : nullptr;
    if (!engine || !fileSystem) return false;
    engine->ResetFileOperationTask();
    {
        Base::ScopeLock lock(engine->get_Lock());
        FileOperationTask = engine->FileOperationTask;
    }
    if (!FileOperationTask || !FileOperationTask->Operations) return false;
    FileOperationTask->Operations->Add(
        SmartPtr<OrvelleLib::CFileOperation>(new OrvelleLib::CGetSizeOperation(fileSystem, folders, files)));
    return FileOperationTask->Start(ProgressFanOut.Get()) != 0;
}

void CSizeCount::CancelAndWait() {
    if (!FileOperationTask) return;
    CancelAndWaitWithCursor(FileOperationTask.Get(), m_Window ? m_Window->GetWindowId() : 0);
}

bool CSizeCount::IsCanceled() { return FileOperationTask && FileOperationTask->IsCanceled(); }

void ShowSizeCount(const char16_t* text, QLabel* size, QLabel* contains, int ownFolders) {
    if (!text) return;
    QStringList parts = UILib::ToQString(text).split(QLatin1Char('|'));
    if (parts.size() != 4) return;
    bool number = false;
    const int folders = parts[1].toInt(&number);
    if (number && ownFolders > 0) parts[1] = QString::number(std::max(0, folders - ownFolders));
    auto format = [&](UINT id, int first) {
        return UILib::ToQString(String::Format(Platform::CUtil::LoadStr(id).c_str(), UILib::FromQString(parts[first]),
                                               UILib::FromQString(parts[first + 1])));
    };
    if (size) size->setText(format(IDS_SIZE_BYTES, 2));
    if (contains) contains->setText(format(IDS_FILES_FOLDERS, 0));
}

// ---- One file -----------------------------------------------------------------------

CFilePropertiesPage::CFilePropertiesPage(IFileSystem* pFileSystem, String parentDirectory, SmartPtr<CFileInfo> fileInfo)
    : CFilePropertiesPage(pFileSystem, parentDirectory, fileInfo, FileTemplate(), u"General") {}

CFilePropertiesPage::CFilePropertiesPage(IFileSystem* pFileSystem, String parentDirectory, SmartPtr<CFileInfo> fileInfo,
                                         UINT templateId, const char16_t* title)
    : CPage((RegisterPropertiesPages(), templateId), title),
      FileSystem(pFileSystem),
      ParentDirectory(parentDirectory),
      FileInfo(fileInfo) {
    if (!pFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFileSystem is NULL"));
    if (Empty(parentDirectory)) HV_THROW(new Base::ArgumentNullException(u"Argument parentDirectory is NULL or empty"));
    if (!fileInfo) HV_THROW(new Base::ArgumentNullException(u"Argument fileInfo is NULL"));
    setProperty("hvClass", QStringLiteral("CFilePropertiesPage"));
}

CFilePropertiesPage::~CFilePropertiesPage() = default;

String CFilePropertiesPage::FormatFileTime(const FILETIME& time) {
    const uint64_t ticks = Os::Fs::FileTimeToU64(time);
    if (ticks > 0x7FFFFFFFFFFFFFFFULL) return String(u"");  // not a time the system converts
    time_t t = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - Os::Fs::kUnixEpochAsFileTimeSeconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) return String(u"");
    if (local.tm_year + 1900 < 1900) {
        t = 0;
        if (!localtime_r(&t, &local)) return String(u"");
    }
    return UILib::FromQString(UILib::FormatLocalDateTime(static_cast<int64_t>(t)));
}

BOOL CFilePropertiesPage::OnInitDialog() {
    CPage::OnInitDialog();
    Name = FileInfo->Name;
    Location = ParentDirectory;
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    SmartPtr<OrvelleLib::CFileTypeNameCache> names = core ? core->GetFileTypeNameCache() : nullptr;
    Type = FileTypeText(names.Get(), Name.c_str());
    SmartPtr<Platform::CFileTypeIconCache> icons = core ? core->GetFileTypeIconCache() : nullptr;
    Icon = icons ? icons->GetIcon(Name.c_str()) : nullptr;
    Size = Platform::CUtil::FormatByteSize(FileInfo->Size);
    Created = FormatFileTime(FileInfo->CreationTime);
    Modified = FormatFileTime(FileInfo->LastWriteTime);
    Accessed = FormatFileTime(FileInfo->LastAccessTime);
    const uint32_t attributes = FileInfo->Attributes;
    ReadOnly = (attributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
    Hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0;
    System = (attributes & FILE_ATTRIBUTE_SYSTEM) ? 1 : 0;
    Archive = (attributes & FILE_ATTRIBUTE_ARCHIVE) ? 1 : 0;
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PROP_NAME))) edit->setMaxLength(kMaxNameLength);
    ShowData();
    return 1;
}

void CFilePropertiesPage::ShowData() {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PROP_NAME))) edit->setText(UILib::ToQString(Name));
    SetLabel(this, IDC_PROP_TYPE, Type);
    SetLabel(this, IDC_PROP_LOCATION, Location);
    SetLabel(this, IDC_PROP_SIZE, Size);
    SetLabel(this, IDC_PROP_CREATED, Created);
    SetLabel(this, IDC_PROP_MODIFIED, Modified);
    SetLabel(this, IDC_PROP_ACCESSED, Accessed);
    const std::pair<int, BOOL> boxes[] = {
        {IDC_PROP_READONLY, ReadOnly}, {IDC_PROP_HIDDEN, Hidden}, {IDC_PROP_ARCHIVE, Archive}, {IDC_PROP_SYSTEM, System}};
    for (const auto& [id, value] : boxes)
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(id))) box->setChecked(value != 0);
    FinishLook(this, Icon.Get());
}

BOOL CFilePropertiesPage::TakeData() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PROP_NAME));
    if (edit) Name = UILib::FromQString(edit->text().left(kMaxNameLength));
    std::pair<int, BOOL*> boxes[] = {
        {IDC_PROP_READONLY, &ReadOnly}, {IDC_PROP_HIDDEN, &Hidden}, {IDC_PROP_ARCHIVE, &Archive}, {IDC_PROP_SYSTEM, &System}};
    for (auto& [id, value] : boxes)
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(id))) *value = box->isChecked() ? 1 : 0;
    UINT refusal = 0;
    const String invalid = FileSystem->GetInvalidFileNameChars();
    if (Empty(Name)) refusal = BlankNameMessageId;
    else if (!Empty(invalid) && Name.IndexOfAny(invalid.c_str()) >= 0) refusal = BadNameMessageId;
    if (refusal == 0) return 1;
    UILib::AfxMessageBox(refusal, MB_OK);
    if (edit) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
    return 0;
}

BOOL CFilePropertiesPage::OnPageOK() {
    if (!TakeData()) return 0;
    if (RemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_EXPLORER_LOCKED, MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (Name.View() != FileInfo->Name.View()) {
        const String oldPath = FileSystem->CombinePath(ParentDirectory.c_str(), FileInfo->Name.c_str());
        const String newPath = FileSystem->CombinePath(ParentDirectory.c_str(), Name.c_str());
        if (!FileSystem->RenameFile(oldPath.c_str(), newPath.c_str())) {
            UILib::AfxMessageBox(ErrorText(IDS_RENAME_ERROR, FileSystem->GetLastError()).c_str(), MB_OK);
            return 0;
        }
        // The record follows the item, so that a later OK (after a refused
        // attribute change) does not rename it a second time.
        FileInfo = new CFileInfo(Name.c_str(), FileInfo->Size, FileInfo->LastWriteTime, FileInfo->LastAccessTime,
                                 FileInfo->CreationTime, FileInfo->Attributes);
        SetChanged();
    }
    const DWORD wanted = (ReadOnly ? FILE_ATTRIBUTE_READONLY : 0) | (Hidden ? FILE_ATTRIBUTE_HIDDEN : 0) |
                         (System ? FILE_ATTRIBUTE_SYSTEM : 0) | (Archive ? FILE_ATTRIBUTE_ARCHIVE : 0);
    if ((FileInfo->Attributes & kPageAttributeMask) == wanted) return 1;
    const DWORD attributes = (FileInfo->Attributes & ~kPageAttributeMask) | wanted;
    const String path = FileSystem->CombinePath(ParentDirectory.c_str(), Name.c_str());
    if (!FileSystem->SetFileAttributes_(path.c_str(), attributes)) {
        UILib::AfxMessageBox(ErrorText(IDS_ATTRIBUTES_ERROR, FileSystem->GetLastError()).c_str(), MB_OK);
        return 0;
    }
    SetChanged();
    return 1;
}

// ---- One folder ---------------------------------------------------------------------

class CFolderPropertiesPage::CSizingProgress : public CSizeSink {
public:
    // The count includes the folder itself, which is not in what it contains.
    explicit CSizingProgress(CFolderPropertiesPage* page) : CSizeSink(page, &page->Count, 1) {}
};

CFolderPropertiesPage::CFolderPropertiesPage(IFileSystem* pFileSystem, String parentDirectory, SmartPtr<CFileInfo> fileInfo)
    : CFilePropertiesPage(pFileSystem, parentDirectory, fileInfo, IDD_FOLDER_PROPERTIES_PAGE, u"General"),
      MessageWindow(this),
      Count(&MessageWindow) {
    setProperty("hvClass", QStringLiteral("CFolderPropertiesPage"));
    RegisterCreateFolderStrings();
    BlankNameMessageId = IDS_FOLDER_NAME_BLANK;
    BadNameMessageId = IDS_FOLDER_NAME_INVALID;
    Sizing = new CSizingProgress(this);
    MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgressInfo(m); });
}

CFolderPropertiesPage::~CFolderPropertiesPage() {
    // Nothing reaches the page from the fan-out or the task from now on.
    Count.ProgressFanOut->RemoveWindow(MessageWindow.GetWindowId());
    MessageWindow.Unregister();
    if (Count.FileOperationTask) Count.FileOperationTask->CancelAndWait();
}

BOOL CFolderPropertiesPage::OnInitDialog() {
    CFilePropertiesPage::OnInitDialog();
    Type = String(u"Folder");
    Icon = PlatformIconOf(kFolderIcon);
    ShowData();
    SetLabel(this, IDC_PROP_CONTAINS, Contains);
    Count.ProgressFanOut->AddWindow(MessageWindow.GetWindowId());
    StartCounting();
    return 1;
}

void CFolderPropertiesPage::StartCounting() {
    SmartPtr<StringList> folders(new StringList());
    folders->Add(FileSystem->CombinePath(ParentDirectory.c_str(), FileInfo->Name.c_str()));
    Count.Start(FileSystem, folders, SmartPtr<StringList>(new StringList()));
}

LRESULT CFolderPropertiesPage::OnProgressInfo(Os::Message& message) {
    Platform::CProgressHandler::HandleProgressMessage(Sizing.Get(), message);
    return 0;
}

BOOL CFolderPropertiesPage::OnPageOK() {
    Count.CancelAndWait();
    if (CFilePropertiesPage::OnPageOK()) return 1;
    StartCounting();
    return 0;
}

BOOL CFolderPropertiesPage::OnPageCancel() {
    Count.CancelAndWait();
    return 1;
}

bool RunFolderProperties(QWidget* parent, IFileSystem* fileSystem, const String& path, String* name) {
    SmartPtr<CFileInfo> info = fileSystem->GetFileInfo(path.c_str());
    const String parentPath = fileSystem->GetParentPath(path);
    if (!info || Empty(parentPath)) return false;
    int changed = 0;
    CFilePropertiesDlg dialog(parent);
    auto* page = new CFolderPropertiesPage(fileSystem, parentPath, info);
    page->Changed = &changed;
    dialog.AddPage(page);
    SmartPtr<StringList> names(new StringList());
    names->Add(path);
    dialog.set_ItemNames(names);
    if (dialog.DoModal() != IDOK || !changed) return false;
    if (name) *name = page->FileInfo->Name;
    return true;
}

// ---- Several items ------------------------------------------------------------------

class CMultiPropertiesPage::CSizingProgress : public CSizeSink {
public:
    explicit CSizingProgress(CMultiPropertiesPage* page) : CSizeSink(page, &page->Count, 0) {}
};

CMultiPropertiesPage::CMultiPropertiesPage(IFileSystem* pFileSystem, SmartPtr<StringList> directories,
                                           SmartPtr<StringList> files, QWidget* /*parent*/)
    : CPage((RegisterPropertiesPages(), IDD_MULTI_PROPERTIES_PAGE), u"General"),
      FileSystem(pFileSystem),
      Directories(directories),
      Files(files),
      MessageWindow(this),
      Count(&MessageWindow) {
    if (!pFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFileSystem is NULL"));
    if (!directories) HV_THROW(new Base::ArgumentNullException(u"Argument Directories is NULL"));
    if (!files) HV_THROW(new Base::ArgumentNullException(u"Argument Files is NULL"));
    setProperty("hvClass", QStringLiteral("CMultiPropertiesPage"));
    Sizing = new CSizingProgress(this);
    MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgressInfo(m); });
}

CMultiPropertiesPage::~CMultiPropertiesPage() {
    Count.ProgressFanOut->RemoveWindow(MessageWindow.GetWindowId());
    MessageWindow.Unregister();
    if (Count.FileOperationTask) Count.FileOperationTask->CancelAndWait();
}

String CMultiPropertiesPage::KindsText(int folders, int files) {
    std::u16string text;
    if (folders > 0) text = folders == 1 ? u"Folder" : u"Folders";
    if (files > 0) {
        if (!text.empty()) text += u", ";
        text += files == 1 ? u"File" : u"Files";
    }
    if (text.empty()) return String(u"Multiple Items");
    return String(std::u16string_view(text));
}

BOOL CMultiPropertiesPage::OnInitDialog() {
    CPage::OnInitDialog();
    Type = KindsText(Directories->get_Count(), Files->get_Count());
    if (Files->get_Count() > 0) Location = FileSystem->GetParentPath(Files->get_Item(0));
    else if (Directories->get_Count() > 0) Location = FileSystem->GetParentPath(Directories->get_Item(0));
    else Location = String(u"");
    Icon = PlatformIconOf(kMultipleItemsIcon);
    SetLabel(this, IDC_PROP_CONTAINS, Heading);
    SetLabel(this, IDC_PROP_TYPE, Type);
    SetLabel(this, IDC_PROP_LOCATION, Location);
    SetLabel(this, IDC_PROP_SIZE, Size);
    FinishLook(this, Icon.Get());
    Count.ProgressFanOut->AddWindow(MessageWindow.GetWindowId());
    Count.Start(FileSystem, Directories, Files);
    return 1;
}

LRESULT CMultiPropertiesPage::OnProgressInfo(Os::Message& message) {
    Platform::CProgressHandler::HandleProgressMessage(Sizing.Get(), message);
    return 0;
}

BOOL CMultiPropertiesPage::OnPageOK() {
    Count.CancelAndWait();
    return 1;
}

BOOL CMultiPropertiesPage::OnPageCancel() {
    Count.CancelAndWait();
    return 1;
}

}  // namespace HVShare
