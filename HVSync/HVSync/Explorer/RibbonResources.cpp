#include "HVSync/Explorer/RibbonResources.h"

#include <iterator>
#include <mutex>

#include <QByteArray>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "Base/StringTable.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

namespace Cmd = ExplorerCmd;
using Win32::UINT;

namespace {

// One row of 16 x 16 cells, in the order of kImages.
#define HV_CELL(i) "<g transform=\"translate(" #i " 0)\">"
const char kStripCells[] =
    // 0 Copy: two pages.
    HV_CELL(0) "<rect x=\"1.5\" y=\"1.5\" width=\"8\" height=\"10\" fill=\"#fff\" stroke=\"#456\"/>"
    "<rect x=\"6.5\" y=\"4.5\" width=\"8\" height=\"10\" fill=\"#e8f0fb\" stroke=\"#1a5fb4\"/></g>"
    // 1 Paste: a clipboard with a page.
    HV_CELL(16) "<rect x=\"2.5\" y=\"2.5\" width=\"10\" height=\"12\" rx=\"1\" fill=\"#c8a165\" stroke=\"#7a5a2a\"/>"
    "<rect x=\"5\" y=\"1\" width=\"5\" height=\"3\" fill=\"#555\"/>"
    "<rect x=\"7.5\" y=\"6.5\" width=\"7\" height=\"8\" fill=\"#fff\" stroke=\"#1a5fb4\"/></g>"
    // 2 Cut: scissors.
    HV_CELL(32) "<path d=\"M4 1 L11 11 M12 1 L5 11\" stroke=\"#555\" stroke-width=\"1.5\"/>"
    "<circle cx=\"4\" cy=\"12.5\" r=\"2.3\" fill=\"none\" stroke=\"#c01c28\" stroke-width=\"1.5\"/>"
    "<circle cx=\"12\" cy=\"12.5\" r=\"2.3\" fill=\"none\" stroke=\"#c01c28\" stroke-width=\"1.5\"/></g>"
    // 3 Select All: a dashed frame around a filled one.
    HV_CELL(48) "<rect x=\"1.5\" y=\"1.5\" width=\"13\" height=\"13\" fill=\"none\" stroke=\"#1a5fb4\" "
    "stroke-dasharray=\"2 1.5\"/><rect x=\"4\" y=\"4\" width=\"8\" height=\"8\" fill=\"#99c1f1\"/></g>"
    // 4 New Folder: a folder and a plus.
    HV_CELL(64) "<path d=\"M1 4 H6 L7.5 5.5 H14 V13.5 H1 Z\" fill=\"#f6d32d\" stroke=\"#b58900\"/>"
    "<path d=\"M11 7 V13 M8 10 H14\" stroke=\"#26a269\" stroke-width=\"2\"/></g>"
    // 5 Properties: a page with lines.
    HV_CELL(80) "<rect x=\"2.5\" y=\"1.5\" width=\"11\" height=\"13\" fill=\"#fff\" stroke=\"#456\"/>"
    "<path d=\"M5 5 H11 M5 8 H11 M5 11 H9\" stroke=\"#1a5fb4\" stroke-width=\"1.2\"/></g>"
    // 6 Delete: a red cross.
    HV_CELL(96) "<path d=\"M3 3 L13 13 M13 3 L3 13\" stroke=\"#c01c28\" stroke-width=\"2.5\" "
    "stroke-linecap=\"round\"/></g>"
    // 7 Rename: a text box with a caret.
    HV_CELL(112) "<rect x=\"0.5\" y=\"4.5\" width=\"15\" height=\"7\" fill=\"#fff\" stroke=\"#456\"/>"
    "<path d=\"M3 8 H8\" stroke=\"#1a5fb4\" stroke-width=\"1.5\"/>"
    "<path d=\"M11 2 V14 M9.5 2 H12.5 M9.5 14 H12.5\" stroke=\"#222\"/></g>"
    // 8 Icons: four large tiles.
    HV_CELL(128) "<rect x=\"1\" y=\"1\" width=\"6\" height=\"6\" fill=\"#1a5fb4\"/>"
    "<rect x=\"9\" y=\"1\" width=\"6\" height=\"6\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"9\" width=\"6\" height=\"6\" fill=\"#1a5fb4\"/>"
    "<rect x=\"9\" y=\"9\" width=\"6\" height=\"6\" fill=\"#1a5fb4\"/></g>"
    // 9 Small Icons: small tiles with names.
    HV_CELL(144) "<rect x=\"1\" y=\"2\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"7\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"12\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<path d=\"M5.5 3.5 H9 M5.5 8.5 H9 M5.5 13.5 H9\" stroke=\"#555\"/>"
    "<rect x=\"10\" y=\"2\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"10\" y=\"7\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<path d=\"M13.5 3.5 H16 M13.5 8.5 H16\" stroke=\"#555\"/></g>"
    // 10 Details: rows with columns.
    HV_CELL(160) "<path d=\"M1 2.5 H15 M1 6.5 H15 M1 10.5 H15 M1 14.5 H15\" stroke=\"#555\"/>"
    "<path d=\"M7.5 1 V16 M11.5 1 V16\" stroke=\"#99c1f1\"/>"
    "<rect x=\"1\" y=\"1\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"5\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"9\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/>"
    "<rect x=\"1\" y=\"13\" width=\"3\" height=\"3\" fill=\"#1a5fb4\"/></g>"
    // 11 Refresh: a round arrow.
    HV_CELL(176) "<path d=\"M13 8 A5 5 0 1 1 10.5 3.7\" fill=\"none\" stroke=\"#26a269\" stroke-width=\"2\"/>"
    "<path d=\"M8.5 1 L13 3 L9.5 6.5 Z\" fill=\"#26a269\"/></g>"
    // 12 Help: a question mark in a circle.
    HV_CELL(192) "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#1a5fb4\"/>"
    "<path d=\"M5.5 6 A2.5 2.5 0 1 1 8.8 8.4 C8.2 8.7 8 9.2 8 10\" fill=\"none\" stroke=\"#fff\" "
    "stroke-width=\"1.8\"/><circle cx=\"8\" cy=\"12.5\" r=\"1.1\" fill=\"#fff\"/></g>";
#undef HV_CELL
constexpr int kCells = 13;

const UINT kImages[kCells] = {Cmd::Copy,     Cmd::Paste,      Cmd::Cut,            Cmd::SelectAll,   Cmd::NewFolder,
                              Cmd::Properties, Cmd::Delete,   Cmd::Rename,         Cmd::ShowIcons,   Cmd::ShowSmallIcons,
                              Cmd::ShowDetails, Cmd::Refresh, Cmd::HelpFinder};

QByteArray Strip(int cell) {
    const QByteArray size = QByteArray::number(kCells * cell) + "\" height=\"" + QByteArray::number(cell);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" viewBox=\"0 0 " +
           QByteArray::number(kCells * 16) + " 16\">" + kStripCells + "</svg>";
}

// The prompts: a description, a line break, the short name.
const Base::StringTableEntry kPrompts[] = {
    {Cmd::Copy, u"Copies the selected items, to paste them into a folder of either computer\nCopy"},
    {Cmd::Paste, u"Puts the copied or cut items into the selected folder\nPaste"},
    {Cmd::Cut, u"Takes the selected items, to move them into a folder of either computer\nCut"},
    {Cmd::SelectAll, u"Selects every item of the list\nSelect All"},
    {Cmd::NewFolder, u"Creates a folder in the selected folder\nNew Folder"},
    {Cmd::Properties, u"Shows the properties of the selected items\nProperties"},
    {Cmd::Delete, u"Deletes the selected items\nDelete"},
    {Cmd::Rename, u"Renames the selected item\nRename"},
    {Cmd::ShowIcons, u"Shows the items as large icons\nIcons"},
    {Cmd::ShowSmallIcons, u"Shows the items as small icons\nSmall Icons"},
    {Cmd::ShowDetails, u"Shows the items in a list with their details\nDetails"},
    {Cmd::ShowSystemFolders, u"Shows or hides the folders of the system\nShow System Folders"},
    {Cmd::ShowHiddenFiles, u"Shows or hides hidden files and folders\nShow Hidden Files"},
    {Cmd::HelpFinder, u"Opens the help\nHelp"},
};

// Draws one cell of a strip at the size asked for, at every device pixel ratio.
class CStripIconEngine : public QIconEngine {
public:
    CStripIconEngine(UINT stripId, int index) : m_StripId(stripId), m_Index(index) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QString svg = UILib::ToQString(Platform::CUtil::LoadTextResource(m_StripId, u"RT_SVG", nullptr));
        QSvgRenderer renderer(svg.toUtf8());
        if (!renderer.isValid()) return;
        const QSize full = renderer.defaultSize();
        const int cell = full.height();
        painter->save();
        painter->setClipRect(rect);
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        const qreal scale = qreal(rect.height()) / cell;
        renderer.render(painter, QRectF(rect.x() - m_Index * cell * scale, rect.y(), full.width() * scale,
                                        full.height() * scale));
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new CStripIconEngine(m_StripId, m_Index); }

private:
    UINT m_StripId;
    int m_Index;
};

}  // namespace

void RegisterRibbonResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const QByteArray small = Strip(16), large = Strip(32);
        const Platform::TextResourceEntry strips[] = {
            {IDB_RIBBON_SMALL, u"RT_SVG", small.constData(), static_cast<uint32_t>(small.size())},
            {IDB_RIBBON_LARGE, u"RT_SVG", large.constData(), static_cast<uint32_t>(large.size())},
        };
        Platform::CUtil::RegisterTextResources(strips, std::size(strips));
        Base::RegisterStrings(kPrompts, std::size(kPrompts));
    });
}

int RibbonImageIndex(UINT commandId) {
    for (int i = 0; i < kCells; ++i)
        if (kImages[i] == commandId) return i;
    return -1;
}

QIcon RibbonIcon(UINT commandId, bool large) {
    RegisterRibbonResources();
    const int index = RibbonImageIndex(commandId);
    if (index < 0) return QIcon();
    return QIcon(new CStripIconEngine(large ? IDB_RIBBON_LARGE : IDB_RIBBON_SMALL, index));
}

}  // namespace HVShare
