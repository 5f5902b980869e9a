#pragma once
// Dialog 129 of the Updater, "Software Update": an icon, the status text
// (1002), the progress bar (1001) and Cancel, 213 x 102 dialog units (320 x
// 166 pixels at 96 DPI: dialog units x 6/4 across and x 13/8 down), white.
//
// Once shown it starts the worker with its CUpdateProgress as the sink.
// Cancel (and Escape) only set the cancel event: the dialog stays until the
// worker is done. The worker reaches it only through queued calls (a
// blocking call would deadlock: the main thread waits for the worker once
// the dialog has ended). When the worker is done, result 3 shows text 108
// and result 4 text 110 in a message box with caption 107, then the dialog
// ends; every other result ends it without a box.
#include <QDialog>

#include <functional>
#include <memory>
#include <mutex>

#include "Updater/Progress.h"
#include "Updater/UpdaterProgram.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Updater {

class CUpdateDialog;

// The dialog as the worker's IProgress: every call becomes a queued call on
// the dialog's thread; once the dialog is gone (Detach) calls do nothing.
class CUpdateProgress : public IProgress {
public:
    CUpdateProgress(CUpdateDialog* dialog, Os::Event* cancel) : m_Dialog(dialog), m_Cancel(cancel) {}
    // These three act only while the cancel event is not set.
    void SetRange(int max) override;
    void SetPos(int position) override;
    void SetText(const char16_t* text) override;
    // Always: the dialog closes.
    void Done() override;
    void Detach();

private:
    bool Canceled() const { return m_Cancel && m_Cancel->IsSignalled(); }
    template <class Post>
    void Queue(Post post);

    std::mutex m_Lock;
    CUpdateDialog* m_Dialog;
    Os::Event* m_Cancel;
};

class CUpdateDialog : public QDialog {
    Q_OBJECT
public:
    CUpdateDialog(CUpdateThreadParams& params, StartWorker startWorker, QWidget* parent = nullptr);
    ~CUpdateDialog() override;

    // Tests of the program only: a message box answers itself at once and
    // its text goes to standard error.
    void set_DismissMessages(bool dismiss) { m_DismissMessages = dismiss; }

    // A length in dialog units as pixels (across, down) at this screen's DPI.
    int DluToX(int dlu) const;
    int DluToY(int dlu) const;

    QLabel* StatusText() const { return m_Status; }
    QProgressBar* ProgressBar() const { return m_Progress; }
    QPushButton* CancelButton() const { return m_Cancel; }
    QLabel* Icon() const { return m_Icon; }

public slots:
    void OnSetRange(int max);
    void OnSetPos(int position);
    void OnSetText(const QString& text);
    // The worker is done (WM_CLOSE): the box of results 3 and 4, then the end.
    void OnWorkerDone();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    CUpdateThreadParams& m_Params;
    StartWorker m_StartWorker;
    std::shared_ptr<CUpdateProgress> m_Sink;
    bool m_Started = false;
    bool m_Ending = false;
    bool m_DismissMessages = false;
    QLabel* m_Icon;
    QLabel* m_Status;
    QProgressBar* m_Progress;
    QPushButton* m_Cancel;
};

// Runs the dialog in a QApplication made for it (update mode only).
class CQtDialogHost : public IUpdateDialogHost {
public:
    CQtDialogHost(int& argc, char** argv) : m_Argc(argc), m_Argv(argv) {}
    void RunUpdateDialog(CUpdateThreadParams& params, const StartWorker& startWorker) override;
    void set_DismissMessages(bool dismiss) { m_DismissMessages = dismiss; }

private:
    int& m_Argc;
    char** m_Argv;
    bool m_DismissMessages = false;
};

}  // namespace Updater
