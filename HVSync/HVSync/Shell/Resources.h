#pragma once
// The shell's resource ids: dialog templates, controls, icons, text
// resources and the string table (Strings.cpp registers them). Each concern
// registers its own beside it; the application object registers them all
// (App/Application.h).
#include "OsLayer/Win32Values.h"

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

// Dialog templates.
constexpr Win32::UINT IDD_ABOUTBOX = 100;
constexpr Win32::UINT IDD_MAIN = 102;
constexpr Win32::UINT IDD_EULA = 251;
constexpr Win32::UINT IDD_OPTIONS = 274;

// Pictures and text resources.
constexpr Win32::UINT IDR_MAINFRAME = 169;   // the application icon
constexpr Win32::UINT IDR_PAGE_IMAGE = 246;  // the SVG picture of the pages
// Pictures that pages of several concerns show, so registered once, here:
constexpr Win32::UINT IDR_BANNER_IMAGE = 225;   // 450 x 85: the welcome and run pages
constexpr Win32::UINT IDR_WARNING_IMAGE = 237;  // 16 x 16: Finished's warning, the session page
constexpr Win32::UINT IDR_EULA = 253;        // the agreement ("RT_XML", UTF-8)

// Controls.
constexpr int IDC_WIZARD = 1001;
constexpr int IDC_NEXT = 1002;
constexpr int IDC_BACK = 1003;
constexpr int IDC_TITLE = 1013;
constexpr int IDC_ABOUT_TEXT = 1097;
constexpr int IDC_ABOUT_ICON = 1098;
constexpr int IDC_SHOW_LOGS = 1110;
constexpr int IDC_EULA_TEXT = 1112;
constexpr int IDC_AGREE = 1113;
constexpr int IDC_EULA_PROMPT = 1120;
constexpr int IDC_CLIPBOARD_SHARING = 1127;
constexpr int IDC_HELP = 57670;

// The About command of the dialog's menu.
constexpr Win32::UINT IDM_ABOUTBOX = 0x0010;

// Strings.
constexpr Win32::UINT IDS_ABOUTBOX = 101;
constexpr Win32::UINT IDS_CONNECTION_LOST = 102;
constexpr Win32::UINT IDS_CONFIRM_CLOSE = 103;
constexpr Win32::UINT IDS_LOG_OPEN_ERROR = 126;
constexpr Win32::UINT IDS_WRONG_WINDOWS = 133;
constexpr Win32::UINT IDS_NOT_ADMIN = 134;
constexpr Win32::UINT IDS_VERSION_MISMATCH_UPDATE = 136;
constexpr Win32::UINT IDS_VERSION_MISMATCH_EXIT = 137;
constexpr Win32::UINT IDS_UPDATE_AVAILABLE = 143;
constexpr Win32::UINT IDS_UPDATE_START_ERROR = 144;
constexpr Win32::UINT IDS_UPDATE_SERVER_ERROR = 145;
constexpr Win32::UINT IDS_NO_UPDATES = 146;
constexpr Win32::UINT IDS_CLOSE_BEFORE_UPDATE = 147;
constexpr Win32::UINT IDS_VERSION_MISMATCH_RESTART = 210;
constexpr Win32::UINT IDS_ABOUT_TEXT = 211;
constexpr Win32::UINT IDS_APP_DISABLED = 220;
constexpr Win32::UINT IDS_NOT_RESPONDING = 239;
constexpr Win32::UINT IDS_INTRO_TEXT = 242;
constexpr Win32::UINT IDS_PRODUCT_NAME = 263;
constexpr Win32::UINT IDS_PRODUCT_NAME_ZEPHRA = 264;
constexpr Win32::UINT IDS_INTRO_TEXT_ZEPHRA = 265;
constexpr Win32::UINT IDS_TOOLS_SUBTITLE = 266;
constexpr Win32::UINT IDS_TOOLS_SUBTITLE_ZEPHRA = 267;
constexpr Win32::UINT IDS_AUTHENTICATION_ERROR = 270;

// The product and protocol versions the About box shows.
inline constexpr const char16_t* kProductVersion = u"1.1.64.87";
constexpr int kProtocolVersion = 64;

// Registers the shell's string table, dialog templates and text resources
// (once; safe to call again).
void RegisterResources();

}  // namespace HVShare
