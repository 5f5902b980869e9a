#include "HVSync/Sync/MigrationScanPage.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/ElidedText.h"
#include "HVSync/Sync/PageProgress.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/TaskWait.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

void CMigrationScanPage::CScanProgress::SetStatus(int) {
    SmartPtr<Platform::CAsyncTask> task = m_Page->GetTask();
    if (!task || task->IsCanceled()) return;
    m_Page->OwnerWizard->SetActivePage(m_Page->OwnerWizard->CurrentIndex.load() + 1);
}

CMigrationScanPage::CMigrationScanPage(UILib::CWizard* wizard)
    : COrvellePage(IDD_MIGRATION_SCAN, wizard),
      Image(Platform::CUtil::LoadTextResource(IDR_SCAN, u"RT_SVG", nullptr)) {
    FirstButtonId = 0;
    SecondButtonId = 0;
    Progress = new CScanProgress(this);
    FrameProgress = new CFrameProgress(this, Progress.Get());
    MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgressMessage(m); });
}

CMigrationScanPage::~CMigrationScanPage() { FrameProgress->Detach(); }

void CMigrationScanPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_SCAN_IMAGE, Image);
}

QProgressBar* CMigrationScanPage::Bar() const { return qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS_BAR)); }
QLabel* CMigrationScanPage::StatusText() const { return qobject_cast<QLabel*>(GetDlgItem(IDC_STATUS_TEXT)); }

BOOL CMigrationScanPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    if (QLabel* status = StatusText()) {
        SetElidedText(status, QString());
        status->repaint();
    }
    if (QProgressBar* bar = Bar()) {
        bar->setTextVisible(false);
        bar->setRange(0, 0);
    }
    return 1;
}

void CMigrationScanPage::OnActivatePage() {
    COrvellePage::OnActivatePage();
    if (SmartPtr<OrvelleLib::CMigrationEngine> engine = CUiState::get_Instance()->get_MigrationEngine())
        if (engine->ScanTask) engine->ScanTask->Start(FrameProgress.Get());
}

SmartPtr<Platform::CAsyncTask> CMigrationScanPage::GetTask() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = CUiState::get_Instance()->get_MigrationEngine();
    return engine ? SmartPtr<Platform::CAsyncTask>(engine->ScanTask.Get()) : nullptr;
}

void CMigrationScanPage::OnCancel() {
    if (m_InCancel) return;
    m_InCancel = 1;
    if (SmartPtr<Platform::CAsyncTask> task = GetTask()) {
        // The task's thread may be sending the page a question meanwhile:
        // the wait answers the page's messages until the thread has ended.
        CancelAndWaitWithCursor(task.Get(), MessageWindow.GetWindowId());
    }
    m_InCancel = 0;
}

LRESULT CMigrationScanPage::OnProgressMessage(Os::Message& message) {
    return Platform::CProgressHandler::HandleProgressMessage(Progress.Get(), message);
}

}  // namespace HVShare
