#include "HVSync/Sync/FinishedPage.h"

#include <spawn.h>
#include <cstdlib>
#include <string>
#include <vector>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSync/Shell/UiState.h"
#include "AdvancedPlatform/SystemUtil.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

extern char** environ;

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
SmartPtr<CUiState> Ui() { return CUiState::get_Instance(); }

struct Texts {
    UINT title, message;
};
}  // namespace

CFinishedPage::CFinishedPage(UILib::CWizard* wizard) : CFinishedPage(IDD_SYNC_FINISHED, wizard) {}

CFinishedPage::CFinishedPage(UINT templateId, UILib::CWizard* wizard)
    : COrvellePage(templateId, wizard),
      WarningImage(Platform::CUtil::LoadTextResource(IDR_WARNING_SMALL, u"RT_SVG", nullptr)),
      SentImage(Platform::CUtil::LoadTextResource(IDR_SENT_SMALL, u"RT_SVG", nullptr)),
      ReceivedImage(Platform::CUtil::LoadTextResource(IDR_RECEIVED_SMALL, u"RT_SVG", nullptr)) {
    SecondButtonId = 0;
    LinkButtonId = IDC_VIEW_LOG;
    OnCommandId(IDC_NEXT, [this] { OnNext(); });
    OnCommandId(IDC_VIEW_LOG, [this] { OnViewLog(); });
}

CFinishedPage::~CFinishedPage() = default;

void CFinishedPage::DoDataExchange(UILib::CDataExchange* pDX) {
    COrvellePage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_WARNING_IMAGE, WarningImage);
    UILib::DDX_Control(pDX, IDC_SENT_IMAGE, SentImage);
    if (!IsMigration()) UILib::DDX_Control(pDX, IDC_RECEIVED_IMAGE, ReceivedImage);
}

BOOL CFinishedPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    LinkButton.hide();
    WarningImage.hide();
    return 1;
}

String CFinishedPage::TemplateText(int id) const {
    const UILib::CDialogTemplate* t = GetTemplate();
    const UILib::CDialogItem* item = t ? t->Find(id) : nullptr;
    return item ? item->Text : String(u"");
}

void CFinishedPage::SetText(int id, const String& text) {
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(id))) {
        label->setText(UILib::ToQString(text));
        label->repaint();
    }
}

void CFinishedPage::GetRun(int& result, SmartPtr<OrvelleLib::CSyncReport>& report) {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Ui()->GetSyncEngine();
    result = engine && engine->SynchronizeTask ? static_cast<int>(engine->SynchronizeTask->Result) : 0;
    report = engine && engine->SynchronizeTask ? engine->SynchronizeTask->Report : nullptr;
}

String CFinishedPage::GetLogFilePath() {
    SmartPtr<OrvelleLib::CSyncEngine> engine = Ui()->GetSyncEngine();
    return engine ? engine->LogFilePath : String(nullptr);
}

void CFinishedPage::OnActivatePage() {
    COrvellePage::OnActivatePage();
    int result = 0;
    SmartPtr<OrvelleLib::CSyncReport> report;
    GetRun(result, report);
    const bool migration = IsMigration() != 0;

    // The outcome: the template's texts for a run that ended well.
    String title = TemplateText(IDC_TITLE), message = TemplateText(IDC_FINISHED_MESSAGE);
    bool warning = false;
    if (result == OrvelleLib::SyncResultCanceled) {
        // The person stopped it: the template's title, and the system's own
        // text for an operation the user cancelled.
        message = Platform::CUtil::GetErrorMessage(ERROR_CANCELLED);
    } else if (result != OrvelleLib::SyncResultNotEnoughSpace && result != OrvelleLib::SyncResultCompleted) {
        Texts texts{};
        if (result == OrvelleLib::SyncResultConnectionFailed)
            texts = migration ? Texts{IDS_MIGRATION_LOST_TITLE, IDS_MIGRATION_LOST_TEXT}
                              : Texts{IDS_SYNC_LOST_TITLE, IDS_SYNC_LOST_TEXT};
        else if (result == OrvelleLib::SyncResultCompletedWithFailures)
            texts = migration ? Texts{IDS_MIGRATION_ERRORS_TITLE, IDS_MIGRATION_ERRORS_TEXT}
                              : Texts{IDS_SYNC_ERRORS_TITLE, IDS_SYNC_ERRORS_TEXT};
        else
            texts = migration ? Texts{IDS_MIGRATION_FAILED_TITLE, IDS_MIGRATION_FAILED_TEXT}
                              : Texts{IDS_SYNC_FAILED_TITLE, IDS_SYNC_FAILED_TEXT};
        warning = result == OrvelleLib::SyncResultCompletedWithFailures;
        if (migration) {
            title = Platform::CUtil::LoadStr(texts.title);
            message = Platform::CUtil::LoadStr(texts.message);
        } else {
            SmartPtr<UILib::CApplicationBranding> branding = UILib::CApplicationBranding::get_Instance();
            title = branding ? branding->LoadString(texts.title) : Platform::CUtil::LoadStr(texts.title);
            message = branding ? branding->LoadString(texts.message) : Platform::CUtil::LoadStr(texts.message);
        }
    }
    SetText(IDC_TITLE, title);
    SetText(IDC_FINISHED_MESSAGE, message);
    WarningImage.setVisible(warning);

    // The count lines.
    LinkButton.hide();
    if (report) {
        auto line = [](UINT format, uint32_t count, uint64_t bytes) {
            const String size =
                count != 0 ? String::Format(u" (%s)", Platform::CUtil::FormatByteSize(bytes)) : String(u"");
            return String::Format(Platform::CUtil::LoadStr(format).c_str(), static_cast<int>(count), size);
        };
        SetText(IDC_SENT_LINE, line(migration ? IDS_FILES_COPIED : IDS_FILES_SENT, report->SendSuccesses,
                                    report->SentBytes));
        if (!migration) SetText(IDC_RECEIVED_LINE, line(IDS_FILES_RECEIVED, report->ReceiveSuccesses, report->ReceivedBytes));
        if (!report->LogFilePath.IsNull() && report->LogFilePath.get_Length() > 0) LinkButton.show();
    } else {
        SetText(IDC_SENT_LINE, TemplateText(IDC_SENT_LINE));
        if (!migration) SetText(IDC_RECEIVED_LINE, TemplateText(IDC_RECEIVED_LINE));
    }

    if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = Ui()->get_MetricsReporter())
        HVSyncLib::COrvelleMetrics::SubmitSyncReport(reporter, migration ? 13 : 12,
                                                     static_cast<OrvelleLib::SyncResult>(result), report);

    if (result == OrvelleLib::SyncResultConnectionFailed) {
        FirstButton.setText(UILib::ToQString(Platform::CUtil::LoadStr(IDS_EXIT)));
        if (migration) {
            UILib::AfxMessageBox(IDS_MIGRATION_LOST_EXIT, MB_OK | MB_ICONWARNING);
        } else if (Ui()->ClaimConnectionLoss()) {
            // One lost link, one answer: a page that already told about it
            // has restarted the run.
            UILib::AfxMessageBox(IDS_CONNECTION_LOST, MB_OK | MB_ICONWARNING);
            Ui()->RestartElevated();
        }
    } else {
        FirstButton.setText(UILib::ToQString(Platform::CUtil::LoadStr(IDS_NEXT)));
    }
}

void CFinishedPage::OnNext() {
    if (HVSyncLib::CCoreUiState::IsConnected()) {
        OwnerWizard->GoToPage(u"Tools");
        Ui()->NotifyRemoteIdle();
        return;
    }
    HVSyncLib::CCoreUiState::Disconnect();
    OwnerWizard->Finish();
}

std::vector<std::string> CFinishedPage::LogOpenersOnPath() {
    // The desktop's opener first; where it has nothing for a text file (a
    // plain window manager), a text viewer or editor that desktops bring.
    static const char* const kOpeners[] = {"xdg-open", "gnome-text-editor", "gedit",   "kate",
                                           "kwrite",   "mousepad",          "xed",     "pluma",
                                           "featherpad", "geany",           "l3afpad", "leafpad",
                                           "xedit"};
    const char* path = std::getenv("PATH");
    const std::vector<std::string> environment{std::string("PATH=") + (path ? path : "")};
    std::vector<std::string> found;
    for (const char* name : kOpeners) {
        std::string program = AdvancedPlatform::CSystemUtil::FindProgram(name, environment);
        if (!program.empty()) found.push_back(std::move(program));
    }
    return found;
}

bool CFinishedPage::OpenWithDesktop(const std::string& nativePath, std::function<void(bool)> ended) {
    std::vector<std::string> openers = LogOpenersOnPath();
    if (openers.empty()) return false;
    // The openers are tried one after the other on a thread of their own,
    // each waited for (an opener may wait for the viewer it starts); the end
    // is told on the user-interface thread. The thread starts them with the
    // environment as it is now: the process's own may change meanwhile.
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
    std::thread([openers = std::move(openers), path = nativePath, environment = std::move(environment),
                 ended = std::move(ended)]() mutable {
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        bool ok = false;
        for (const std::string& program : openers) {
            std::string opener = program, argument = path;
            char* argv[] = {opener.data(), argument.data(), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, envp.data()) != 0) continue;
            int status = 0;
            bool reaped = true;
            while (waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) {
                    reaped = false;
                    break;
                }
            }
            if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                ok = true;
                break;
            }
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [ended = std::move(ended), ok] { if (ended) ended(ok); }, Qt::QueuedConnection);
    }).detach();
    return true;
}

String CFinishedPage::LogOpenErrorText(const String& logPath) {
    String text = Platform::CUtil::LoadStr(IDS_LOG_OPEN_ERROR);
    if (logPath.IsNull() || logPath.get_Length() == 0) return text;
    // Where nothing could open it, the person can still find it.
    text += u"\n";
    text += logPath.c_str();
    return text;
}

void CFinishedPage::OnViewLog() {
    const String path = GetLogFilePath();
    if (path.IsNull() || path.get_Length() == 0) {
        UILib::AfxMessageBox(IDS_LOG_OPEN_ERROR);
        return;
    }
    QPointer<CFinishedPage> page(this);
    const bool started = OpenWithDesktop(path.ToUtf8String(), [page, path](bool ok) {
        if (!ok && page) UILib::AfxMessageBox(LogOpenErrorText(path).c_str());
    });
    if (!started) UILib::AfxMessageBox(LogOpenErrorText(path).c_str());
}

}  // namespace HVShare
