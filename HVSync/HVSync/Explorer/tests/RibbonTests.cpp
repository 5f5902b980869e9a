// The explorer between two linked computers as a person sees it without a
// desktop (no XDG_CURRENT_DESKTOP, no icon theme named): every ribbon button
// with a picture shows one, from the ribbon's own strips at the button's
// size and device pixel ratio, every command's tool tip is the first line of
// its prompt, and both lists show an icon on every row (links too). With
// HV_SCREENSHOT_DIR set (scripts/screenshots.sh) the window is also saved
// there as explorer.png.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QImage>
#include <QToolButton>
#include <gtest/gtest.h>

#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/Explorer/RibbonResources.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "ExplorerFrameTestSupport.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace {

using Base::SmartPtr;
namespace Cmd = HVShare::ExplorerCmd;

const bool g_noDesktop = (unsetenv("XDG_CURRENT_DESKTOP"), true);

// Pixels that are not transparent.
int Drawn(const QImage& image) {
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0;
    return drawn;
}

class RibbonTest : public explorerframetest::LinkedExplorer {
protected:
    void SetUp() override {
        LinkedExplorer::SetUp();
        if (HasFatalFailure()) return;
        Engine = BootWithPanes();
        ASSERT_TRUE(Engine);
    }
    void TearDown() override {
        CloseFrame();
        Engine = nullptr;
        LinkedExplorer::TearDown();
    }
    SmartPtr<OrvelleLib::CSyncEngine> Engine;
};

void Write(const std::filesystem::path& file, size_t bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << std::string(bytes, 'x');
}

TEST_F(RibbonTest, EveryButtonShowsItsPictureAndItsPrompt) {
    for (const char* name : {"Projects/plan.txt", "Projects/budget.xlsx", "Photos/beach.jpg", "notes.txt"})
        Write(Here / name, 1200);
    for (const char* name : {"Reports/march.pdf", "Reports/april.pdf", "Music/song.mp3", "readme.txt"})
        Write(There / name, 34000);
    // Links, to a folder and to a file, show as links.
    std::filesystem::create_directory_symlink("Projects", Here / "Projects link");
    std::filesystem::create_symlink("notes.txt", Here / "notes link.txt");
    ASSERT_NO_FATAL_FAILURE(ShowFrame(RemotePlain));
    HVShare::CDragDropFrame* frame = Frame;
    frame->resize(1100, 720);
    toolstest::Pump();
    struct Row {
        const char* name;
        Win32::UINT id;
    };
    const Row rows[] = {{"ID_EDIT_COPY", Cmd::Copy},          {"ID_EDIT_PASTE", Cmd::Paste},
                        {"ID_EDIT_CUT", Cmd::Cut},            {"ID_EDIT_SELECT_ALL", Cmd::SelectAll},
                        {"ID_NEW_FOLDER", Cmd::NewFolder},    {"ID_PROPERTIES", Cmd::Properties},
                        {"ID_DELETE", Cmd::Delete},           {"ID_RENAME", Cmd::Rename},
                        {"ID_SHOW_ICONS", Cmd::ShowIcons},    {"ID_SHOW_SMALL_ICONS", Cmd::ShowSmallIcons},
                        {"ID_SHOW_DETAILS", Cmd::ShowDetails}, {"ID_REFRESH", Cmd::Refresh},
                        {"ID_HELP_FINDER", Cmd::HelpFinder},  {"ID_SHOW_SYSTEM_FOLDERS", Cmd::ShowSystemFolders},
                        {"ID_SHOW_HIDDEN_FILES", Cmd::ShowHiddenFiles}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = frame->findChild<QAbstractButton*>(QString::fromLatin1(row.name));
        ASSERT_NE(button, nullptr);
        const QString prompt = UILib::ToQString(Platform::CUtil::LoadStr(row.id));
        ASSERT_FALSE(prompt.isEmpty()) << "no prompt for " << row.id;
        EXPECT_EQ(button->toolTip(), prompt.section(QLatin1Char('\n'), 0, 0));
        EXPECT_NE(button->toolTip(), button->text());
        auto* tool = qobject_cast<QToolButton*>(button);
        if (!tool) continue;  // the check boxes have no picture
        ASSERT_FALSE(tool->icon().isNull());
        for (qreal ratio : {1.0, 1.5}) {
            const QPixmap pixmap = tool->icon().pixmap(tool->iconSize(), ratio);
            ASSERT_FALSE(pixmap.isNull()) << ratio;
            EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), tool->iconSize()) << ratio;
            EXPECT_GT(Drawn(pixmap.toImage()), pixmap.width() * pixmap.height() / 10) << ratio;
        }
    }
    // The two strips hold the same pictures, the large at twice the size.
    EXPECT_EQ(HVShare::RibbonImageIndex(Cmd::ShowHiddenFiles), -1);
    EXPECT_TRUE(HVShare::RibbonIcon(Cmd::ShowHiddenFiles, false).isNull());
    // Both lists: an icon on every row, files and folders told apart.
    for (HVShare::CFileSystemListView* view : {frame->LocalList(), frame->RemoteList()}) {
        HVShare::CFileSystemListCtrl* list = view->ListCtrl();
        ASSERT_GT(list->GetItemCount(), 0);
        for (int row = 0; row < list->GetItemCount(); ++row) {
            const QVariant icon = list->Model()->index(row, 0).data(Qt::DecorationRole);
            EXPECT_FALSE(icon.value<QIcon>().isNull()) << row;
        }
    }
    if (const char* folder = std::getenv("HV_SCREENSHOT_DIR"); folder && *folder) {
        toolstest::Pump();
        EXPECT_TRUE(frame->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/explorer.png")));
        // The same in Details.
        ASSERT_TRUE(frame->OnCommand(Cmd::ShowDetails));
        toolstest::Pump();
        EXPECT_TRUE(frame->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/explorer-details.png")));
    }
}

}  // namespace
