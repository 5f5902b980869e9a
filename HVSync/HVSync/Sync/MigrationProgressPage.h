#pragma once
// CMigrationProgressPage: the "Migration Progress" page, and the base of the
// sync progress page (CProgressPage), which changes only the engine, the
// task, the log name and the close question. Each activation makes a new
// conflict resolver for the page, sets the engine's log file and starts the
// engine's task with the page's frame progress, which replays the task's
// calls (once a frame) into the page's CTransferProgress, whose SetStatus
// moves the wizard on (or back to the selection page with the disk-space
// message). Conflict questions (1329) run the conflict dialog; a cancelled
// question (1330) ends the run here and on the other computer.
//
// Cancel (1111 or closing the application) asks the close question first.
// The question belongs to the run: when the run ends while it is open, the
// run's end closes it and moves the wizard on as always; an answer that
// comes after the run's thread has ended does nothing but close it. Yes
// while the run goes on cancels the task and waits for its thread while
// handling the page's own messages (from the cancel on every question is
// answered 0 without a dialog); the button then shows the finished page,
// which tells of the cancelled run (or of its own end, should it have ended
// just before the cancel reached it).
#include "Base/SmartPtr.h"
#include "HVSync/Shell/OrvellePage.h"
#include "HVSync/Sync/PageProgress.h"
#include "HVSync/Sync/UiConflictResolver.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "HVSync/Sync/FrameProgress.h"
#include "Platform/ProgressHandler.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/MessageBox.h"

class QLabel;
class QProgressBar;

namespace HVShare {

class CMigrationProgressPage : public COrvellePage {
public:
    // Writes the records of the run into the page (user-interface thread).
    class CTransferProgress : public CPageProgress<CMigrationProgressPage> {
    public:
        using CPageProgress::CPageProgress;
        void SetStatus(int result) override;
    };

    explicit CMigrationProgressPage(UILib::CWizard* wizard);
    ~CMigrationProgressPage() override;

    Base::String GetPageName() override { return u"Migration Progress"; }
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnActivatePage() override;
    // 205 (125 for sync), Yes/No; TRUE for Yes.
    BOOL CanClose() override;
    void OnCancel() override;

    Win32::LRESULT OnProgressMessage(Os::Message& message);
    Win32::LRESULT OnConflictQuestion(ConflictQuestion* question);
    Win32::LRESULT OnLocalCancel();
    Win32::LRESULT OnRemoteCancel();
    void OnCancelButton();

    // The run's task, its result and message (what SetStatus reads).
    virtual Base::SmartPtr<Platform::CAsyncTask> GetTask();
    virtual int GetTaskResult();
    virtual Base::String GetTaskMessage();
    // The page's bar and status text (what its progress adapter writes).
    QProgressBar* Bar() const;
    QLabel* StatusText() const;

    // 1 while the conflict dialog is up.
    int ConflictDialogOpen = 0;
    UILib::CSvgStaticImage Image;
    UILib::CFlatButton CancelButton;
    Base::SmartPtr<CTransferProgress> Progress;
    // What the run's task reports into (Progress replays it).
    Base::SmartPtr<CFrameProgress> FrameProgress;

protected:
    CMigrationProgressPage(UINT templateId, UILib::CWizard* wizard);
    // Activation steps 2 to 4: the resolver, the log path, the task's start.
    virtual void StartRun();
    virtual UINT CloseQuestionId() const { return 205; }
    virtual int IsMigration() const { return 1; }
    // The progress bar busy until the first range.
    void ShowBusyBar();

private:
    int m_Cancelling = 0;
    int m_InCancel = 0;
    // The close question while it is open (the run's end closes it).
    UILib::CMessageBoxScope* m_Question = nullptr;
};

}  // namespace HVShare
