// The connection pages' templates, pictures and strings.
#include "HVSync/Connection/ConnectionResources.h"

#include <iterator>
#include <mutex>

#include "Base/StringTable.h"
#include "HVSync/Shell/ResourceTables.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "UILib/Kit/DialogTemplate.h"

#ifndef HV_DOWNLOAD_URL
// Used when the build does not define the address. A build that does must give a plain quoted
// literal, since HV_WIDEN puts a u directly in front of it.
#define HV_DOWNLOAD_URL ""
#endif

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Pastes the u prefix onto its argument as written, because operands of ## are not expanded first.
#define HV_WIDEN2(x) u##x
// The extra level expands the argument before the paste. Calling HV_WIDEN2(HV_DOWNLOAD_URL)
// directly would produce the unknown name uHV_DOWNLOAD_URL instead of a char16_t literal.
#define HV_WIDEN(x) HV_WIDEN2(x)

// Texts by string id. Adjacent literals join into one string, so the spaces at the end of a piece
// are part of the sentence. IDS_CONFIRM_PEER is a format: CConnectWifiPage passes it one argument,
// the peer's address, so it must keep exactly one %s. The <appname> marker is stored as it stands;
// nothing in this file replaces it.
const Base::StringTableEntry kStrings[] = {
    {IDS_SESSION_CLOSE_HINT,
     u"Closing this screen or disconnecting the Halvern\u2122 cable will end the <appname> session."},
    {IDS_SESSION_FILES,
     u"A file session is open on the other PC, this PC files are visible and available to transfer on the other PC."},
    {IDS_SESSION_SCREEN,
     u"A screen sharing session is open on the other PC, this PCs screen is visible to the other PC."},
    {IDS_DOWNLOAD_NOTE,
     u"Note: You need to visit this website on your other computer, to install the required software."},
    {IDS_CABLE_DETECTED, u"Cable detected, please wait..."},
    {IDS_WAITING_FOR_CONNECTION, u"Waiting for connection..."},
    {IDS_CONNECT_INSTRUCTIONS,
     u"- Connect both computers through their Halvern\u2122 ports, using a Halvern\u2122 cable.  Only Halvern\u2122 "
     u"ports will work.\n\n- Make sure that <appname> software is installed and running on the other computer.  "
     u"You can download it from:"},
    {IDS_DOWNLOAD_URL, HV_WIDEN(HV_DOWNLOAD_URL)},
    {IDS_CONNECT_INSTRUCTIONS_CABLE,
     u"- Connect both computers via their Halvern\u2122 port, using a Halvern\u2122 cable.  You can also connect two "
     u"computers\n   through a Halvern\u2122 dock or Halvern\u2122 monitor.\n\n- Make sure that <appname> software is "
     u"installed and running on the other computer.  You can download it from:"},
    {IDS_CABLE_METHOD_DESCRIPTION,
     u"Both computers require Halvern\u2122 ports.  Connect them with a Halvern\u2122 cable."},
    {IDS_NETWORK_METHOD_DESCRIPTION, u"Connect via your local network, over WiFi or wired connections."},
    {IDS_CONFIRM_NUMBER_PROMPT,
     u"Check that the other computer shows this same number.  Confirm only if it does; if it shows another "
     u"number, cancel."},
    {IDS_CONFIRM_PEER, u"The other computer: %s"},
    {IDS_CONFIRM_WAITING, u"Waiting for the other computer's user to confirm the same number..."},
};

// The pictures: two computers and a cable, the cable's plug, the network
// (the welcome banner and the session picture are the shell's).
const char kConnectSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\" viewBox=\"0 0 120 80\">"
    "<rect x=\"4\" y=\"10\" width=\"46\" height=\"34\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<rect x=\"70\" y=\"10\" width=\"46\" height=\"34\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<path d=\"M27 44 V62 H93 V44\" stroke=\"#444\" stroke-width=\"3\" fill=\"none\"/></svg>";
// The cable is centred on its plug: the plug spans y 10 to 22 and the cable y 14 to 18, both with
// their middle at 16.
const char kCableHintSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"32\" viewBox=\"0 0 48 32\">"
    "<rect x=\"2\" y=\"10\" width=\"20\" height=\"12\" rx=\"2\" fill=\"#444\"/>"
    "<rect x=\"22\" y=\"14\" width=\"24\" height=\"4\" fill=\"#444\"/></svg>";
// Two arcs above a dot, all symmetrical about x = 20. The view box equals the picture's size, so
// the coordinates are pixels at the natural size.
const char kNetworkSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" viewBox=\"0 0 40 40\">"
    "<path d=\"M4 16 Q20 2 36 16\" stroke=\"#1a73c8\" stroke-width=\"3\" fill=\"none\"/>"
    "<path d=\"M10 22 Q20 13 30 22\" stroke=\"#1a73c8\" stroke-width=\"3\" fill=\"none\"/>"
    "<circle cx=\"20\" cy=\"30\" r=\"4\" fill=\"#1a73c8\"/></svg>";

// Shared by the buttons that are drawn by code and reached with Tab. The check box of the
// introduction cannot use it: button types share the same low bits, and BS_AUTOCHECKBOX (0x3)
// combined with BS_OWNERDRAW (0xB) is just 0xB, which is no check box any more.
constexpr DWORD kButton = WS_TABSTOP | BS_OWNERDRAW;

// An empty child template of the common page size, returned by value so that each chain of Add
// calls starts afresh. Rectangles are x, y, width and height: Next at {436, 236, 50, 16} ends at
// 486 by 252, inside the 500 by 260 page.
CDialogTemplate Page() { return CDialogTemplate(u"", 500, 260, WS_CHILD); }

// Builds the five page templates. The ids tie each control to its page's code, so a control that
// is renumbered or dropped here has to change there too. Statics with empty text only reserve a
// place, for text set at run time or for a picture (SS_OWNERDRAW).
void RegisterTemplates() {
    CDialogTemplate::Register(
        IDD_INTRO, Page()
                       .Add(IDC_TITLE, ControlKind::Static, u"Welcome to <appname>", {20, 14, 460, 20})
                       .Add(IDC_PAGE_TEXT, ControlKind::Static, u"", {20, 44, 460, 112})
                       .Add(IDC_INTRO_IMAGE, ControlKind::Static, u"", {20, 162, 460, 60}, SS_OWNERDRAW)
                       .Add(IDC_SHOW_NEXT_TIME, ControlKind::Button, u"Show this next time", {20, 238, 160, 12},
                            WS_TABSTOP | BS_AUTOCHECKBOX)
                       .Add(IDC_HELP, ControlKind::Button, u"", {360, 236, 16, 16}, kButton)
                       .Add(IDC_NEXT, ControlKind::Button, u"&Next >", {436, 236, 50, 16}, kButton));
    // Text keeps to the left column, x 20 to 320, and the pictures start at 336. Next is added
    // like on the introduction page and hidden in the step that follows.
    CDialogTemplate::Register(
        IDD_CONNECT,
        Page()
            .Add(IDC_TITLE, ControlKind::Static, u"Connect both Computers", {20, 14, 460, 20})
            .Add(IDC_PAGE_TEXT, ControlKind::Static, u"", {20, 44, 300, 92})
            .Add(IDC_DOWNLOAD_LINK, ControlKind::Button, u"", {20, 140, 300, 14}, kButton)
            .Add(IDC_CONNECT_STATUS, ControlKind::Static, u"Waiting for connection...", {20, 172, 300, 16}, SS_NOTIFY)
            .Add(IDC_CONNECT_IMAGE, ControlKind::Static, u"", {336, 44, 150, 100}, SS_OWNERDRAW)
            .Add(IDC_CABLE_HINT_IMAGE, ControlKind::Static, u"", {336, 148, 60, 40}, SS_OWNERDRAW)
            .Add(IDC_HELP, ControlKind::Button, u"", {360, 236, 16, 16}, kButton)
            .Add(IDC_NEXT, ControlKind::Button, u"&Next >", {436, 236, 50, 16}, kButton));
    {
        // Next is hidden in the template.
        CDialogTemplate connect = *CDialogTemplate::Load(IDD_CONNECT);
        // Works on a copy of the template registered just above, so that registration has to come
        // first. Only the visible bit is cleared; the tab stop and owner-draw styles stay, and
        // showing the button later needs no other change.
        for (UILib::CDialogItem& item : connect.Items)
            if (item.Id == IDC_NEXT) item.Style &= ~WS_VISIBLE;
        // Stores the edited copy under the same id. Without this the change would be lost with the
        // local variable.
        CDialogTemplate::Register(IDD_CONNECT, connect);
    }
    // There is no Next here, because each of the two large buttons stands for a choice. Back ends
    // at x 430 and leaves the usual place of Next, from 436, empty. The choices are 60 high with a
    // gap of 10: the first ends at 134, the second starts at 144.
    CDialogTemplate::Register(
        IDD_CONNECT_METHOD,
        Page()
            .Add(IDC_TITLE, ControlKind::Static, u"How would you like to connect to the other computer?",
                 {20, 14, 460, 20})
            .Add(IDC_PAGE_TEXT, ControlKind::Static,
                 u"Select how you would like to connect to your other computer.  Note that a Halvern\u2122 cable "
                 u"provides the best possible transfer speeds and experience.",
                 {20, 40, 460, 24})
            .Add(IDC_CABLE_METHOD, ControlKind::Button, u"Halvern\u2122 Cable (Recommended)", {20, 74, 460, 60},
                 kButton)
            .Add(IDC_NETWORK_METHOD, ControlKind::Button, u"WiFi or Local Network", {20, 144, 460, 60}, kButton)
            .Add(IDC_HELP, ControlKind::Button, u"", {360, 236, 16, 16}, kButton)
            .Add(IDC_BACK, ControlKind::Button, u"< &Back", {380, 236, 50, 16}, kButton));
    // The codes and the confirmation both start at y 80 and overlap; CConnectWifiPage::ShowStage
    // makes one set visible at a time. It names 1117 and 1118 as bare numbers too, so they must be
    // changed in both places. The local code (x 32 to 308, y 150 to 176) lies within its group box
    // (x 20 to 320, y 132 to 188). The <passcode> text stands only until a pairing sets the real
    // code. The limit of 8 characters comes from the page, not from this template.
    CDialogTemplate::Register(
        IDD_CONNECT_WIFI,
        Page()
            .Add(IDC_TITLE, ControlKind::Static, u"Enter the passcode shown on the other computer", {20, 14, 460, 20})
            .Add(IDC_PAGE_TEXT, ControlKind::Static,
                 u"A passcode is required for a secure connection.  Launch the software on the other computer if you "
                 u"have not already done so, and select the \"Wifi or Local Network\" option on that computer.",
                 {20, 40, 460, 30})
            .Add(1117, ControlKind::Static, u"Enter the passcode from the OTHER computer:", {20, 80, 300, 12})
            .Add(IDC_REMOTE_CODE, ControlKind::Edit, u"", {20, 94, 140, 22}, WS_TABSTOP | WS_BORDER)
            .Add(1118, ControlKind::Button, u"Or, type this passcode on the OTHER computer", {20, 132, 300, 56},
                 BS_GROUPBOX)
            .Add(IDC_LOCAL_CODE, ControlKind::Static, u"<passcode>", {32, 150, 276, 26}, SS_NOTIFY)
            // In the place of the codes once the other computer proved both (hidden until then).
            .Add(IDC_CONFIRM_TEXT, ControlKind::Static, u"", {20, 80, 460, 24})
            .Add(IDC_CONFIRM_NUMBER, ControlKind::Static, u"", {20, 108, 200, 26})
            .Add(IDC_CONFIRM_PEER, ControlKind::Static, u"", {20, 138, 460, 12})
            .Add(IDC_CONFIRM, ControlKind::Button, u"&Confirm", {20, 160, 60, 16}, WS_TABSTOP)
            .Add(IDC_CONFIRM_CANCEL, ControlKind::Button, u"Cancel", {86, 160, 60, 16}, WS_TABSTOP)
            .Add(IDC_HELP, ControlKind::Button, u"", {360, 236, 16, 16}, kButton)
            .Add(IDC_BACK, ControlKind::Button, u"< &Back", {380, 236, 50, 16}, kButton));
    // Same size as the other pages, but without Help, Back or Next. Settings uses a command id
    // shared with "Tools", so it must not be given a number of its own.
    CDialogTemplate::Register(
        IDD_NOW_CONNECTED,
        CDialogTemplate(u"", 500, 260, WS_CHILD)
            .Add(IDC_TITLE, ControlKind::Static, u"Session In Process", {20, 14, 460, 20})
            .Add(IDC_NOW_CONNECTED_TEXT1, ControlKind::Static,
                 u"Your computer is connected to another PC using <appname>.", {20, 44, 300, 20})
            .Add(IDC_NOW_CONNECTED_TEXT2, ControlKind::Static,
                 u"If you are not aware of, or expecting a <appname> session, you may close this screen or "
                 u"disconnect the Halvern\u2122 cable to end the <appname> session between the two PCs.",
                 {20, 68, 300, 40})
            .Add(IDC_SESSION_STATUS, ControlKind::Static, u"", {20, 116, 300, 80})
            .Add(IDC_NOW_CONNECTED_IMAGE, ControlKind::Static, u"", {336, 44, 150, 100}, SS_OWNERDRAW)
            .Add(IDC_SESSION_SETTINGS, ControlKind::Button, u"Settings", {462, 236, 16, 16},
                 WS_TABSTOP | BS_OWNERDRAW));
}

}  // namespace

// Has to run before a page is built, because pages name their template by id in the constructor,
// as CConnectWifiPage does with IDD_CONNECT_WIFI.
void RegisterConnectionResources() {
    static std::once_flag once;
    // Further calls do nothing, and a call made at the same time on another thread waits until the
    // first has finished. If the registration throws, the flag stays unset and the next call tries
    // again.
    std::call_once(once, [] {
        // Only three pictures are listed. IDR_INTRO_IMAGE and IDR_NOW_CONNECTED_IMAGE are other
        // names for ids of the shell, so an entry for them here would use the shell's own numbers.
        RegisterTables(kStrings, RegisterTemplates,
                       {Svg(IDR_CONNECT_IMAGE, kConnectSvg), Svg(IDR_CABLE_HINT_IMAGE, kCableHintSvg),
                        Svg(IDR_NETWORK_IMAGE, kNetworkSvg)});
    });
}

}  // namespace HVShare
