#pragma once
// CShellApp: what every window of the desktop application reaches of the
// application object: the open modeless frames (explorer, remote screen) and
// the main dialog. The application object (App/OrvelleApp.h) derives from it
// and fills both; the in-process tests run inside a CShellApp of their own.
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "UILib/Kit/StyledApp.h"

class QWidget;

namespace HVShare {

class COrvelleDlg;

class CShellApp : public UILib::CStyledApp {
public:
    CShellApp(int& argc, char** argv);

    // The application object when it is a CShellApp, else null.
    static CShellApp* get_Instance();
    // WM_IDLEUPDATECMDUI (TRUE) to every open frame window of FrameWindows.
    virtual void IdleUpdateFrames();
    // The window a tool frame (explorer, remote screen) opens from, whose
    // screen it opens on: the main dialog while it is shown, else the
    // active window (null without either; never `frame` itself).
    static QWidget* ToolOwner(const QWidget* frame);

    // The window ids of the open modeless frames (explorer, remote screen).
    Base::SmartPtr<Base::List<uint64_t>> FrameWindows;
    // The main dialog while it exists.
    COrvelleDlg* MainDialog = nullptr;
};

}  // namespace HVShare
