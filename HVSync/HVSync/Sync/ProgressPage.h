#pragma once
// CProgressPage: the "Sync Progress" page: the migration progress page's
// behaviour on the sync engine's synchronize task, with the log "Sync" and
// the close question 125.
#include "HVSync/Sync/MigrationProgressPage.h"

namespace HVShare {

class CProgressPage : public CMigrationProgressPage {
public:
    explicit CProgressPage(UILib::CWizard* wizard);
    ~CProgressPage() override;

    Base::String GetPageName() override { return u"Sync Progress"; }

    Base::SmartPtr<Platform::CAsyncTask> GetTask() override;
    int GetTaskResult() override;
    Base::String GetTaskMessage() override;

protected:
    void StartRun() override;
    UINT CloseQuestionId() const override { return 125; }
    int IsMigration() const override { return 0; }
};

}  // namespace HVShare
