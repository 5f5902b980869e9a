#include "HVSync/Selection/MigrationSelectionPage.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <QString>

#include "Base/Exception.h"
#include "HVSync/Selection/DriveMappingPropertiesPage.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Selection/FolderMappingPropertiesPage.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Selection/SelectMigrationFoldersDialog.h"
#include "HVSync/Selection/SelectionPageLayout.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/Migration/DriveMigrationTask.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "Platform/FileSystem.h"
#include "Platform/Platform.h"
#include "UIBase/BaseTaskUiNode.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
SmartPtr<OrvelleLib::CMigrationEngine> Engine() { return CUiState::get_Instance()->get_MigrationEngine(); }

SmartPtr<OrvelleLib::IFileSystem> WrappedFileSystemOf(SmartPtr<OrvelleLib::ISystem> system) {
    if (!system) return nullptr;
    SmartPtr<OrvelleLib::IFileSystem> inner = system->get_FileSystem();
    if (!inner) return nullptr;
    return new OrvelleLib::CExceptionlessFileSystem(inner.Get());
}

bool IsEmpty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

// Root has no profile of its own and offers no other user's.
bool RunsAsRoot() {
    SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    return platform && platform->get_CurrentUid() == 0;
}

// The engine's source and destination file systems, each wrapped so that a
// lost link answers as a failure instead of throwing.
struct WrappedFileSystems {
    WrappedFileSystems() {
        if (SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine()) {
            source = WrappedFileSystemOf(engine->get_SourceSystem());
            dest = WrappedFileSystemOf(engine->get_DestSystem());
        }
    }
    SmartPtr<OrvelleLib::IFileSystem> source, dest;
};

// The folders under each drive of the tree at `node`, by name without regard
// to case, as the explorer's folder tree has them (stable: folders of equal
// names keep their order).
void SortDriveFolders(UIBase::CUiNode* node) {
    for (UIBase::CUiNode* child = node ? node->get_FirstChildNode().Get() : nullptr; child;
         child = child->get_NextSiblingNode().Get())
        SortDriveFolders(child);
    auto* taskNode = dynamic_cast<UIBase::CBaseTaskUiNode*>(node);
    if (!taskNode || !taskNode->get_Task().DynamicCast<OrvelleLib::CDriveMigrationTask>()) return;
    std::vector<SmartPtr<UIBase::CUiNode>> folders;
    std::vector<QString> names;
    for (SmartPtr<UIBase::CUiNode> child = node->get_FirstChildNode(); child; child = child->get_NextSiblingNode()) {
        folders.push_back(child);
        names.push_back(UILib::ToQString(child->GetName()));
    }
    if (folders.size() < 2) return;
    std::vector<size_t> order(folders.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return QString::compare(names[a], names[b], Qt::CaseInsensitive) < 0;
    });
    for (size_t i = 0; i < order.size(); ++i)
        folders[order[i]]->SetNextSiblingLink(i + 1 < order.size() ? folders[order[i + 1]] : nullptr);
    node->SetFirstChildLink(folders[order.front()]);
}

// The properties dialog with one page, titled by `itemName`; the dialog's result.
int RunPropertySheet(CFilePropertiesDlg& dialog, UILib::CPage* page, const char16_t* itemName) {
    dialog.AddPage(page);
    SmartPtr<Base::List<String>> names = new Base::List<String>();
    names->Add(String(itemName));
    dialog.set_ItemNames(names);
    return dialog.DoModal();
}
}  // namespace

CMigrationSelectionPage::CMigrationSelectionPage(UILib::CWizard* wizard)
    : COrvellePage((RegisterPickResources(), IDD_MIGRATION_SELECTION), wizard) {
    SelectionPageLayout::WireCommands(this);
    OnCommandId(IDC_PROPERTIES, [this] { OnProperties(); });
}

CMigrationSelectionPage::~CMigrationSelectionPage() = default;

void CMigrationSelectionPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    SelectionPageLayout::ExchangeControls(this, pDX, IDC_PROPERTIES, PropertiesButton);
    UILib::DDX_Control(pDX, IDC_NO_PROFILE_NOTE, NoProfileNote);
}

BOOL CMigrationSelectionPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    SelectionPageLayout::InitControls(this, PropertiesButton);
    NoProfileNote.setVisible(false);
    return 1;
}

void CMigrationSelectionPage::OnActivatePage() {
    COrvellePage::OnActivatePage();
    NoProfileNote.setVisible(RunsAsRoot());
    RefreshTree();
}

void CMigrationSelectionPage::RefreshTree() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine();
    UIBase::IUiNode* root = engine ? engine->get_TaskTree() : nullptr;
    Tree->SetRootNode(nullptr, 0);
    if (!root) return;
    SortDriveFolders(dynamic_cast<UIBase::CUiNode*>(root));
    // Selects the first top-level item and announces it as focused.
    Tree->SetRootNode(root, 0);
    const QModelIndex first = Tree->currentIndex();
    if (first.isValid()) Tree->expand(first);
}

void CMigrationSelectionPage::OnStart() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine();
    if (!SelectionPageLayout::ConfirmTicked(engine ? engine->get_TaskTree() : nullptr, 1)) return;
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1);
}

void CMigrationSelectionPage::OnAddFolder() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine();
    if (!engine || (engine->Direction != 1 && engine->Direction != 2)) return;
    SmartPtr<OrvelleLib::IFileSystem> source = WrappedFileSystemOf(engine->get_SourceSystem());
    SmartPtr<OrvelleLib::IFileSystem> destination = WrappedFileSystemOf(engine->get_DestSystem());
    CSelectMigrationFoldersDialog dialog(this);
    dialog.LeftFileSystem = source.Get();
    dialog.RightFileSystem = destination.Get();
    if (dialog.DoModal() != IDOK) return;
    if (dialog.LeftPath.IsNull() || dialog.RightPath.IsNull() ||
        !Platform::CFileSystem::IsDrivePath(dialog.LeftPath.c_str()) ||
        !Platform::CFileSystem::IsDrivePath(dialog.RightPath.c_str()))
        return;
    SmartPtr<OrvelleLib::CMigrationTask> task =
        OrvelleLib::CDataFoldersAgent::GetUserAddedFolderMigrationTask(dialog.LeftPath, dialog.RightPath);
    if (!task) return;
    const String detectedId = OrvelleLib::CDataFoldersAgent::GetFolderTaskID(dialog.LeftPath, 0);
    const String newId = task->get_ID();
    if (SmartPtr<Base::List<SmartPtr<OrvelleLib::CMigrationTask>>> tasks = engine->get_Tasks()) {
        for (int i = 0; i < tasks->get_Count(); ++i) {
            SmartPtr<OrvelleLib::CMigrationTask> existing = tasks->get_Item(i);
            if (!existing) continue;
            const String id = existing->get_ID();
            if (id.IsNull()) continue;
            if (String::CompareNoCase(id, newId) == 0) {
                UILib::AfxMessageBox(IDS_ALREADY_ADDED, MB_OK);
                return;
            }
            if (String::CompareNoCase(id, detectedId) == 0) {
                UILib::AfxMessageBox(IDS_ALREADY_DETECTED, MB_OK);
                return;
            }
        }
    }
    Tree->SetRootNode(nullptr, 0);
    engine->AddMigrationTask(task);
    RefreshTree();
}

void CMigrationSelectionPage::OnUseDefaults() {
    if (UILib::AfxMessageBox(IDS_USE_DEFAULTS, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    Tree->SetRootNode(nullptr, 0);
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine();
    if (engine && engine->Initialized) {
        engine->DetectTasks();
        engine->TaskTreeStale = 1;
    }
    RefreshTree();
}

void CMigrationSelectionPage::OnProperties() {
    const QModelIndex current = Tree->currentIndex();
    UIBase::IUiNode* node = current.isValid() ? Tree->GetNode(current) : nullptr;
    if (!node) {
        UILib::AfxMessageBox(IDS_ITEM_FOR_PROPERTIES, MB_OK);
        return;
    }
    if (auto* taskNode = dynamic_cast<UIBase::CBaseTaskUiNode*>(node)) {
        SmartPtr<OrvelleLib::CMigrationTask> task = taskNode->get_Task().DynamicCast<OrvelleLib::CMigrationTask>();
        if (task && task->HasProperties) {
            if (auto* folder = dynamic_cast<OrvelleLib::CFolderMigrationTask*>(task.Get())) {
                if (EditFolderMigrationTask(folder)) return;
            } else if (auto* drive = dynamic_cast<OrvelleLib::CDriveMigrationTask*>(task.Get())) {
                if (EditDriveMigrationTask(drive)) return;
            }
        }
    }
    UILib::AfxMessageBox(IDS_NO_PROPERTIES, MB_OK);
}

int CMigrationSelectionPage::EditFolderMigrationTask(OrvelleLib::CFolderMigrationTask* folderMigrationTask) {
    if (!folderMigrationTask)
        HV_THROW(new Base::ArgumentNullException(u"Argument folderMigrationTask is NULL"));
    SmartPtr<OrvelleLib::CFolderMigrationTask> task(folderMigrationTask);
    if (!task->FolderPairs || task->FolderPairs->get_Count() != 1) return 0;
    SmartPtr<OrvelleLib::CMigrationFolderPair> pair = task->FolderPairs->get_Item(0);
    if (!pair || !pair->SourceFolder || !pair->DestFolder) return 0;
    WrappedFileSystems systems;
    CFilePropertiesDlg dialog(this);
    auto* page = new CFolderMappingPropertiesPage();
    page->SourceFileSystem = systems.source.Get();
    page->DestFileSystem = systems.dest.Get();
    page->SourceFolder = pair->SourceFolder->get_Folder();
    page->DestFolder = pair->DestFolder->get_Folder();
    page->Editable = task->CanChangeDestination;
    if (RunPropertySheet(dialog, page, u"Folder") == IDOK && !IsEmpty(page->DestFolder))
        pair->DestFolder->set_Folder(page->DestFolder);
    return 1;
}

int CMigrationSelectionPage::EditDriveMigrationTask(OrvelleLib::CDriveMigrationTask* driveMigrationTask) {
    if (!driveMigrationTask) HV_THROW(new Base::ArgumentNullException(u"Argument driveMigrationTask is NULL"));
    SmartPtr<OrvelleLib::CDriveMigrationTask> task(driveMigrationTask);
    WrappedFileSystems systems;
    CFilePropertiesDlg dialog(this);
    auto* page = new CDriveMappingPropertiesPage();
    page->SourceFileSystem = systems.source.Get();
    page->DestFileSystem = systems.dest.Get();
    page->SourceDrive = task->get_SourceDrive();
    page->DestDrive = task->get_DestDrive();
    page->Editable = task->CanChangeDestination;
    if (RunPropertySheet(dialog, page, u"Drive") == IDOK && !IsEmpty(page->DestDrive) &&
        !(page->DestDrive == task->get_DestDrive())) {
        task->set_DestDrive(page->DestDrive);
        if (SmartPtr<OrvelleLib::CMigrationEngine> engine = Engine())
            if (SmartPtr<Base::List<SmartPtr<OrvelleLib::CMigrationTask>>> tasks = engine->get_Tasks())
                task->UpdateChildTasks(tasks);
    }
    return 1;
}

void CMigrationSelectionPage::CancelOpenDialogs() { CFilePropertiesDlg::CancelOpenDialogs(this); }

}  // namespace HVShare
