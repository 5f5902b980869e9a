#pragma once
// The test control of a build with HV_TEST_CONTROL: when the environment
// variable HALVERN_SHARE_TEST_CONTROL names a path, HVShare serves a Unix
// socket there (mode 0600, peers of this uid only), one command a line, each
// answered by one line "ok ..." or "err ...", on the user-interface thread
// (a QSocketNotifier, so also inside modal loops).
//
//   page                  the current page's name
//   wait-page NAME MS     "ok NAME" once the current page is NAME, "err timeout on ..." after MS
//   wait-modal CLASS MS   the same for the class of the active modal window
//   text P                the text of P (newlines as \n; a combo box's current item)
//   state P               "visible=1 enabled=1 checked=0 minimised=0"
//   rect P                "x y w h" in screen pixels ("err ..." on Wayland, where
//                         a window's place on the screen is unknown; so item-rect)
//   click P               queued: clicks the button P (or triggers the action P)
//   type P TEXT           sets the text of the edit P
//   modal                 the active modal window: "CLASS\tCAPTION\tTEXT"
//   answer ID             ends the active modal window with the command ID
//   close [P]             queued: the close box of the main window (or of the window of P)
//   grab P FILE           a PNG of P
//   connected             "ok 1" when the core's cable or network channel has its peer, else "ok 0"
//   key P SEQ             queued: the key sequence SEQ ("Ctrl+T") to P, which gets the focus
//   combo P DATA          queued: selects the item of the combo box P whose data (else text) is DATA
//   tree-select P T1/T2   selects the tree item at these texts from the top, expanding on the way
//   tree-check P T1/T2 0|1  unticks or ticks that item's check box (toggled as a click would)
//   item-rect P T1/T2     "x y w h" in screen pixels: the shown part of the tree item at these
//                         texts (as tree-select, expanding on the way) or of the list row with
//                         the text TEXT, scrolled into view; P a view or a widget showing one;
//                         or of the title or item with the text TEXT ("&View") of the menu
//                         bar or menu P (an open menu is the top-level window QMenu)
//   minimise P            minimises the window of P
//   rows P                the texts (first column) of the rows shown by the list or tree P
//                         (a tree's items under expanded ones, depth first), tab-separated,
//                         and "\tselected=" with the selected ones, tab-separated
//   value P               the progress bar P: "VALUE MINIMUM MAXIMUM"
//   focus                 the widget with the keyboard focus: "CLASS\tTEXT" (as `text`)
//   has-focus P           "ok 1" when P has the keyboard focus (in the active window), else "ok 0"
//
// tree-select, tree-check, item-rect and rows first finish the folder listings
// that a file view (the folder tree, the file list) runs in the background: a
// view, or a widget around it, with a WaitForListings() slot or invokable.
//
// P: a top-level window (its class, such as COrvelleDlg, CEulaDialog,
// CAboutDlg, CMessageBox, or a wizard page's name), then control ids:
// "CEulaDialog/1113", "Introduction/1002".
#include "OsLayer/Win32Values.h"
#include <memory>
#include <string>
#include <vector>

#include <QObject>

class QSocketNotifier;
class QWidget;
class QTimer;

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

class CTestControl : public QObject {
public:
    // Null when the variable is unset or the socket cannot be made.
    static std::unique_ptr<CTestControl> FromEnvironment();
    explicit CTestControl(int listenFd, std::string path);
    ~CTestControl() override;

    // The widget of a path, or null.
    static QWidget* Resolve(const std::string& path);
    static size_t TargetEnd(const std::string& rest);

private:
    struct Client;
    void OnAccept();
    void OnReadable(Client* client);
    void Execute(Client* client, const std::string& line);
    void Reply(Client* client, const std::string& answer);
    void DropClient(Client* client);

    int m_listenFd;
    std::string m_path;
    QSocketNotifier* m_acceptNotifier = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
};

}  // namespace HVShare
