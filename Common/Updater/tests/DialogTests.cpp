// Dialog 129 on Qt's offscreen platform: its geometry and texts, Cancel, the
// worker's queued calls, and the message boxes of results 3 and 4.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "OsLayer/Sync/Event.h"
#include "Updater/Program/UpdateDialog.h"
#include "Updater/UpdaterTypes.h"

namespace {

using namespace Updater;

// Drives the real update dialog without a display and checks what a user would see of it. One
// QApplication is created before the first test and destroyed after the last, because widgets need
// it. DialogRun opens the dialog, keeps the progress sink that the dialog hands to its start
// callback, and plays the worker from inside the event loop while a timer reads and closes message
// boxes. A test's steps set params.Result first and then call Done(), which ends the dialog.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // A platform named in the environment stays in force. The variable has to be set before
        // QApplication is constructed, since that is when Qt picks the platform.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps referring to argc and argv, so both are static and outlive it.
        static int argc = 1;
        static char name[] = "Updater_tests";
        static char* argv[] = {name, nullptr};
        m_App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_App.reset(); }

private:
    std::unique_ptr<QApplication> m_App;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplication());

// Runs `steps` on the dialog's event loop once the worker was "started";
// the sink the dialog handed over is in `sink`.
struct DialogRun {
    // The tests write Result after the dialog was constructed and expect it to act on that later
    // value.
    CUpdateThreadParams params;
    Os::Event cancel{Os::EventReset::Manual};
    // Held beyond the dialog's life, so that a test can still make a late call on it.
    std::shared_ptr<IProgress> sink;
    std::string boxText, boxCaption;
    bool boxShown = false;

    void Run(const std::function<void(CUpdateDialog&)>& steps) {
        params.Mode = UpdaterMode::Update;
        params.CancelEvent = &cancel;
        CUpdateDialog dialog(params, [&](std::shared_ptr<IProgress> s) {
            sink = s;
            // The zero timer defers the steps to the running event loop instead of calling them
            // inside the start callback. With the dialog as context object, the call is dropped if
            // the dialog is gone.
            QTimer::singleShot(0, &dialog, [&] { steps(dialog); });
            return true;
        });
        // Whatever message box comes up is read and closed.
        QTimer watcher;
        // A message box blocks in its own nested event loop, which still fires timers, so polling
        // can reach it. The cast gives null for the update dialog itself, which is therefore left
        // open.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxShown = true;
                boxText = box->text().toStdString();
                boxCaption = box->windowTitle().toStdString();
                box->accept();
            }
        });
        watcher.start(10);
        // Blocks until the dialog ends, so the steps must lead to Done().
        dialog.exec();
    }
};

TEST(UpdateDialog, GeometryAndTexts) {
    RegisterUpdaterStrings();
    DialogRun run;
    run.Run([&](CUpdateDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Software Update");
        if (d.logicalDpiX() == 96 && d.logicalDpiY() == 96) {
            EXPECT_EQ(d.size(), QSize(320, 166));
            EXPECT_EQ(d.Icon()->geometry(), QRect(143, 21, 30, 33));
            EXPECT_EQ(d.StatusText()->geometry(), QRect(21, 67, 284, 13));
            EXPECT_EQ(d.ProgressBar()->geometry(), QRect(32, 94, 257, 16));
            EXPECT_EQ(d.CancelButton()->geometry(), QRect(122, 127, 75, 23));
        } else {
            // Another DPI fails the test, so the geometry checks can't be passed over silently.
            ADD_FAILURE() << "the offscreen screen is not at 96 DPI: " << d.logicalDpiX();
        }
        EXPECT_EQ(d.StatusText()->text().toStdString(), "Initializing...");
        EXPECT_EQ(d.CancelButton()->text().toStdString(), "Cancel");
        EXPECT_EQ(d.palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_EQ(d.ProgressBar()->maximum(), 100);
        // These conversions give the 320 by 166 pixels expected as the dialog's size above.
        EXPECT_EQ(d.DluToX(213), 320);
        EXPECT_EQ(d.DluToY(102), 166);
        run.params.Result = Updated;
        run.sink->Done();
    });
    EXPECT_FALSE(run.boxShown);
}

TEST(UpdateDialog, CancelOnlyAsksAndTheWorkerEndsIt) {
    DialogRun run;
    run.Run([&](CUpdateDialog& d) {
        // The worker's calls come from another thread, queued.
        std::thread worker([&] {
            run.sink->SetRange(10000);
            run.sink->SetPos(2500);
            run.sink->SetText(u"Downloaded 1 KB of 4 KB");
        });
        // Joining here blocks the event loop, so the queued calls are not delivered yet; the
        // checks wait for a later turn.
        worker.join();
        QTimer::singleShot(0, &d, [&] {
            EXPECT_EQ(d.ProgressBar()->maximum(), 10000);
            EXPECT_EQ(d.ProgressBar()->value(), 2500);
            EXPECT_EQ(d.StatusText()->text().toStdString(), "Downloaded 1 KB of 4 KB");
            d.CancelButton()->click();
            EXPECT_TRUE(run.cancel.IsSignalled());
            EXPECT_TRUE(d.isVisible());  // stays until the worker is done
            // After the cancel the progress is no longer shown.
            run.sink->SetPos(9000);
            run.sink->SetText(u"late");
            // One more turn gives the late calls their chance to arrive; checked at once, the old
            // values would prove nothing.
            QTimer::singleShot(0, &d, [&] {
                EXPECT_EQ(d.ProgressBar()->value(), 2500);
                EXPECT_EQ(d.StatusText()->text().toStdString(), "Downloaded 1 KB of 4 KB");
                EXPECT_TRUE(d.isVisible());
                run.params.Result = Canceled;
                run.sink->Done();
            });
        });
    });
    EXPECT_FALSE(run.boxShown);
    // The dialog is gone: a late call of the worker does nothing.
    run.sink->SetPos(1);
    run.sink->Done();
}

TEST(UpdateDialog, FailedDownloadsAndInstallationsAreShown) {
    RegisterUpdaterStrings();
    struct Case {
        int result;
        const char* text;  // null: no box
    } cases[] = {
        {DownloadFailed, "There was an error downloading the update.  Please try again later."},
        {InstallFailed,
         "There was an error installing the update.  The program has not been updated.\n\nPlease make sure all "
         "applications are closed, and try it again."},
        {Updated, nullptr},
        {UpToDate, nullptr},
        {Canceled, nullptr},
        {NotRun, nullptr},
        {InfoFailed, nullptr},
    };
    // A new DialogRun for each case, because boxShown is never set back to false.
    for (const Case& c : cases) {
        DialogRun run;
        run.Run([&](CUpdateDialog&) {
            run.params.Result = c.result;
            run.sink->Done();
        });
        EXPECT_EQ(run.boxShown, c.text != nullptr) << c.result;
        if (c.text) {
            EXPECT_EQ(run.boxText, c.text);
            EXPECT_EQ(run.boxCaption, "Software Updater");
        }
    }
}

// Nobody calls Done() here: the false from the start callback alone has to make exec() return,
// with 0. No watcher runs either, so a message box would hang the test.
TEST(UpdateDialog, AWorkerThatCannotStartEndsTheDialog) {
    CUpdateThreadParams params;
    Os::Event cancel(Os::EventReset::Manual);
    params.CancelEvent = &cancel;
    CUpdateDialog dialog(params, [](std::shared_ptr<IProgress>) { return false; });
    EXPECT_EQ(dialog.exec(), 0);
}

}  // namespace
