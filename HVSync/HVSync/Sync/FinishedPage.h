#pragma once
// CFinishedPage: the sync run's "Finished" page, and the base of the
// migration's finished page. Each activation reads the task's result and
// report, shows the outcome texts and count lines (a cancelled run, result
// 7: "Finished" and the system's text of a cancelled operation, 1223), sends
// the metrics report
// (event 12; 13 for a migration) and, after a lost link (result 8), offers
// "Exit". Next leads back to "Tools" while the link is up, else ends the
// application; View Log opens the engine's log with the desktop's opener
// (xdg-open, else a text viewer or editor found on PATH) and shows 126 with
// the log's path when none could.
#include <functional>
#include <string>
#include <vector>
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
    // PATH, given the path as its one argument) without waiting for it, and
    // where that ends with a failure, with the next text viewer or editor of
    // LogOpenersOnPath: false when none could be found. When the last one
    // tried ends, `ended` is called on the user-interface thread with whether
    // one ended with status 0 (an opener may wait for the viewer it starts).
    static bool OpenWithDesktop(const std::string& nativePath, std::function<void(bool)> ended);
    // The programs found on PATH that may open a text file, in the order
    // they are tried: xdg-open, then common text viewers and editors.
    static std::vector<std::string> LogOpenersOnPath();
    // 126's text, and the log's path on a line of its own.
    static Base::String LogOpenErrorText(const Base::String& logPath);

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
