#include "HVSync/Sync/MigrationProgressPage.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Sync/ConflictDialog.h"
#include "HVSync/Shell/ElidedText.h"
#include "HVSync/Sync/PageProgress.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/TaskWait.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
SmartPtr<CUiState> Ui() { return CUiState::get_Instance(); }
}  // namespace

// ---- The page's IProgress -------------------------------------------------------------

void CMigrationProgressPage::CTransferProgress::SetStatus(int result) {
    SmartPtr<Platform::CAsyncTask> task = m_Page->GetTask();
    if (!task || task->IsCanceled()) return;
    // The run has ended: a close question still open has nothing left to cancel.
    if (m_Page->m_Question) m_Page->m_Question->End(IDNO);
    UILib::CWizard* wizard = m_Page->OwnerWizard;
    const String message = m_Page->GetTaskMessage();
    if (result == 0 && m_Page->GetTaskResult() == OrvelleLib::SyncResultNotEnoughSpace && !message.IsNull() &&
        message.get_Length() > 0) {
        wizard->SetActivePage(wizard->CurrentIndex.load() - 1);
        UILib::AfxMessageBox(message.c_str(), MB_OK);
        return;
    }
    wizard->SetActivePage(wizard->CurrentIndex.load() + 1);
}

// ---- The page -------------------------------------------------------------------------

CMigrationProgressPage::CMigrationProgressPage(UILib::CWizard* wizard)
    : CMigrationProgressPage(IDD_MIGRATION_PROGRESS, wizard) {}

CMigrationProgressPage::CMigrationProgressPage(UINT templateId, UILib::CWizard* wizard)
    : COrvellePage(templateId, wizard),
      Image(Platform::CUtil::LoadTextResource(IDR_SYNC_BANNER, u"RT_SVG", nullptr)) {
    SecondButtonId = 0;
    Progress = new CTransferProgress(this);
    FrameProgress = new CFrameProgress(this, Progress.Get());
    MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgressMessage(m); });
    MessageWindow.SetHandler(WM_RESOLVE_CONFLICT, [this](Os::Message& m) {
        return OnConflictQuestion(reinterpret_cast<ConflictQuestion*>(m.wParam));
    });
    MessageWindow.SetHandler(WM_LOCAL_CANCEL, [this](Os::Message&) { return OnLocalCancel(); });
    MessageWindow.SetHandler(WM_REMOTE_CANCEL, [this](Os::Message&) { return OnRemoteCancel(); });
    OnCommandId(IDC_CANCEL_RUN, [this] { OnCancelButton(); });
}

CMigrationProgressPage::~CMigrationProgressPage() { FrameProgress->Detach(); }

void CMigrationProgressPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_PROGRESS_IMAGE, Image);
    UILib::DDX_Control(pDX, IDC_CANCEL_RUN, CancelButton);
}

QProgressBar* CMigrationProgressPage::Bar() const { return qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS_BAR)); }
QLabel* CMigrationProgressPage::StatusText() const { return qobject_cast<QLabel*>(GetDlgItem(IDC_STATUS_TEXT)); }

void CMigrationProgressPage::ShowBusyBar() {
    if (QProgressBar* bar = Bar()) {
        bar->setTextVisible(false);
        bar->setRange(0, 0);
        bar->setValue(0);
    }
}

BOOL CMigrationProgressPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    if (QLabel* status = StatusText()) {
        SetElidedText(status, QString());
        status->repaint();
    }
    ShowBusyBar();
    CancelButton.SetButtonStyle(FlatButtonStyle);
    if (QWidget* next = GetDlgItem(IDC_NEXT)) next->hide();
    return 1;
}

void CMigrationProgressPage::OnActivatePage() {
    COrvellePage::OnActivatePage();
    m_Cancelling = 0;
    ShowBusyBar();
    StartRun();
}

void CMigrationProgressPage::StartRun() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Ui()->get_MigrationEngine();
    if (!engine) return;
    engine->ConflictResolver = new CUiConflictResolver(MessageWindow.GetWindowId());
    engine->LogFilePath = HVSyncLib::CCoreUiState::GetLogFilePath(u"Transfer");
    if (engine->MigrationTask) engine->MigrationTask->Start(FrameProgress.Get());
}

SmartPtr<Platform::CAsyncTask> CMigrationProgressPage::GetTask() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Ui()->get_MigrationEngine();
    return engine ? SmartPtr<Platform::CAsyncTask>(engine->MigrationTask.Get()) : nullptr;
}

int CMigrationProgressPage::GetTaskResult() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Ui()->get_MigrationEngine();
    return engine && engine->MigrationTask ? engine->MigrationTask->Result : 0;
}

String CMigrationProgressPage::GetTaskMessage() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = Ui()->get_MigrationEngine();
    return engine && engine->MigrationTask ? engine->MigrationTask->Message : String(nullptr);
}

BOOL CMigrationProgressPage::CanClose() {
    UILib::CMessageBoxScope question;
    UILib::CMessageBoxScope* outer = m_Question;
    m_Question = &question;
    const int answer = UILib::AfxMessageBox(CloseQuestionId(), MB_YESNO | MB_ICONQUESTION);
    m_Question = outer;
    // Closed by the run's end: the run is over, nothing is cancelled.
    if (question.Ended()) return 0;
    return answer == IDYES ? 1 : 0;
}

void CMigrationProgressPage::OnCancel() {
    if (m_InCancel) return;
    m_InCancel = 1;
    m_Cancelling = 1;
    if (SmartPtr<Platform::CAsyncTask> task = GetTask()) {
        // The task's thread may be sending the page a question meanwhile:
        // the wait answers the page's messages until the thread has ended.
        CancelAndWaitWithCursor(task.Get(), MessageWindow.GetWindowId());
    }
    m_InCancel = 0;
}

LRESULT CMigrationProgressPage::OnProgressMessage(Os::Message& message) {
    return Platform::CProgressHandler::HandleProgressMessage(Progress.Get(), message);
}

LRESULT CMigrationProgressPage::OnConflictQuestion(ConflictQuestion* question) {
    if (!question) return 0;
    // After a cancel the task only needs an answer to end.
    if (m_Cancelling) return 0;
    CConflictDialog dialog(this);
    dialog.LeftItem = question->LeftItem;
    dialog.RightItem = question->RightItem;
    dialog.LeftFolder = question->LeftFolder;
    dialog.RightFolder = question->RightFolder;
    dialog.Migration = IsMigration();
    ConflictDialogOpen = 1;
    const int result = dialog.DoModal();
    ConflictDialogOpen = 0;
    if (result == IDOK) {
        question->Repeat = dialog.Repeat;
        question->Answer = dialog.ConflictRes;
        return 1;
    }
    question->Repeat = 1;
    question->Answer = 0;
    MessageWindow.PostMessage(WM_LOCAL_CANCEL);
    return 0;
}

LRESULT CMigrationProgressPage::OnLocalCancel() {
    OwnerWizard->Finish();
    HVSyncLib::CCoreUiState::RemoteCancel();
    return 0;
}

LRESULT CMigrationProgressPage::OnRemoteCancel() {
    if (ConflictDialogOpen == 0) OwnerWizard->Finish();
    return 0;
}

void CMigrationProgressPage::OnCancelButton() {
    if (!CanClose()) return;
    SmartPtr<Platform::CAsyncTask> task = GetTask();
    const bool started = task && task->IsStarted();
    // The run's thread ended while the answer came: its end, still on its
    // way to the page, moves the wizard on; the answer changes nothing.
    if (started && !task->IsRunning() && !task->IsCanceled()) return;
    OnCancel();
    if (!started || !OwnerWizard->IsCurrentPage(GetPageName())) {
        // Nothing ran (or the page was left meanwhile): back to the tools.
        OwnerWizard->GoToPage(u"Tools");
        Ui()->NotifyRemoteIdle();
        return;
    }
    // The finished page tells how the run ended: cancelled, or its own end
    // when it ended before the cancel reached it.
    OwnerWizard->SetActivePage(OwnerWizard->CurrentIndex.load() + 1);
}

}  // namespace HVShare
