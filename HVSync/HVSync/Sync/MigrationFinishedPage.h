#pragma once
// CMigrationFinishedPage: the "Migration Finished" page: the finished page
// of the migration task, with the transfer's texts, one count line (files
// copied), metrics event 13 and no restart after a lost link.
#include "HVSync/Sync/FinishedPage.h"

namespace HVShare {

class CMigrationFinishedPage : public CFinishedPage {
public:
    explicit CMigrationFinishedPage(UILib::CWizard* wizard);
    ~CMigrationFinishedPage() override;

    Base::String GetPageName() override { return u"Migration Finished"; }

protected:
    void GetRun(int& result, Base::SmartPtr<OrvelleLib::CSyncReport>& report) override;
    Base::String GetLogFilePath() override;
    int IsMigration() const override { return 1; }
};

}  // namespace HVShare
