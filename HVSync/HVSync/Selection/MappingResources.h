#pragma once
// The resource ids of the drive and folder mapping pages of the properties
// dialog: page templates, controls, the arrow picture and the texts
// (MappingResources.cpp registers them; the pages' constructors call
// RegisterMappingResources).
#include "Base/String.h"
#include "OsLayer/Win32Values.h"
#include "UILib/Kit/Dialog.h"

namespace HVShare {

// Page templates (child dialogs of the properties dialog's tab control).
constexpr Win32::UINT IDD_DRIVE_MAPPING = 198;
constexpr Win32::UINT IDD_FOLDER_MAPPING = 200;

// Controls.
constexpr int IDC_MAPPING_NAME = 1063;
constexpr int IDC_MAPPING_TYPE = 1064;
constexpr int IDC_MAPPING_DRIVE = 1065;
constexpr int IDC_MAPPING_SOURCE_DRIVE = 1066;
constexpr int IDC_MAPPING_DEST_DRIVES = 1077;
constexpr int IDC_MAPPING_ICON = 1078;
constexpr int IDC_MAPPING_FREE_SPACE = 1079;
constexpr int IDC_MAPPING_LOCATION = 1080;
constexpr int IDC_MAPPING_CHANGE = 1082;
constexpr int IDC_MAPPING_DEST_FOLDER = 1085;
constexpr int IDC_MAPPING_ARROW = 1099;

// The arrow between the source drive and the destination list (RT_SVG).
constexpr Win32::UINT IDR_MAPPING_ARROW = 241;

// Strings.
constexpr Win32::UINT IDS_MAPPING_LOCAL_DISK = 119;   // "Local Disk"
constexpr Win32::UINT IDS_MAPPING_DRIVE_NAME = 226;   // "%s (%s)"
constexpr Win32::UINT IDS_MAPPING_FREE_SPACE = 227;   // "%s free / %s total"

// Platform icon-cache numbers of the pages' icons.
constexpr int kMappingDriveIcon = 17;
constexpr int kMappingFolderIcon = 1;

// The text of a label or one-line edit of the page and a member: into the
// control, or (saving) out of it. A control of another kind is left alone.
void ExchangeMappingText(UILib::CDataExchange* pDX, int id, Base::String& value);

// The page's icon picture (1078) gets the platform icon of that number, when
// there is one.
void SetMappingIcon(UILib::CDialog& page, int number);

// Registers the templates, the picture and the texts above (once).
void RegisterMappingResources();

}  // namespace HVShare
