#include "HVSync/Sync/MigrationFinishedPage.h"

#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;

CMigrationFinishedPage::CMigrationFinishedPage(UILib::CWizard* wizard)
    : CFinishedPage(IDD_MIGRATION_FINISHED, wizard) {}

CMigrationFinishedPage::~CMigrationFinishedPage() = default;

void CMigrationFinishedPage::GetRun(int& result, SmartPtr<OrvelleLib::CSyncReport>& report) {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = CUiState::get_Instance()->get_MigrationEngine();
    result = engine && engine->MigrationTask ? engine->MigrationTask->Result : 0;
    report = engine && engine->MigrationTask ? engine->MigrationTask->Report : nullptr;
}

String CMigrationFinishedPage::GetLogFilePath() {
    SmartPtr<OrvelleLib::CMigrationEngine> engine = CUiState::get_Instance()->get_MigrationEngine();
    return engine ? engine->LogFilePath : String(nullptr);
}

}  // namespace HVShare
