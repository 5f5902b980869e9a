// The drive and folder mapping pages of the properties dialog, each created
// as a tab page of a host widget (offscreen) on file systems of temporary
// drives; a drive list and volume answers that a destination computer would
// give are scripted on top of the real local file system. The folder picker
// of Change is answered by a script started when it shows.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "ExplorerTestSupport.h"
#include "HVSync/Selection/DriveMappingPropertiesPage.h"
#include "HVSync/Selection/FolderMappingPropertiesPage.h"
#include "HVSync/Selection/MappingResources.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Selection/SelectFolderDialog.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "TempDir.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"
#include "Watchdog.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;
using Base::String;
namespace fs = std::filesystem;

// Null gets a text of its own, so a comparison can tell a null string from an empty one.
std::u16string S(const String& s) { return s.IsNull() ? std::u16string(u"(null)") : std::u16string(s.View()); }
std::u16string Q(const QString& s) { return s.toStdU16String(); }

// A computer's file system on temporary drives whose drive list and volume
// answers may be scripted: `roots` replaces the drive list, `volumes` the
// answer for a drive name (a missing entry: the local answer; nullopt: no
// answer).
class ScriptedDrivesFs : public OrvelleLib::CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    struct Volume {
        std::u16string label;
        uint64_t freeBytes = 0, totalBytes = 0;
    };
    // Unset means the drives of the temporary map; set but empty means a computer without drives.
    std::optional<std::vector<std::u16string>> roots;
    // Names are matched exactly: an entry for "e:" does not answer a query for "E:" or "e:\".
    std::map<std::u16string, std::optional<Volume>> volumes;
    // The names asked for, in order and with repeats, whether or not the answer is scripted.
    std::vector<std::u16string> volumeQueries;

    SmartPtr<Base::List<String>> GetDriveRoots() override {
        if (!roots) return CLocalFileSystem::GetDriveRoots();
        SmartPtr<Base::List<String>> list = new Base::List<String>();
        for (const std::u16string& r : *roots) list->Add(String(std::u16string_view(r)));
        return list;
    }
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* root) override {
        // A null root is recorded under a readable name, since a string cannot be built from a
        // null pointer.
        const std::u16string key = root ? root : u"(null)";
        volumeQueries.push_back(key);
        auto it = volumes.find(key);
        if (it == volumes.end()) return CLocalFileSystem::GetVolumeInformation_(root);
        if (!it->second) return nullptr;
        return new Platform::CVolumeInformation(it->second->label.c_str(), it->second->freeBytes,
                                                it->second->totalBytes);
    }
};

// Each test gets two computers in one temporary directory: the source with C: and D:, the
// destination with C:, D: and E:. Message boxes are answered OK by a hook that keeps their texts
// in boxes, so a test can check that none appeared. The host widget is declared last and therefore
// destroyed first, while the file systems still exist.
class MappingPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are made before the drive maps, so each mapped drive has a real directory
        // behind it.
        for (const char* d : {"src/c", "src/d", "dst/c", "dst/d", "dst/e"}) fs::create_directories(m_temp.path() / d);
        auto drive = [&](char16_t letter, const char* rel) {
            return Os::Fs::Drive{letter, (m_temp.path() / rel).string(), Win32::DRIVE_FIXED};
        };
        source = new ScriptedDrivesFs(std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{drive(u'C', "src/c"), drive(u'D', "src/d")}));
        dest = new ScriptedDrivesFs(std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{drive(u'C', "dst/c"), drive(u'D', "dst/d"), drive(u'E', "dst/e")}));
        // The hook captures the fixture and must not outlive it; the earlier hook is kept for
        // TearDown to put back.
        previousHook = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            boxes.push_back(S(box.Text));
            return Win32::IDOK;
        });
    }
    void TearDown() override { UILib::CMessageBox::SetTestHook(previousHook); }

    // The real path behind a folder on the destination's C: drive.
    fs::path Dest(const std::string& rel) const { return m_temp.path() / "dst/c" / rel; }

    static std::vector<std::u16string> Items(const QComboBox& box) {
        std::vector<std::u16string> out;
        for (int i = 0; i < box.count(); ++i) out.push_back(Q(box.itemText(i)));
        return out;
    }
    // Reads the control through Qt's casts, line edit first. A missing control or one of another
    // type gives "(no control)", which none of the expected texts equals, so the comparison fails
    // visibly.
    template <class Page>
    static std::u16string Text(Page& page, int id) {
        QWidget* w = page.GetDlgItem(id);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return Q(edit->text());
        if (auto* label = qobject_cast<QLabel*>(w)) return Q(label->text());
        return u"(no control)";
    }

    hvtest::Watchdog watchdog;
    explorertest::PlatformScope platform;
    hvtest::TempDir m_temp;
    SmartPtr<ScriptedDrivesFs> source, dest;
    UILib::CMessageBox::TestHook previousHook;
    std::vector<std::u16string> boxes;
    QWidget host;
};

// Each row takes one page through creation, OK and Cancel. Drives are shown in upper case, while a
// choice made in the list is stored in lower case.
TEST_F(MappingPagesTest, DrivePageFollowsItsTable) {
    using Volume = ScriptedDrivesFs::Volume;
    struct Case {
        const char* name;
        std::u16string sourceDrive;
        std::optional<Volume> sourceVolume;  // the answer for the source drive
        std::u16string destDrive;
        std::vector<std::u16string> roots;
        int editable;
        std::u16string expectedName;
        std::vector<std::u16string> expectedList;
        std::u16string expectedChoice;  // shown in the list
        // On an editable page this is the list's choice in lower case; on a read-only page it is
        // the original spelling, "E:" in the table.
        std::u16string expectedDestAfterOk;
    };
    // An example of the fallback: destination "f:" is not among "d:" and "e:", so the first entry,
    // D:, is selected and OK stores "d:". With no drives at all nothing can be selected and OK
    // stores an empty string. The last two rows give a source or a destination that is not a bare
    // drive name ("c:\", "e:\x"); either one leaves the page blank and the stored destination
    // empty.
    const Case cases[] = {
        {"an empty volume name", u"c:", Volume{u"", 1, 2}, u"e:", {u"d:", u"e:"}, 1, u"Local Disk (C:)",
         {u"D:", u"E:"}, u"E:", u"e:"},
        {"no volume answer", u"c:", std::nullopt, u"d:", {u"d:", u"e:"}, 1, u"Local Disk (C:)", {u"D:", u"E:"},
         u"D:", u"d:"},
        {"a labelled drive, upper-case destination", u"d:", Volume{u"Data", 1, 2}, u"E:", {u"c:", u"d:", u"e:"}, 1,
         u"Data (D:)", {u"C:", u"D:", u"E:"}, u"E:", u"e:"},
        {"a destination the other computer no longer has", u"c:", Volume{u"", 1, 2}, u"f:", {u"d:", u"e:"}, 1,
         u"Local Disk (C:)", {u"D:", u"E:"}, u"D:", u"d:"},
        {"a destination computer without drives", u"c:", Volume{u"", 1, 2}, u"e:", {}, 1, u"Local Disk (C:)", {}, u"",
         u""},
        {"entries that are not drive names are not offered", u"c:", Volume{u"", 1, 2}, u"e:",
         {u"d:", u"..\\x", u"e:\\", u"", u"e:"}, 1, u"Local Disk (C:)", {u"D:", u"E:"}, u"E:", u"e:"},
        {"read-only: the current mapping shown and kept", u"c:", Volume{u"", 1, 2}, u"E:", {u"d:", u"e:"}, 0,
         u"Local Disk (C:)", {u"D:", u"E:"}, u"E:", u"E:"},
        {"a source that is not a drive name", u"c:\\", Volume{u"", 1, 2}, u"e:", {u"d:", u"e:"}, 1, u"", {}, u"", u""},
        {"a destination that is not a drive name", u"c:", Volume{u"", 1, 2}, u"e:\\x", {u"d:", u"e:"}, 1, u"", {},
         u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file systems are shared by the rows, so the answers of the row before are dropped
        // first.
        source->volumes.clear();
        source->volumes[c.sourceDrive] = c.sourceVolume;
        // Assigned also when the row's list is empty; the optional is then set, and the drives of
        // the map are not used instead.
        dest->roots = c.roots;
        CDriveMappingPropertiesPage page;
        page.SourceDrive = String(std::u16string_view(c.sourceDrive));
        page.DestDrive = String(std::u16string_view(c.destDrive));
        page.Editable = c.editable;
        page.SourceFileSystem = source.Get();
        page.DestFileSystem = dest.Get();
        // The fields are set before Create, because the texts are expected to be in place as soon
        // as it returns.
        ASSERT_TRUE(page.Create(IDD_DRIVE_MAPPING, &host));
        EXPECT_EQ(Text(page, IDC_MAPPING_NAME), c.expectedName);
        // A page that rejects its drives shows no letters either, so an empty expected name means
        // that both letter labels are empty too.
        const std::u16string letter =
            c.expectedName.empty() ? std::u16string() : S(String(std::u16string_view(c.sourceDrive)).ToUpper());
        EXPECT_EQ(Text(page, IDC_MAPPING_DRIVE), letter);
        EXPECT_EQ(Text(page, IDC_MAPPING_SOURCE_DRIVE), letter);
        EXPECT_EQ(Items(page.DestDrives), c.expectedList);
        EXPECT_EQ(Q(page.DestDrives.currentText()), c.expectedChoice);
        EXPECT_EQ(page.DestDrives.isEnabled(), c.editable != 0);
        EXPECT_EQ(page.OnPageOK(), 1);
        EXPECT_EQ(S(page.DestDrive), c.expectedDestAfterOk);
        EXPECT_EQ(page.OnPageCancel(), 1);
        EXPECT_EQ(S(page.Title), u"Drive Mapping");
    }
    // Unusable input gives a blank page, not a message box.
    EXPECT_TRUE(boxes.empty());
}

// The free space text must follow the selection, including a drive that gives no answer, and each
// selection must ask the destination again.
TEST_F(MappingPagesTest, DrivePageFreeSpaceFollowsTheChosenDrive) {
    dest->roots = std::vector<std::u16string>{u"d:", u"e:"};
    dest->volumes[u"d:"] = std::nullopt;  // the other computer cannot answer for d:
    // 1073741824 bytes are 1024 x 1024 x 1024, shown as 1.00 GB; 2684354560 is 2.5 times that,
    // shown as 2.50 GB.
    dest->volumes[u"e:"] = ScriptedDrivesFs::Volume{u"Backup", 1073741824ull, 2684354560ull};
    CDriveMappingPropertiesPage page;
    page.SourceDrive = u"c:";
    page.DestDrive = u"e:";
    page.Editable = 1;
    page.SourceFileSystem = source.Get();
    page.DestFileSystem = dest.Get();
    ASSERT_TRUE(page.Create(IDD_DRIVE_MAPPING, &host));
    EXPECT_EQ(Text(page, IDC_MAPPING_FREE_SPACE), u"1.00 GB free / 2.50 GB total");
    // Asked in lower case, as the drive is named on the other computer.
    EXPECT_EQ(dest->volumeQueries, (std::vector<std::u16string>{u"e:"}));
    // Index 0 is D:, which has no answer. The text must become empty, because the figures of E:
    // would otherwise stay beside the wrong drive.
    page.DestDrives.setCurrentIndex(0);
    EXPECT_EQ(Text(page, IDC_MAPPING_FREE_SPACE), u"");
    page.DestDrives.setCurrentIndex(1);
    EXPECT_EQ(Text(page, IDC_MAPPING_FREE_SPACE), u"1.00 GB free / 2.50 GB total");
    // One query from creation and one from each change of selection; "e:" appears twice, so its
    // first answer was not reused.
    EXPECT_EQ(dest->volumeQueries, (std::vector<std::u16string>{u"e:", u"d:", u"e:"}));
    // The picture between the source letter and the list is the arrow.
    EXPECT_FALSE(page.Arrow.SvgText.IsNull() || page.Arrow.SvgText.get_Length() == 0);
    EXPECT_EQ(page.GetDlgItem(IDC_MAPPING_ARROW), &page.Arrow);
    EXPECT_EQ(page.GetDlgItem(IDC_MAPPING_DEST_DRIVES), &page.DestDrives);
}

// Covers what the page shows for a pair of folders and that OK without a change leaves the
// destination as it was given.
TEST_F(MappingPagesTest, FolderPageFollowsItsTable) {
    struct Case {
        const char* name;
        std::u16string sourceFolder, destFolder;
        int editable;
        std::u16string expectedName, expectedLocation, expectedDestination;
    };
    // The name is the last part of the source path; a trailing backslash is ignored for the name
    // but kept in the location. A UNC destination or a relative source empties all three texts,
    // although the other side is valid.
    const Case cases[] = {
        {"a trailing backslash", u"C:\\Users\\Ann\\Documents\\", u"D:\\Users\\Ann\\Documents", 1, u"Documents",
         u"C:\\Users\\Ann\\Documents\\", u"D:\\Users\\Ann\\Documents"},
        {"read-only", u"C:\\Projects", u"E:\\Projects", 0, u"Projects", u"C:\\Projects", u"E:\\Projects"},
        {"a UNC destination", u"C:\\Projects", u"\\\\server\\share\\Projects", 1, u"", u"", u""},
        {"a relative source", u"Projects", u"E:\\Projects", 1, u"", u"", u""},
        {"a source that looks like markup", u"C:\\<b>x</b>", u"E:\\y", 1, u"<b>x</b>", u"C:\\<b>x</b>", u"E:\\y"},
        // As the scan names them; shown as the drive pages show drives, the
        // folders themselves kept as they are.
        {"drive letters in lower case", u"c:\\Projects\\src", u"e:\\Projects\\src", 1, u"src", u"C:\\Projects\\src",
         u"E:\\Projects\\src"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFolderMappingPropertiesPage page;
        page.SourceFolder = String(std::u16string_view(c.sourceFolder));
        page.DestFolder = String(std::u16string_view(c.destFolder));
        page.Editable = c.editable;
        page.SourceFileSystem = source.Get();
        page.DestFileSystem = dest.Get();
        ASSERT_TRUE(page.Create(IDD_FOLDER_MAPPING, &host));
        EXPECT_EQ(Text(page, IDC_MAPPING_NAME), c.expectedName);
        EXPECT_EQ(Text(page, IDC_MAPPING_LOCATION), c.expectedLocation);
        EXPECT_EQ(Text(page, IDC_MAPPING_DEST_FOLDER), c.expectedDestination);
        // With Qt's automatic text format a folder called "<b>x</b>" could be drawn as a bold x;
        // plain text shows the characters themselves.
        EXPECT_EQ(qobject_cast<QLabel*>(page.GetDlgItem(IDC_MAPPING_LOCATION))->textFormat(), Qt::PlainText);
        // The host widget is not shown, so isVisible would be false for both kinds of row.
        // isVisibleTo tells whether the button would appear together with its page.
        EXPECT_EQ(page.ChangeButton.isVisibleTo(&page), c.editable != 0);
        EXPECT_EQ(page.OnPageOK(), 1);
        // The field keeps its original spelling even where the display differs: "e:\Projects\src"
        // is shown with E: but stays in lower case here. The rows with blank texts keep their
        // destination as well.
        EXPECT_EQ(S(page.DestFolder), c.destFolder);
        EXPECT_EQ(S(page.Title), u"Folder Mapping");
    }
}

// The page is created without folders or file systems, so this also covers a page that has nothing
// to work on.
TEST_F(MappingPagesTest, ChangeLinkUsesTheLinkStyles) {
    CFolderMappingPropertiesPage page;
    ASSERT_TRUE(page.Create(IDD_FOLDER_MAPPING, &host));
    SmartPtr<UILib::CApplicationResources> resources = UILib::CApplicationResources::get_Instance();
    // An assertion, because the lines below dereference the style.
    ASSERT_NE(page.ChangeButton.GetButtonStyle(), nullptr);
    EXPECT_EQ(page.ChangeButton.GetButtonStyle()->Normal, resources->LinkTextStyle.Get());
    EXPECT_EQ(page.ChangeButton.GetButtonStyle()->Pressing, resources->LinkPressedTextStyle.Get());
    EXPECT_EQ(page.GetDlgItem(IDC_MAPPING_CHANGE), &page.ChangeButton);
    // Without file systems nothing is shown and Change asks nothing.
    EXPECT_EQ(Text(page, IDC_MAPPING_NAME), u"");
    // No script is waiting to answer a picker here, so Change has to return without opening one.
    // The folder is expected to be empty, not null, which S tells apart.
    page.SendCommand(IDC_MAPPING_CHANGE);
    EXPECT_EQ(S(page.DestFolder), u"");
}

// Change must browse the destination computer, take the new folder on OK and keep the old one on
// Cancel.
TEST_F(MappingPagesTest, ChangePicksTheDestinationOnTheDestinationComputer) {
    // Made on the real disk under the destination's C: drive, so that the picker's tree has
    // C:\Target to expand to.
    fs::create_directories(Dest("Target"));
    struct Case {
        const char* name;
        bool pick;  // OK on C:\Target, else Cancel
        std::u16string expected;
    };
    const Case cases[] = {{"OK", true, u"C:\\Target"}, {"Cancel", false, u"E:\\Projects"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFolderMappingPropertiesPage page;
        page.SourceFolder = u"C:\\Projects";
        page.DestFolder = u"E:\\Projects";
        page.Editable = 1;
        page.SourceFileSystem = source.Get();
        page.DestFileSystem = dest.Get();
        ASSERT_TRUE(page.Create(IDD_FOLDER_MAPPING, &host));
        OrvelleLib::IFileSystem* pickerFs = nullptr;
        // The picker runs modally: answer it once it is shown.
        bool answered = false;
        // A std::function, so that the lambda can queue itself again by name. It is run by the
        // picker's own modal event loop while SendCommand below is still waiting, and the locals
        // it captures by reference stay alive until the picker closes.
        std::function<void()> answer = [&] {
            auto* picker = dynamic_cast<CSelectFolderDialog*>(QApplication::activeModalWidget());
            // The active modal widget may not be the picker yet, or not be visible yet. A zero
            // timer tries again after other events have been handled.
            if (!picker || !picker->isVisible()) {
                QTimer::singleShot(0, answer);
                return;
            }
            answered = true;
            // Noted while the picker exists, since the comparison is made after it has closed.
            pickerFs = picker->FileSystem;
            if (c.pick) {
                picker->Tree.ExpandToPath(u"C:\\Target", 0);
                // The folder listings have to be complete before OK, so that C:\Target is there to
                // be selected.
                picker->Tree.WaitForListings();
                picker->SendCommand(Win32::IDOK);
            }
            // Closes the picker in the Cancel row, and also when OK was refused in the other row.
            // The modal loop then ends and the test fails on its comparison instead of hanging.
            if (picker->isVisible()) picker->SendCommand(Win32::IDCANCEL);
        };
        // Queued before the command is sent, because SendCommand does not return until the picker
        // has been closed.
        QTimer::singleShot(0, answer);
        page.SendCommand(IDC_MAPPING_CHANGE);
        // Catches a Change that came back without showing the picker, which the Cancel row could
        // not tell from a real Cancel by the folder alone.
        EXPECT_TRUE(answered);
        EXPECT_EQ(pickerFs, dest.Get());
        // The choice is in the field and on the page before OnPageOK is called. The name stays
        // "Projects", since it comes from the source folder.
        EXPECT_EQ(S(page.DestFolder), c.expected);
        EXPECT_EQ(Text(page, IDC_MAPPING_DEST_FOLDER), c.expected);
        EXPECT_EQ(Text(page, IDC_MAPPING_NAME), u"Projects");
        EXPECT_EQ(page.OnPageOK(), 1);
        // OK on the page must keep the folder picked, or the old one after Cancel.
        EXPECT_EQ(S(page.DestFolder), c.expected);
    }
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
