#include "HVSync/Selection/DriveMappingPropertiesPage.h"

#include "HVSync/Selection/MappingResources.h"
#include "Platform/FileSystem.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {
bool IsEmpty(const String& s) { return s.IsNull() || s.get_Length() == 0; }
}  // namespace

CDriveMappingPropertiesPage::CDriveMappingPropertiesPage()
    : CMappingPropertiesPage((RegisterMappingResources(), IDD_DRIVE_MAPPING), u"Drive Mapping"),
      SourceDrive(u""),
      DestDrive(u""),
      DriveText(u""),
      SourceDriveText(u""),
      FreeSpaceText(u""),
      Arrow(Platform::CUtil::LoadTextResource(IDR_MAPPING_ARROW, u"RT_SVG", nullptr)) {
    setProperty("hvClass", QStringLiteral("CDriveMappingPropertiesPage"));
    connect(&DestDrives, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling) OnDestDriveChanged();
    });
}

CDriveMappingPropertiesPage::~CDriveMappingPropertiesPage() = default;

void CDriveMappingPropertiesPage::DoDataExchange(UILib::CDataExchange* pDX) {
    CMappingPropertiesPage::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_MAPPING_DEST_DRIVES, DestDrives);
    UILib::DDX_Control(pDX, IDC_MAPPING_ARROW, Arrow);
    ExchangeMappingText(pDX, IDC_MAPPING_NAME, NameText);
    ExchangeMappingText(pDX, IDC_MAPPING_DRIVE, DriveText);
    ExchangeMappingText(pDX, IDC_MAPPING_SOURCE_DRIVE, SourceDriveText);
    ExchangeMappingText(pDX, IDC_MAPPING_FREE_SPACE, FreeSpaceText);
}

BOOL CDriveMappingPropertiesPage::OnInitDialog() {
    CMappingPropertiesPage::OnInitDialog();
    SetMappingIcon(*this, kMappingDriveIcon);
    if (!Editable) DestDrives.setEnabled(false);
    if (!SourceFileSystem || !DestFileSystem || !Platform::CFileSystem::IsDriveName(SourceDrive.c_str()) ||
        !Platform::CFileSystem::IsDriveName(DestDrive.c_str()))
        return 1;

    SmartPtr<Platform::CVolumeInformation> volume = SourceFileSystem->GetVolumeInformation_(SourceDrive.c_str());
    String label = volume && !IsEmpty(volume->Name) ? volume->Name : Platform::CUtil::LoadStr(IDS_MAPPING_LOCAL_DISK);
    const String source = SourceDrive.ToUpper();
    NameText = String::Format(Platform::CUtil::LoadStr(IDS_MAPPING_DRIVE_NAME).c_str(), label, source);
    DriveText = source;
    SourceDriveText = source;

    m_filling = true;
    DestDrives.clear();
    int selected = -1;
    if (SmartPtr<Base::List<String>> roots = DestFileSystem->GetDriveRoots()) {
        for (int i = 0; i < roots->get_Count(); ++i) {
            const String root = roots->get_Item(i);
            // The other computer's answer: only a drive name can be a destination.
            if (!Platform::CFileSystem::IsDriveName(root.c_str())) continue;
            if (selected < 0 && String::CompareNoCase(root, DestDrive) == 0) selected = DestDrives.count();
            DestDrives.addItem(UILib::ToQString(root.ToUpper()));
        }
    }
    if (selected < 0 && DestDrives.count() > 0) selected = 0;
    DestDrives.setCurrentIndex(selected);
    m_filling = false;

    RefreshFreeSpace();
    UpdateData(0);
    return 1;
}

void CDriveMappingPropertiesPage::OnDestDriveChanged() { RefreshFreeSpace(); }

void CDriveMappingPropertiesPage::RefreshFreeSpace() {
    FreeSpaceText = String(u"");
    if (DestDrives.currentIndex() >= 0 && DestFileSystem) {
        const String drive = UILib::FromQString(DestDrives.currentText()).ToLower();
        if (SmartPtr<Platform::CVolumeInformation> volume = DestFileSystem->GetVolumeInformation_(drive.c_str()))
            FreeSpaceText = String::Format(Platform::CUtil::LoadStr(IDS_MAPPING_FREE_SPACE).c_str(),
                                           Platform::CUtil::FormatByteSize(volume->FreeBytes),
                                           Platform::CUtil::FormatByteSize(volume->TotalBytes));
    }
    UpdateData(0);
}

BOOL CDriveMappingPropertiesPage::OnPageOK() {
    if (!UpdateData(1)) return 0;
    // A mapping the caller offered read-only stays as it was given.
    if (Editable)
        DestDrive = DestDrives.currentIndex() >= 0 ? UILib::FromQString(DestDrives.currentText()).ToLower() : String(u"");
    return 1;
}

}  // namespace HVShare
