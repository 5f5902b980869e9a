/*
 * Shows the progress of an update in a modal Qt dialog and reports a failure at its end. The
 * worker talks to a CUpdateProgress, which turns each call into a queued invocation that runs on
 * the dialog's thread, so the worker itself touches no widget. The dialog starts the worker once,
 * after it is first shown, and ends when the worker reports that it is done or the window is
 * closed. The sink is shared and can outlive the dialog, so its pointer to the dialog is guarded
 * by a lock and cleared when the dialog is destroyed.
 */
#include "Updater/Program/UpdateDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "Platform/Util.h"
#include "Updater/UpdaterTypes.h"

namespace Updater {

namespace {

QString Text(uint16_t id) {
    Base::String s = Platform::CUtil::LoadStr(id);
    return QString::fromStdU16String(std::u16string(s.View()));
}

}  // namespace

// ---- CUpdateProgress --------------------------------------------------------------------

template <class Post>
void CUpdateProgress::Queue(Post post) {
    // Held over both the check and the post, so Detach cannot let the dialog be destroyed between
    // them. The posts are queued, so no slot runs under this lock.
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_Dialog) post(m_Dialog);
}

void CUpdateProgress::Detach() {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Dialog = nullptr;
}

void CUpdateProgress::SetRange(int max) {
    if (Canceled()) return;
    // The slot is looked up by name and argument types at run time; renaming it or changing its
    // parameter compiles but breaks the call.
    Queue([&](CUpdateDialog* d) { QMetaObject::invokeMethod(d, "OnSetRange", Qt::QueuedConnection, Q_ARG(int, max)); });
}

void CUpdateProgress::SetPos(int position) {
    if (Canceled()) return;
    Queue([&](CUpdateDialog* d) {
        QMetaObject::invokeMethod(d, "OnSetPos", Qt::QueuedConnection, Q_ARG(int, position));
    });
}

void CUpdateProgress::SetText(const char16_t* text) {
    if (Canceled() || !text) return;
    // The text is copied here because the queued call runs later, when the caller's buffer may be
    // gone.
    QString value = QString::fromStdU16String(text);
    Queue([&](CUpdateDialog* d) {
        QMetaObject::invokeMethod(d, "OnSetText", Qt::QueuedConnection, Q_ARG(QString, value));
    });
}

void CUpdateProgress::Done() {
    // Sent even after a cancel, unlike the other calls; otherwise a cancelled run would leave the
    // dialog open.
    Queue([](CUpdateDialog* d) { QMetaObject::invokeMethod(d, "OnWorkerDone", Qt::QueuedConnection); });
}

// ---- CUpdateDialog ------------------------------------------------------------------------

CUpdateDialog::CUpdateDialog(CUpdateThreadParams& params, StartWorker startWorker, QWidget* parent)
    : QDialog(parent), m_Params(params), m_StartWorker(std::move(startWorker)) {
    RegisterUpdaterStrings();
    setObjectName("Dialog129");
    setWindowTitle("Software Update");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFixedSize(DluToX(213), DluToY(102));

    m_Icon = new QLabel(this);
    m_Icon->setObjectName("Icon");
    m_Icon->setGeometry(DluToX(95), DluToY(13), DluToX(20), DluToY(20));
    QIcon icon = QIcon::fromTheme("system-software-update");
    if (!icon.isNull()) m_Icon->setPixmap(icon.pixmap(m_Icon->size()));
    setWindowIcon(icon);

    m_Status = new QLabel("Initializing...", this);
    m_Status->setObjectName("1002");
    m_Status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_Status->setGeometry(DluToX(14), DluToY(41), DluToX(189), DluToY(8));

    m_Progress = new QProgressBar(this);
    m_Progress->setObjectName("1001");
    m_Progress->setTextVisible(false);
    m_Progress->setGeometry(DluToX(21), DluToY(58), DluToX(171), DluToY(10));

    m_Cancel = new QPushButton("Cancel", this);
    m_Cancel->setObjectName("2");
    m_Cancel->setGeometry(DluToX(81), DluToY(78), DluToX(50), DluToY(14));
    connect(m_Cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CUpdateDialog::~CUpdateDialog() {
    // The sink is null when the dialog was never shown.
    if (m_Sink) m_Sink->Detach();
}

// MulDiv rounding: to the nearest pixel, halves away from zero.
int CUpdateDialog::DluToX(int dlu) const {
    double scale = logicalDpiX() / 96.0;
    // The cast truncates, so adding a half rounds a positive value to nearest. At 96 dpi the width
    // of 213 units is 319.5 pixels and becomes 320; the height of 102 units is 165.75 and becomes
    // 166.
    return static_cast<int>(dlu * 6.0 / 4.0 * scale + 0.5);
}

int CUpdateDialog::DluToY(int dlu) const {
    double scale = logicalDpiY() / 96.0;
    return static_cast<int>(dlu * 13.0 / 8.0 * scale + 0.5);
}

void CUpdateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog that is hidden and shown again gets another show event; a second worker must not
    // start.
    if (m_Started) return;
    m_Started = true;
    // WM_INITDIALOG: the bar's range, the sink, the worker.
    m_Progress->setRange(0, 100);
    m_Sink = std::make_shared<CUpdateProgress>(this, m_Params.CancelEvent);
    // The start waits for the event loop, so the show event is finished before the worker runs or
    // a failed start closes the dialog.
    QTimer::singleShot(0, this, [this] {
        bool started = m_StartWorker && m_StartWorker(m_Sink);
        if (!started) {
            m_Ending = true;
            done(0);
        }
    });
}

void CUpdateDialog::OnSetRange(int max) { m_Progress->setRange(0, max); }
void CUpdateDialog::OnSetPos(int position) { m_Progress->setValue(position); }
void CUpdateDialog::OnSetText(const QString& text) { m_Status->setText(text); }

void CUpdateDialog::OnWorkerDone() {
    // Both the worker's report and the close box lead here, and a queued report can arrive while
    // the message box below runs its own event loop. Setting the flag before anything else keeps
    // the message and the ending to one pass.
    if (m_Ending) return;
    m_Ending = true;
    // Read when the queued call runs, so the worker has to store its result before it calls Done.
    // Results other than the two failures end the dialog without a message.
    int result = m_Params.Result;
    if (result == DownloadFailed || result == InstallFailed) {
        QMessageBox box(QMessageBox::Critical, Text(IDS_CAPTION),
                        Text(result == DownloadFailed ? IDS_DOWNLOAD_ERROR : IDS_INSTALL_ERROR), QMessageBox::Ok, this);
        box.setObjectName("UpdaterMessage");
        if (m_DismissMessages) {
            std::fprintf(stderr, "%s\n", box.text().toUtf8().constData());
            // Has to be scheduled before exec, which blocks; the timer then fires inside the box's
            // own event loop.
            QTimer::singleShot(0, &box, &QMessageBox::accept);
        }
        box.exec();
    }
    done(0);
}

void CUpdateDialog::closeEvent(QCloseEvent* event) {
    // The window's close box: as the dialog's WM_CLOSE.
    event->ignore();
    // The ignored event does not close the window itself; done() does so at the end of this call.
    OnWorkerDone();
}

// QDialog calls this for the Escape key too. The base version is not called, since it would close
// the dialog before the worker has reported its end.
void CUpdateDialog::reject() {
    // Cancel only asks the worker to stop.
    if (m_Params.CancelEvent) m_Params.CancelEvent->Set();
}

// ---- CQtDialogHost ----------------------------------------------------------------------------

void CQtDialogHost::RunUpdateDialog(CUpdateThreadParams& params, const StartWorker& startWorker) {
    // Declared before the dialog, so it is destroyed after it; widgets need a living QApplication.
    // An existing application is reused. QApplication keeps a reference to the argument count, so
    // it is given the member and not a local copy.
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) app = std::make_unique<QApplication>(m_Argc, m_Argv);
    CUpdateDialog dialog(params, startWorker);
    dialog.set_DismissMessages(m_DismissMessages);
    dialog.exec();
}

}  // namespace Updater
