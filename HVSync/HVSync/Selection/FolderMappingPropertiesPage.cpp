#include "HVSync/Selection/FolderMappingPropertiesPage.h"

#include "HVSync/Selection/MappingResources.h"
#include "HVSync/Selection/SelectFolderDialog.h"
#include "Platform/FileSystem.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationResources.h"

namespace HVShare {

using Base::String;
using namespace Win32;

namespace {
// A folder as the drive pages show drives: "c:\Projects" as "C:\Projects".
String Shown(const String& folder) {
    if (folder.IsNull() || folder.get_Length() < 2 || folder.get_Chars(1) != u':') return folder;
    return String::Concat(2, folder.Substring(0, 1).ToUpper(), folder.Substring(1));
}
}  // namespace

CFolderMappingPropertiesPage::CFolderMappingPropertiesPage()
    : CMappingPropertiesPage((RegisterMappingResources(), IDD_FOLDER_MAPPING), u"Folder Mapping"),
      SourceFolder(u""),
      DestFolder(u""),
      LocationText(u""),
      DestinationText(u""),
      ChangeStyle(UILib::CApplicationResources::get_Instance()->LinkTextStyle.Get(),
                  UILib::CApplicationResources::get_Instance()->LinkPressedTextStyle.Get()) {
    setProperty("hvClass", QStringLiteral("CFolderMappingPropertiesPage"));
    OnCommandId(IDC_MAPPING_CHANGE, [this] { OnChange(); });
}

CFolderMappingPropertiesPage::~CFolderMappingPropertiesPage() = default;

void CFolderMappingPropertiesPage::DoDataExchange(UILib::CDataExchange* pDX) {
    CMappingPropertiesPage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_MAPPING_CHANGE, ChangeButton);
    ExchangeMappingText(pDX, IDC_MAPPING_NAME, NameText);
    ExchangeMappingText(pDX, IDC_MAPPING_LOCATION, LocationText);
    ExchangeMappingText(pDX, IDC_MAPPING_DEST_FOLDER, DestinationText);
}

BOOL CFolderMappingPropertiesPage::OnInitDialog() {
    CMappingPropertiesPage::OnInitDialog();
    ChangeButton.SetButtonStyle(&ChangeStyle);
    SetMappingIcon(*this, kMappingFolderIcon);
    // A destination the caller offered read-only cannot be changed here.
    if (!Editable) ChangeButton.setVisible(false);
    if (!SourceFileSystem || !DestFileSystem || !Platform::CFileSystem::IsDrivePath(SourceFolder.c_str()) ||
        !Platform::CFileSystem::IsDrivePath(DestFolder.c_str()))
        return 1;
    NameText = Platform::CUtil::GetStringAfterLastWack(SourceFolder.TrimEnd(u"\\").c_str());
    LocationText = Shown(SourceFolder);
    DestinationText = Shown(DestFolder);
    UpdateData(0);
    return 1;
}

void CFolderMappingPropertiesPage::OnChange() {
    if (!DestFileSystem) return;
    CSelectFolderDialog picker(this);
    picker.FileSystem = DestFileSystem;
    if (picker.DoModal() != IDOK) return;
    DestFolder = picker.Path;
    DestinationText = Shown(picker.Path);
    UpdateData(0);
}

BOOL CFolderMappingPropertiesPage::OnPageOK() { return UpdateData(1); }

}  // namespace HVShare
