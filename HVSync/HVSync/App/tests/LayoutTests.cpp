// The layout check (tests/support/LayoutCheck.h) over what a person sees of
// the application: every page of the main dialog and every dialog, in both
// editions, on a screen at device pixel ratio 1 and on one at 1.5, without a
// desktop (XDG_CURRENT_DESKTOP unset, no icon theme configured); then every
// other dialog template of the program as its controls are built. Each
// failure names the window, the control and the rectangles.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppTestSetUp.h"
#include "HVSync/App/Application.h"
#include "HVSync/Connection/DiagnosticsDlg.h"
#include "HVSync/Explorer/FilePropertiesPage.h"
#include "HVSync/Explorer/TransferProgressDlg.h"
#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Selection/DriveMappingPropertiesPage.h"
#include "HVSync/Selection/FolderMappingPropertiesPage.h"
#include "HVSync/Selection/SelectFolderDialog.h"
#include "HVSync/Selection/SelectFoldersDialog.h"
#include "HVSync/Selection/SelectMigrationFoldersDialog.h"
#include "HVSync/Selection/SyncOptionsDlg.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Sync/ConflictDialog.h"
#include "KitLayoutCheck.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/Sync/FolderItem.h"
#include "PageTestSupport.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/StyledApp.h"

namespace {

namespace fs = std::filesystem;
using Base::SmartPtr;
using Base::String;
using pagetest::PageFixture;
using pagetest::PumpUntil;

// Without a desktop: no desktop name, so no desktop theme names the icons.
const bool g_noDesktop = (unsetenv("XDG_CURRENT_DESKTOP"), unsetenv("DESKTOP_SESSION"), true);
const bool g_highDpi = hvtest::AppTestSetUp::WantHighDpiScreen();

struct Case {
    int edition;
    qreal ratio;
};

void PrintTo(const Case& c, std::ostream* os) { *os << "edition " << c.edition << ", ratio " << c.ratio; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return "Edition" + std::to_string(info.param.edition) + "Ratio" + (info.param.ratio > 1 ? "1_5" : "1");
}

QScreen* ScreenAt(qreal ratio) {
    for (QScreen* screen : QGuiApplication::screens())
        if (qFuzzyCompare(screen->devicePixelRatio(), ratio)) return screen;
    return nullptr;
}

class LayoutTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // Every dialog in the kit's face at 9 points, as the application's start-up has it.
        UILib::COccManager::Install(std::make_unique<UILib::CStyledOccManager>());
        m_screen = ScreenAt(GetParam().ratio);
        ASSERT_NE(m_screen, nullptr) << "no offscreen screen at ratio " << GetParam().ratio;
        m_owner.setScreen(m_screen);
        m_owner.move(m_screen->geometry().topLeft() + QPoint(10, 10));
        ASSERT_TRUE(f.SeedMachineDword(u"Edition", static_cast<uint32_t>(GetParam().edition)));
        ASSERT_TRUE(f.SeedUserDword(u"ShowIntroPage", 1));
        ASSERT_TRUE(f.Start());
        HVShare::RegisterApplication();
        // A folder and a file on drive C: for the pickers and the Properties pages.
        fs::create_directories(f.Folder() / "c" / "Projects");
        std::ofstream(f.Folder() / "c" / "Projects" / "report.txt") << "twelve bytes";
        Local = new OrvelleLib::CLocalFileSystem();
    }

    std::string Label(const std::string& window) const {
        return window + " [edition " + std::to_string(GetParam().edition) + ", ratio " +
               (GetParam().ratio > 1 ? "1.5" : "1") + "]";
    }

    void Check(QWidget* window, const std::string& name) {
        if (!window->windowHandle() || !qFuzzyCompare(window->devicePixelRatioF(), GetParam().ratio)) {
            ADD_FAILURE() << Label(name) << ": shown at ratio " << window->devicePixelRatioF();
            return;
        }
        for (const std::string& problem : uitest::KitLayoutProblems(window, Label(name))) ADD_FAILURE() << problem;
        SavePicture(window, name);
    }

    // With HV_SCREENSHOT_DIR set (scripts/screenshots.sh), each window
    // checked is also saved there as a PNG, named by edition, ratio and window.
    void SavePicture(QWidget* window, const std::string& name) const {
        const char* folder = std::getenv("HV_SCREENSHOT_DIR");
        if (!folder || !*folder) return;
        std::string file = "edition" + std::to_string(GetParam().edition) + (GetParam().ratio > 1 ? "-x1.5-" : "-x1-");
        for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
        while (file.find("--") != std::string::npos) file.replace(file.find("--"), 2, "-");
        if (!file.empty() && file.back() == '-') file.pop_back();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QString::fromStdString(std::string(folder) + "/" + file + ".png"))) << file;
    }

    // Runs a dialog modally over the owner, checks it once it is shown, then
    // cancels it.
    void CheckModal(UILib::CDialog& dialog, const std::string& name) {
        dialog.setParent(&m_owner, dialog.windowFlags() | Qt::Dialog);
        bool checked = false;
        QTimer::singleShot(0, &dialog, [&] {
            PumpUntil([&] { return dialog.isVisible(); }, 30000);
            QCoreApplication::processEvents();
            Check(&dialog, name);
            checked = true;
            dialog.EndDialog(Win32::IDCANCEL);
        });
        dialog.DoModal();
        EXPECT_TRUE(checked) << name << " did not open";
        m_checkedTemplates.insert(dialog.GetTemplateId());
    }

    SmartPtr<OrvelleLib::CFileInfo> InfoOf(const char16_t* path) { return Local->GetFileInfo(path); }

    // The owner outlives the fixture's main dialog, which it holds as a child.
    QWidget m_owner;
    PageFixture f;
    QScreen* m_screen = nullptr;
    SmartPtr<OrvelleLib::IFileSystem> Local;
    std::set<Win32::UINT> m_checkedTemplates;
};

TEST_P(LayoutTest, EveryPageOfTheMainDialog) {
    f.OpenDialog(&m_owner);
    ASSERT_TRUE(PumpUntil([&] { return !f.CurrentPage().empty(); }));
    UILib::CWizard& wizard = f.Wizard();
    for (int i = 0; i < wizard.get_PageCount(); ++i) {
        UILib::CWizardPage* page = wizard.get_Page(i);
        const std::u16string name = pagetest::S(page->GetPageName());
        if (f.CurrentPage() != name) wizard.SetActivePage(i);
        // The page's activation runs from the posted WM_ACTIVATE.
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        if (f.CurrentPage() != name) continue;  // its activation went on (a run page without a run)
        Check(f.Dialog.get(), "page \"" + std::string(name.begin(), name.end()) + "\"");
    }
}

TEST_P(LayoutTest, EveryDialog) {
    {
        HVShare::CAboutDlg about(&m_owner);
        CheckModal(about, "About");
    }
    {
        HVShare::CEulaDialog eula;
        CheckModal(eula, "License Agreement");
    }
    {
        HVShare::COptionsDialog options;
        CheckModal(options, "Options");
    }
    {
        HVShare::CSyncOptionsDlg syncOptions;
        CheckModal(syncOptions, "Sync Options");
    }
    {
        HVShare::CSelectFoldersDialog pick;
        pick.LeftFileSystem = Local.Get();
        pick.RightFileSystem = Local.Get();
        CheckModal(pick, "Select Folders");
    }
    {
        HVShare::CSelectMigrationFoldersDialog pick;
        pick.LeftFileSystem = Local.Get();
        pick.RightFileSystem = Local.Get();
        CheckModal(pick, "Select Folders (migration)");
    }
    {
        HVShare::CSelectFolderDialog pick;
        pick.FileSystem = Local.Get();
        CheckModal(pick, "Select Folder");
    }
    {
        SmartPtr<OrvelleLib::CFolderItem> left = new OrvelleLib::CFolderItem(InfoOf(u"C:\\Projects\\report.txt"));
        SmartPtr<OrvelleLib::CFolderItem> right = new OrvelleLib::CFolderItem(InfoOf(u"C:\\Projects\\report.txt"));
        HVShare::CConflictDialog conflict;
        conflict.LeftItem = left.Get();
        conflict.RightItem = right.Get();
        CheckModal(conflict, "File Conflict");
    }
    {
        HVShare::CDiagnosticsDlg diagnostics;
        CheckModal(diagnostics, "Diagnostics");
    }
    {
        HVShare::CCreateFolderDialog create;
        CheckModal(create, "Create Folder");
    }
    {
        HVShare::CFilePropertiesDlg properties;
        properties.AddPage(new HVShare::CFilePropertiesPage(Local.Get(), u"C:\\Projects", InfoOf(u"C:\\Projects\\report.txt")));
        CheckModal(properties, "Properties (file)");
    }
    {
        HVShare::CFilePropertiesDlg properties;
        SmartPtr<Base::List<String>> folders = new Base::List<String>();
        SmartPtr<Base::List<String>> files = new Base::List<String>();
        folders->Add(u"C:\\Projects");
        files->Add(u"C:\\Projects\\report.txt");
        properties.AddPage(new HVShare::CMultiPropertiesPage(Local.Get(), folders, files));
        CheckModal(properties, "Properties (several items)");
    }
    {
        HVShare::CFilePropertiesDlg properties;
        auto* drive = new HVShare::CDriveMappingPropertiesPage();
        drive->SourceDrive = u"c:";
        drive->DestDrive = u"c:";
        drive->Editable = 1;
        drive->SourceFileSystem = Local.Get();
        drive->DestFileSystem = Local.Get();
        properties.AddPage(drive);
        CheckModal(properties, "Properties (drive mapping)");
    }
    {
        HVShare::CFilePropertiesDlg properties;
        auto* folder = new HVShare::CFolderMappingPropertiesPage();
        folder->SourceFolder = u"C:\\Projects";
        folder->DestFolder = u"C:\\Projects";
        folder->Editable = 1;
        folder->SourceFileSystem = Local.Get();
        folder->DestFileSystem = Local.Get();
        properties.AddPage(folder);
        CheckModal(properties, "Properties (folder mapping)");
    }
    {
        UILib::CMessageBox box(&m_owner, u"Are you sure you want to delete <appname>'s report.txt?", nullptr,
                               Win32::MB_YESNO | Win32::MB_ICONEXCLAMATION, 0);
        UILib::CMessageBox::TestHook hook = UILib::CMessageBox::SetTestHook(nullptr);
        CheckModal(box, "Message box");
        UILib::CMessageBox::SetTestHook(hook);
    }
}

// An operation that holds its batch until released: a copy whose step
// under way has not ended yet.
class HeldOperation : public OrvelleLib::CFileOperation {
public:
    explicit HeldOperation(Os::Event* release) : m_Release(release) {}
    int EstimateSize(uint64_t& bytes, OrvelleLib::CDiskSpaceEstimator*) override {
        Os::WaitForSingle(m_Release, 120000);
        bytes = 0;
        return 1;
    }

private:
    Os::Event* m_Release;
};

// What a cancel shows: the transfer dialog while its copy is being
// cancelled (with the other computer and without), and the finished pages
// of a cancelled sync and migration.
TEST_P(LayoutTest, TheStatesOfACancel) {
    SmartPtr<OrvelleLib::CSyncEngine> engine = f.Ui->GetSyncEngine();
    ASSERT_TRUE(engine);
    for (bool otherComputer : {true, false}) {
        Os::Event release(Os::EventReset::Manual, false);
        SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task =
            new OrvelleLib::CSyncEngine::CFileOperationTask(engine.Get());
        task->Operations->Add(new HeldOperation(&release));
        HVShare::CTransferProgressDlg dialog(task);
        dialog.WithOtherComputer = otherComputer;
        dialog.setParent(&m_owner, dialog.windowFlags() | Qt::Dialog);
        bool checked = false;
        QTimer::singleShot(0, &dialog, [&] {
            PumpUntil([&] { return dialog.isVisible(); }, 30000);
            dialog.SendCommand(Win32::IDCANCEL);
            QCoreApplication::processEvents();
            Check(&dialog, otherComputer ? "Transfer Progress, cancelling with the other computer"
                                         : "Transfer Progress, cancelling");
            checked = true;
            release.Set();
        });
        EXPECT_EQ(dialog.DoModal(), Win32::IDCANCEL);
        EXPECT_TRUE(checked);
    }
    SmartPtr<OrvelleLib::CMigrationEngine> migration = f.Ui->get_MigrationEngine();
    ASSERT_TRUE(migration && engine->SynchronizeTask && migration->MigrationTask);
    engine->SynchronizeTask->Result = OrvelleLib::SyncResultCanceled;
    engine->SynchronizeTask->Report = nullptr;
    migration->MigrationTask->Result = OrvelleLib::SyncResultCanceled;
    f.OpenDialog(&m_owner);
    ASSERT_TRUE(PumpUntil([&] { return !f.CurrentPage().empty(); }));
    for (const char16_t* name : {u"Finished", u"Migration Finished"}) {
        f.Wizard().GoToPage(name);
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        ASSERT_EQ(f.CurrentPage(), name);
        const std::u16string page(name);
        Check(f.Dialog.get(), "page \"" + std::string(page.begin(), page.end()) + "\", cancelled run");
    }
}

// Every dialog template of the program as its controls are built (also the
// transfer dialog's, which the dialogs above do not open: it runs a task),
// placeholders left to the classes that bind the controls.
TEST_P(LayoutTest, EveryDialogTemplateAsBuilt) {
    // Making each dialog once registers its template.
    { HVShare::CDiagnosticsDlg d; }
    { HVShare::CCreateFolderDialog d; }
    { HVShare::CFilePropertiesDlg d; }
    SmartPtr<OrvelleLib::CSyncEngine> engine = f.Ui->GetSyncEngine();
    ASSERT_TRUE(engine);
    { HVShare::CTransferProgressDlg d(new OrvelleLib::CSyncEngine::CFileOperationTask(engine.Get())); }
    for (Win32::UINT id : UILib::CDialogTemplate::RegisteredIds()) {
        std::optional<UILib::CDialogTemplate> t = UILib::CDialogTemplate::Load(id);
        ASSERT_TRUE(t);
        if (t->Style & Win32::WS_CHILD) continue;  // pages: shown by the page test and in the dialogs
        UILib::CDialog dialog(*t);
        dialog.setParent(&m_owner, Qt::Dialog);
        ASSERT_TRUE(dialog.Create(0, &m_owner));
        dialog.show();
        PumpUntil([&] { return dialog.isVisible(); }, 30000);
        hvlayout::Options options = uitest::KitLayoutOptions();
        options.templateOnly = true;
        for (const std::string& p : hvlayout::CheckLayout(&dialog, Label("template " + std::to_string(id)), options))
            ADD_FAILURE() << p;
        dialog.hide();
    }
}

INSTANTIATE_TEST_SUITE_P(BothEditionsBothRatios, LayoutTest,
                         ::testing::Values(Case{0, 1.0}, Case{0, 1.5}, Case{1, 1.0}, Case{1, 1.5}), CaseName);

}  // namespace
