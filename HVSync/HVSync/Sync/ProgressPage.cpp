/*
 * Puts the sync engine's synchronize task behind the inherited progress page: StartRun prepares
 * the engine and starts the task, and the getters then report on it. The engine is looked up
 * afresh in each method, and without an engine or task the getters answer null, 0 or a null
 * string.
 */
#include "HVSync/Sync/ProgressPage.h"

#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;

namespace {
SmartPtr<OrvelleLib::CSyncEngine> Engine() { return CUiState::get_Instance()->GetSyncEngine(); }
}  // namespace

CProgressPage::CProgressPage(UILib::CWizard* wizard) : CMigrationProgressPage(IDD_SYNC_PROGRESS, wizard) {}

CProgressPage::~CProgressPage() = default;

void CProgressPage::StartRun() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    if (!engine) return;
    // Resolver and log path are set before Start, so the task finds both from its first step.
    engine->ConflictResolver = new CUiConflictResolver(MessageWindow.GetWindowId());
    engine->LogFilePath = HVSyncLib::CCoreUiState::GetLogFilePath(u"Sync");
    if (engine->SynchronizeTask) engine->SynchronizeTask->Start(FrameProgress.Get());
}

SmartPtr<Platform::CAsyncTask> CProgressPage::GetTask() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    return engine ? SmartPtr<Platform::CAsyncTask>(engine->SynchronizeTask.Get()) : nullptr;
}

int CProgressPage::GetTaskResult() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    return engine && engine->SynchronizeTask ? static_cast<int>(engine->SynchronizeTask->Result) : 0;
}

String CProgressPage::GetTaskMessage() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Engine();
    return engine && engine->SynchronizeTask ? engine->SynchronizeTask->Message : String(nullptr);
}

}  // namespace HVShare
