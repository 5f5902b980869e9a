// The application's string table, dialog templates, pictures and agreement.
#include <iterator>
#include <mutex>

#include "Base/StringTable.h"
#include "HVSync/Shell/ResourceTables.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "UILib/Kit/DialogTemplate.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Each entry pairs an id of Resources.h with its text, and RegisterTables deduces the array's
// length, so a new entry needs no count. "<appname>" is a placeholder that the branding replaces
// with the product name: under the reduced edition entry 101 reads "&About Halvern™ Share
// Zephra...". IDS_ABOUT_TEXT takes the version text at %s and then the protocol number at %d, so
// an edit must keep both in that order. Long texts are split into adjacent literals that join with
// nothing between them, so the space before a closing quote belongs to the sentence.
const Base::StringTableEntry kStrings[] = {
    {IDS_ABOUTBOX, u"&About <appname>..."},
    {IDS_CONNECTION_LOST,
     u"The connection between the other computer was lost.\n\nPlease check that the Halvern\u2122 cable is securely "
     u"connected. The application will now restart."},
    {IDS_CONFIRM_CLOSE,
     u"Are you sure you want to close <appname>?\n\nAll <appname> applications that are currently open will close."},
    {IDS_LOG_OPEN_ERROR, u"There was an error opening the log."},
    {IDS_WRONG_WINDOWS, u"This program will not work for this version of Windows."},
    {IDS_NOT_ADMIN, u"You must be an Administrator to run this program."},
    {IDS_VERSION_MISMATCH_UPDATE,
     u"The connected computer is using a different version of <appname>.\nWe cannot proceed unless both computers "
     u"are using the same version.\n\nWould you like to check for software updates now, and get the latest version?"},
    {IDS_VERSION_MISMATCH_EXIT,
     u"<appname> cannot proceed, because the connected computer is using a different version \nof the software.  The "
     u"application will now exit.\n\nTo correct this, you need to update both computers to use the latest version "
     u"of <appname>."},
    {IDS_UPDATE_AVAILABLE, u"An update is available.  Do you want to install it?"},
    {IDS_UPDATE_START_ERROR,
     u"There was an error starting the update program.  Please reinstall this application to correct this problem."},
    {IDS_UPDATE_SERVER_ERROR,
     u"There was an error connecting to the update server.\n\nPlease make sure you are connected to the Internet, or "
     u"try again later."},
    {IDS_NO_UPDATES, u"No updates are available at this time."},
    {IDS_CLOSE_BEFORE_UPDATE, u"You need to close <appname> before checking for updates."},
    {IDS_VERSION_MISMATCH_RESTART,
     u"<appname> cannot proceed, because the connected computer is using a different version \nof the software.  The "
     u"application will now restart."},
    {IDS_ABOUT_TEXT, u"<appname> Version %s\nProtocol Version %d"},
    {IDS_APP_DISABLED, u"This application has been disabled by your administrator."},
    {IDS_NOT_RESPONDING,
     u"The connected computer is not responding, please leave the cable connected and restart the application on "
     u"both computers."},
    {IDS_INTRO_TEXT,
     u"<appname> links this computer with another one through their Halvern\u2122 ports: transfer files, keep "
     u"folders in sync, move your data to a new computer, or control the other computer's screen."},
    {IDS_PRODUCT_NAME, u"Halvern\u2122 Share"},
    {IDS_PRODUCT_NAME_ZEPHRA, u"Halvern\u2122 Share Zephra"},
    {IDS_INTRO_TEXT_ZEPHRA,
     u"<appname> moves your files and settings from your old computer to your new one, over a Halvern\u2122 cable or "
     u"your local network."},
    {IDS_TOOLS_SUBTITLE, u"You can start any of these tools from either computer with your Halvern\u2122 connection"},
    {IDS_TOOLS_SUBTITLE_ZEPHRA, u"You can start this process from either computer."},
    {IDS_AUTHENTICATION_ERROR,
     u"There was an error authenticating the other computer.  The application will now restart."},
};

// The application's picture: two linked screens.
const char kIconSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<rect x=\"1\" y=\"6\" width=\"13\" height=\"10\" rx=\"1\" fill=\"#1a73c8\"/>"
    "<rect x=\"18\" y=\"16\" width=\"13\" height=\"10\" rx=\"1\" fill=\"#1a73c8\"/>"
    "<path d=\"M7.5 16 V21 H18\" stroke=\"#333\" stroke-width=\"2\" fill=\"none\"/>"
    "<path d=\"M24.5 16 V11 H14\" stroke=\"#333\" stroke-width=\"2\" fill=\"none\"/></svg>";
// The page picture.
const char kPageImageSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"40\" viewBox=\"0 0 120 80\">"
    "<rect x=\"4\" y=\"10\" width=\"46\" height=\"34\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<rect x=\"70\" y=\"36\" width=\"46\" height=\"34\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<path d=\"M27 44 V58 H70\" stroke=\"#444\" stroke-width=\"3\" fill=\"none\"/></svg>";
// The viewBox equals the width and height, so one unit is one pixel at the natural size. The
// screens span x 40 to 130 and 320 to 410, which leaves 40 units at either side. The arrows run
// between them: one goes right from 150 to 290 with half a head back to (280, 26), the other left
// from 300 to 160 with half a head to (170, 60). This must stay a char array, because Svg deduces
// the length from the array type and a pointer would not match.
const char kBannerSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"450\" height=\"85\" viewBox=\"0 0 450 85\">"
    "<rect x=\"40\" y=\"14\" width=\"90\" height=\"58\" rx=\"4\" fill=\"#1a73c8\"/>"
    "<rect x=\"320\" y=\"14\" width=\"90\" height=\"58\" rx=\"4\" fill=\"#1a73c8\"/>"
    "<path d=\"M150 34 H290 l-10 -8 M300 52 H160 l10 8\" stroke=\"#444\" stroke-width=\"4\" fill=\"none\"/></svg>";
// A triangle with its tip at (8, 1) and its base at y 15, then the bar and the dot of an
// exclamation mark. SVG paints in document order, so the triangle has to come first or it would
// cover the mark. The bar covers y 6 to 11 and the dot y 12 to 14, which leaves a gap of one unit
// between them.
const char kWarningSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<path d=\"M8 1 L15 15 H1 Z\" fill=\"#e8a200\"/><rect x=\"7\" y=\"6\" width=\"2\" height=\"5\" fill=\"#000\"/>"
    "<rect x=\"7\" y=\"12\" width=\"2\" height=\"2\" fill=\"#000\"/></svg>";
// The agreement of this project.
const char kEulaText[] =
    "HALVERN SHARE LICENSE AGREEMENT\r\n\r\n"
    "This agreement is between you and the makers of Halvern Share. By clicking I Agree you accept it.\r\n\r\n"
    "1. Use. You may install and use the software on computers you own or control, to link two computers "
    "and to transfer, synchronise and migrate your own data and to control your own computers.\r\n\r\n"
    "2. Your data. The software copies, moves and deletes files as you direct it. Keep backups of data you "
    "cannot afford to lose; the makers are not liable for data lost through its use.\r\n\r\n"
    "3. Usage events. When a metrics server is configured, the software sends anonymous usage events (pages "
    "shown, tools chosen, connection results). No file names or contents are sent.\r\n\r\n"
    "4. Updates. The software may check for and install signed updates.\r\n\r\n"
    "5. No warranty. The software is provided \"as is\", without warranty of any kind, to the extent the law "
    "allows.\r\n";

// RegisterTables calls this through a plain function pointer, after the strings are registered.
// The braces hold left, top, width and height, in the same units as the size given to the
// template. The button rows are right-aligned by hand: in the agreement, I Agree ends at 256 + 50
// = 306, Cancel starts 6 further at 312 and ends at 362, 10 short of the width of 372. Changing a
// template's width therefore means moving its buttons too. The agreement's edit control starts
// empty, since its text is registered apart under IDR_EULA.
void RegisterTemplates() {
    // About: the icon, the text right of it, OK and "Show Logs...".
    CDialogTemplate::Register(
        IDD_ABOUTBOX,
        CDialogTemplate(u"About <appname>", 256, 98, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(IDC_ABOUT_ICON, ControlKind::Static, u"", {14, 14, 21, 20}, SS_ICON)
            .Add(IDC_ABOUT_TEXT, ControlKind::Static, u"", {46, 14, 200, 40})
            .Add(IDOK, ControlKind::Button, u"OK", {196, 74, 50, 16}, WS_TABSTOP | BS_OWNERDRAW | WS_GROUP)
            .Add(IDC_SHOW_LOGS, ControlKind::Button, u"Show Logs...", {120, 74, 70, 16}, WS_TABSTOP | BS_OWNERDRAW));
    // The main window: the wizard fills it.
    CDialogTemplate::Register(
        IDD_MAIN, CDialogTemplate(u"<appname>", 508, 266, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                      .SetFont(u"MS Shell Dlg", 8)
                      .Add(IDC_WIZARD, ControlKind::Custom, u"", {2, 2, 503, 263}, 0, 0, u"QevWizard"));
    // The agreement.
    CDialogTemplate::Register(
        IDD_EULA,
        CDialogTemplate(u"<appname> License Agreement", 372, 240, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(1111, ControlKind::Static, u"Scroll down to see the rest of the license agreement.", {10, 8, 352, 10})
            .Add(IDC_EULA_TEXT, ControlKind::Edit, u"", {10, 22, 352, 160},
                 WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY)
            .Add(IDC_EULA_PROMPT, ControlKind::Static,
                 u"If you accept the terms of the agreement, click I Agree to continue.  You must accept the "
                 u"agreement to use <appname>.",
                 {10, 188, 352, 20})
            .Add(IDC_AGREE, ControlKind::Button, u"I Agree", {256, 216, 50, 16}, WS_TABSTOP | BS_OWNERDRAW)
            .Add(IDCANCEL, ControlKind::Button, u"Cancel", {312, 216, 50, 16}, WS_TABSTOP | BS_OWNERDRAW));
    // Options.
    CDialogTemplate::Register(
        IDD_OPTIONS, CDialogTemplate(u"Options", 310, 93, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                         .SetFont(u"MS Shell Dlg", 8)
                         .Add(IDC_CLIPBOARD_SHARING, ControlKind::Button, u"Clipboard Sharing", {10, 10, 200, 12},
                              WS_TABSTOP | BS_AUTOCHECKBOX)
                         .Add(1128, ControlKind::Static,
                              u"Shares the clipboard between computers during a screen sharing session.  Both "
                              u"computers must turn on this feature to use it.",
                              {22, 26, 278, 24})
                         .Add(IDOK, ControlKind::Button, u"OK", {194, 70, 50, 16}, WS_TABSTOP | BS_OWNERDRAW)
                         .Add(IDCANCEL, ControlKind::Button, u"Cancel", {250, 70, 50, 16}, WS_TABSTOP | BS_OWNERDRAW));
}

}  // namespace

// Hands this unit's tables to RegisterTables in a single pass. A new picture or text needs an id
// in Resources.h and an entry in the list below; a new dialog needs its own Register call in
// RegisterTemplates.
void RegisterResources() {
    // One flag serves all calls, since it is static. Its constructor is constexpr, so it is ready
    // even when the first call comes during static initialisation.
    static std::once_flag once;
    // Callers that arrive on other threads during the first run wait here until it has finished,
    // so none returns with half the tables registered. If the lambda throws, the flag stays unset
    // and the next call starts again from the strings.
    std::call_once(once, [] {
        // The braced list is a temporary that lasts only until this call returns, while the
        // character arrays it refers to have static storage and stay valid for the whole run. Each
        // size is the array's length less the closing NUL: an array holding "abc" has length 4 and
        // is registered with 3 bytes. The pictures go through Svg, which sets their type; the
        // agreement has another type and so uses TextEntry directly.
        RegisterTables(kStrings, RegisterTemplates,
                       {Svg(IDR_MAINFRAME, kIconSvg), Svg(IDR_PAGE_IMAGE, kPageImageSvg), Svg(IDR_BANNER_IMAGE, kBannerSvg),
                        Svg(IDR_WARNING_IMAGE, kWarningSvg),
                        TextEntry(IDR_EULA, u"RT_XML", kEulaText)});
    });
}

}  // namespace HVShare
