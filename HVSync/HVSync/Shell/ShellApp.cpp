/*
 * Lets windows reach the running application object: idle updates go to the frames whose ids
 * FrameWindows holds, and ToolOwner picks an owner from MainDialog or the active window.
 */
#include "HVSync/Shell/ShellApp.h"

#include <QApplication>
#include <QCoreApplication>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "OsLayer/Sync/Messages.h"

namespace HVShare {

CShellApp::CShellApp(int& argc, char** argv) : CStyledApp(argc, argv), FrameWindows(new Base::List<uint64_t>()) {}

CShellApp* CShellApp::get_Instance() { return dynamic_cast<CShellApp*>(QCoreApplication::instance()); }

void CShellApp::IdleUpdateFrames() {
    // The count is read on each pass, so a list that changes while a frame handles its message
    // stays within bounds.
    for (int i = 0; i < FrameWindows->get_Count(); ++i) {
        const Os::HWND window = static_cast<Os::HWND>(FrameWindows->get_Item(i));
        if (Os::IsWindow(window)) Os::SendMessage(window, WM_IDLEUPDATECMDUI, 1, 0);
    }
}

QWidget* CShellApp::ToolOwner(const QWidget* frame) {
    CShellApp* app = get_Instance();
    QWidget* owner = app && app->MainDialog && app->MainDialog->isVisible() ? app->MainDialog : nullptr;
    if (!owner) owner = QApplication::activeWindow();
    return owner == frame ? nullptr : owner;
}

}  // namespace HVShare
