#pragma once
// CFinishedPage: the sync run's "Finished" page, and the base of the
// migration's finished page. Each activation reads the task's result and
// report, shows the outcome texts and count lines, sends the metrics report
// (event 12; 13 for a migration) and, after a lost link (result 8), offers
// "Exit". Next leads back to "Tools" while the link is up, else ends the
// application; View Log opens the engine's log with the desktop's opener
// (xdg-open) and shows 126 when that fails.
#include <functional>
#include "Base/SmartPtr.h"
#include "HVSync/Shell/OrvellePage.h"
#include "OrvelleLib/Sync/SyncLog.h"

namespace HVShare {

class CFinishedPage : public COrvellePage {
public:
    explicit CFinishedPage(UILib::CWizard* wizard);
    ~CFinishedPage() override;

    Base::String GetPageName() override { return u"Finished"; }
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnActivatePage() override;

    void OnNext();
    void OnViewLog();

    // Opens a native path with the desktop's opener ("xdg-open" found on
    // PATH, given the path as its one argument) without waiting for it:
    // false when it could not be started. When it ends, `ended` is called on
    // the user-interface thread with whether it ended with status 0 (an
    // opener may wait for the viewer it starts).
    static bool OpenWithDesktop(const std::string& nativePath, std::function<void(bool)> ended);

    UILib::CSvgStaticImage WarningImage;
    UILib::CSvgStaticImage SentImage;
    UILib::CSvgStaticImage ReceivedImage;

protected:
    CFinishedPage(UINT templateId, UILib::CWizard* wizard);
    // The run's result and report (none when no report was made).
    virtual void GetRun(int& result, Base::SmartPtr<OrvelleLib::CSyncReport>& report);
    virtual Base::String GetLogFilePath();
    virtual int IsMigration() const { return 0; }

private:
    void SetText(int id, const Base::String& text);
    Base::String TemplateText(int id) const;
};

}  // namespace HVShare
