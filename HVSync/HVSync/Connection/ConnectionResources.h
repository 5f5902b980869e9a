#pragma once
// The resources of the connection pages ("Introduction", "Connect",
// "Connect Method", "Connect Wifi", "Now Connected"): their templates,
// controls, pictures and strings. The application object registers them
// (RegisterConnectionResources).
#include "HVSync/Shell/Resources.h"
#include "OsLayer/Win32Values.h"

namespace HVShare {

// Templates.
constexpr Win32::UINT IDD_NOW_CONNECTED = 107;
constexpr Win32::UINT IDD_INTRO = 129;
constexpr Win32::UINT IDD_CONNECT = 137;
constexpr Win32::UINT IDD_CONNECT_METHOD = 269;
constexpr Win32::UINT IDD_CONNECT_WIFI = 272;

// Pictures (RT_SVG). 246, the page picture, is also the cable button's.
constexpr Win32::UINT IDR_INTRO_IMAGE = IDR_BANNER_IMAGE;  // the shell's banner
constexpr Win32::UINT IDR_CONNECT_IMAGE = 228;
constexpr Win32::UINT IDR_NOW_CONNECTED_IMAGE = IDR_WARNING_IMAGE;  // the shell's
constexpr Win32::UINT IDR_CABLE_HINT_IMAGE = 249;
constexpr Win32::UINT IDR_NETWORK_IMAGE = 271;

// Controls.
constexpr int IDC_CONNECT_STATUS = 1016;
constexpr int IDC_NOW_CONNECTED_IMAGE = 1036;
constexpr int IDC_DOWNLOAD_LINK = 1043;
constexpr int IDC_INTRO_IMAGE = 1086;
constexpr int IDC_CONNECT_IMAGE = 1087;
constexpr int IDC_SHOW_NEXT_TIME = 1098;
constexpr int IDC_PAGE_TEXT = 1102;
constexpr int IDC_CABLE_HINT_IMAGE = 1103;
constexpr int IDC_REMOTE_CODE = 1115;
constexpr int IDC_SESSION_STATUS = 1116;
// The Settings button of "Now Connected" (the same command as the one of
// "Tools").
constexpr int IDC_SESSION_SETTINGS = 57671;
constexpr int IDC_NOW_CONNECTED_TEXT1 = 1122;
constexpr int IDC_NOW_CONNECTED_TEXT2 = 1123;
constexpr int IDC_CABLE_METHOD = 1124;
constexpr int IDC_NETWORK_METHOD = 1125;
constexpr int IDC_LOCAL_CODE = 1126;
// "Connect Wifi"'s confirmation of the link's number.
constexpr int IDC_CONFIRM_TEXT = 1140;
constexpr int IDC_CONFIRM_NUMBER = 1141;
constexpr int IDC_CONFIRM_PEER = 1142;
constexpr int IDC_CONFIRM = 1143;
constexpr int IDC_CONFIRM_CANCEL = 1144;

// Strings.
constexpr Win32::UINT IDS_SESSION_CLOSE_HINT = 104;
constexpr Win32::UINT IDS_SESSION_FILES = 116;
constexpr Win32::UINT IDS_SESSION_SCREEN = 135;
constexpr Win32::UINT IDS_DOWNLOAD_NOTE = 219;
constexpr Win32::UINT IDS_CABLE_DETECTED = 237;
constexpr Win32::UINT IDS_WAITING_FOR_CONNECTION = 238;
constexpr Win32::UINT IDS_CONNECT_INSTRUCTIONS = 243;
constexpr Win32::UINT IDS_DOWNLOAD_URL = 244;
constexpr Win32::UINT IDS_CONNECT_INSTRUCTIONS_CABLE = 245;
constexpr Win32::UINT IDS_CABLE_METHOD_DESCRIPTION = 268;
constexpr Win32::UINT IDS_NETWORK_METHOD_DESCRIPTION = 269;
constexpr Win32::UINT IDS_CONFIRM_NUMBER_PROMPT = 280;
constexpr Win32::UINT IDS_CONFIRM_PEER = 281;
constexpr Win32::UINT IDS_CONFIRM_WAITING = 282;

// Registers the templates, pictures and strings above (once).
void RegisterConnectionResources();

}  // namespace HVShare
