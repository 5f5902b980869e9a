#pragma once
// CMigrationScanPage: the "Migration Scan" page. Each activation starts the
// migration engine's scan task with the page's frame progress (replayed into
// the page's CScanProgress once a frame); the end of
// the scan moves the wizard to "Migration Selection" unless the scan was
// cancelled. Closing the application here asks nothing (the page base's
// CanClose) and cancels the scan, waiting for its thread before the run
// goes on to release the engines.
#include "Base/SmartPtr.h"
#include "HVSync/Shell/OrvellePage.h"
#include "Platform/AsyncTask.h"
#include "Platform/ProgressHandler.h"
#include "HVSync/Sync/FrameProgress.h"
#include "HVSync/Sync/PageProgress.h"

class QLabel;
class QProgressBar;

namespace HVShare {

class CMigrationScanPage : public COrvellePage {
public:
    class CScanProgress : public CPageProgress<CMigrationScanPage> {
    public:
        using CPageProgress::CPageProgress;
        void SetStatus(int result) override;
    };

    explicit CMigrationScanPage(UILib::CWizard* wizard);
    ~CMigrationScanPage() override;

    Base::String GetPageName() override { return u"Migration Scan"; }
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnActivatePage() override;
    BOOL CanClose() override { return UILib::CWizardPage::CanClose(); }
    void OnCancel() override;

    Win32::LRESULT OnProgressMessage(Os::Message& message);
    Base::SmartPtr<Platform::CAsyncTask> GetTask();

    UILib::CSvgStaticImage Image;
    Base::SmartPtr<CScanProgress> Progress;
    // What the scan task reports into (Progress replays it).
    Base::SmartPtr<CFrameProgress> FrameProgress;

    // The page's bar and status text (what its progress adapter writes).
    QProgressBar* Bar() const;
    QLabel* StatusText() const;

private:
    int m_InCancel = 0;
};

}  // namespace HVShare
