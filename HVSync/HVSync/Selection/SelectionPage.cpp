/*
 * Connects the page's commands to the sync engine held by CUiState. The engine is fetched anew for
 * each use and may be absent. The tree control shows nodes owned by the engine, so commands that
 * change the items first detach the control with a null root and then call RefreshTree, which gets
 * the current root through TreeRoot. Options only changes two engine fields and needs no refresh.
 */
#include "HVSync/Selection/SelectionPage.h"

#include "HVSync/Selection/PickResources.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Selection/SelectionPageLayout.h"
#include "HVSync/Selection/SelectFoldersDialog.h"
#include "HVSync/Selection/SyncOptionsDlg.h"
#include "HVSync/Shell/UiState.h"
#include "HVSyncLib/SyncSettingsStore.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "Platform/Platform.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
SmartPtr<OrvelleLib::CSyncEngine> Engine() { return CUiState::get_Instance()->GetSyncEngine(); }
}  // namespace

// The comma expression registers the resources before the base constructor receives the dialog id;
// the constructor body would be too late for that.
CSelectionPage::CSelectionPage(UILib::CWizard* wizard)
    : COrvellePage((RegisterPickResources(), IDD_SYNC_SELECTION), wizard) {
    SelectionPageLayout::WireCommands(this);
    OnCommandId(IDC_OPTIONS, [this] { OnOptions(); });
}

CSelectionPage::~CSelectionPage() = default;

void CSelectionPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    SelectionPageLayout::ExchangeControls(this, pDX, IDC_OPTIONS, OptionsButton);
}

BOOL CSelectionPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    SelectionPageLayout::InitControls(this, OptionsButton);
    Tree->setWindowTitle(QStringLiteral("Selection"));
    // Loaded before the tree is first filled, so the root is taken after the stored settings have
    // been read.
    HVSyncLib::CSyncSettingsStore::Load();
    RefreshTree(0);
    return 1;
}

UIBase::IUiNode* CSelectionPage::TreeRoot() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    // The init task may still be making the items and the tree on its own
    // thread: they are the engine's to hand over once the flag says so.
    if (!engine || !engine->Initialized.load(std::memory_order_acquire)) return nullptr;
    // The node tree is rebuilt only when it is asked for, so several item changes in a row cost
    // one rebuild. The root returned is borrowed from UiRoot.
    if (engine->ItemsChanged) {
        engine->BuildUiTree();
        engine->ItemsChanged = 0;
    }
    return engine->UiRoot.Get();
}

void CSelectionPage::RefreshTree(int selectLast) { Tree->SetRootNode(TreeRoot(), selectLast); }

void CSelectionPage::OnStart() {
    if (!SelectionPageLayout::ConfirmTicked(TreeRoot(), 0)) return;
    // Saved before the page changes, so the ticks just confirmed are stored when the next page
    // opens.
    HVSyncLib::CSyncSettingsStore::Save();
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1);
}

void CSelectionPage::OnAddFolder() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine || !engine->LocalSystem || !engine->RemoteSystem) return;
    // The dialog holds raw pointers to both file systems, so these two references must live until
    // it has closed.
    SmartPtr<OrvelleLib::IFileSystem> local = engine->LocalSystem->get_FileSystem();
    SmartPtr<OrvelleLib::IFileSystem> remote =
        new OrvelleLib::CExceptionlessFileSystem(engine->RemoteSystem->get_FileSystem().Get());
    CSelectFoldersDialog dialog(this);
    dialog.LeftFileSystem = local.Get();
    dialog.RightFileSystem = remote.Get();
    if (dialog.DoModal() != IDOK) return;
    const String format = Platform::CUtil::LoadStr(IDS_ADDED_FOLDER_NAME);
    // Without the format text no name can be made, and nothing is added.
    if (format.IsNull() || format.get_Length() == 0) return;
    const String name = String::Format(format.c_str(), dialog.LeftPath, dialog.RightPath);
    SmartPtr<OrvelleLib::CSyncItem> item =
        new OrvelleLib::CSyncItem(name.c_str(), dialog.LeftPath.c_str(), dialog.RightPath.c_str(), 0);
    // Without a platform or an icon cache the item gets a null icon and is still added.
    SmartPtr<Platform::CIcon> icon;
    if (SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance())
        if (SmartPtr<Platform::CIconCache> icons = platform->get_IconCache()) icons->TryGetValue(1, icon);
    item->set_Icon(icon);
    item->set_Enabled(1);
    // The control lets go of the old nodes before the engine's items change, since the refresh may
    // rebuild them. Passing 1 then selects the pair just appended.
    Tree->SetRootNode(nullptr, 0);
    engine->AddSyncItem(item);
    RefreshTree(1);
}

void CSelectionPage::OnUseDefaults() {
    if (UILib::AfxMessageBox(IDS_USE_DEFAULTS, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    const String peer = HVSyncLib::CSyncSettingsStore::GetRemoteComputerName();
    // Without a peer name there is no subkey to delete; the reset below still runs.
    if (!peer.IsNull() && peer.get_Length() > 0) {
        SmartPtr<Platform::CRegistryKey> settings =
            Platform::CRegistry::CreateKey(HVSyncLib::CSyncSettingsStore::KeyName, KEY_ALL_ACCESS);
        if (settings) settings->DeleteSubKey(peer.c_str());
    }
    Tree->SetRootNode(nullptr, 0);
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (engine) {
        engine->ConflictRes = OrvelleLib::ConflictAskResolver;
        engine->SyncDir = OrvelleLib::SyncBothWays;
        // Direction and conflict handling are reset at any time, but the items only after
        // initialisation, because the init task may still be making them on its own thread.
        if (engine->Initialized.load(std::memory_order_acquire)) {
            engine->ItemsChanged = 1;
            engine->CreateDefaultSyncItems();
        }
    }
    RefreshTree(0);
}

void CSelectionPage::OnOptions() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return;
    CSyncOptionsDlg dialog(this);
    // The dialog works on copies, so Cancel leaves the engine as it was.
    dialog.Direction = engine->SyncDir;
    dialog.ConflictRes = engine->ConflictRes;
    if (dialog.DoModal() != IDOK) return;
    engine->SyncDir = static_cast<OrvelleLib::SyncDirection>(dialog.Direction);
    engine->ConflictRes = static_cast<OrvelleLib::ConflictResolution>(dialog.ConflictRes);
}

}  // namespace HVShare
