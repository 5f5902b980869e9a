#include "UILib/Kit/DialogTemplate.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVariant>

#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::String;
using namespace Win32;

CDialogTemplate::CDialogTemplate(String caption, int cx, int cy, DWORD style, DWORD exStyle)
    : Caption(std::move(caption)), Rect{0, 0, cx, cy}, Style(style), ExStyle(exStyle) {}

CDialogTemplate& CDialogTemplate::SetFont(String face, int points) {
    FaceName = std::move(face);
    PointSize = points;
    Style |= DS_SETFONT;
    return *this;
}

CDialogTemplate& CDialogTemplate::Add(int id, ControlKind kind, String text, CDialogUnits rect, DWORD style,
                                      DWORD exStyle, String className) {
    CDialogItem item;
    item.Id = id;
    item.Kind = kind;
    item.Text = std::move(text);
    item.Rect = rect;
    item.Style = style | WS_CHILD | WS_VISIBLE;
    item.ExStyle = exStyle;
    item.ClassName = std::move(className);
    Items.push_back(std::move(item));
    return *this;
}

const CDialogItem* CDialogTemplate::Find(int id) const {
    for (const CDialogItem& item : Items)
        if (item.Id == id) return &item;
    return nullptr;
}

QFont CDialogTemplate::GetFont() const {
    QFont font = QApplication::font();
    if ((Style & DS_SETFONT) && !FaceName.IsNull() && FaceName.get_Length() > 0) {
        font.setFamily(ToQString(FaceName));
        const int pixels = MulDiv(PointSize, 96, 72);
        if (pixels > 0) font.setPixelSize(pixels);
    }
    return font;
}

namespace {

struct TemplateTable {
    std::mutex lock;
    std::map<UINT, CDialogTemplate> templates;
};

TemplateTable& Templates() {
    static TemplateTable table;
    return table;
}

}  // namespace

bool CDialogTemplate::Register(UINT id, const CDialogTemplate& dialogTemplate) {
    TemplateTable& table = Templates();
    std::lock_guard<std::mutex> guard(table.lock);
    table.templates[id] = dialogTemplate;
    return true;
}

std::optional<CDialogTemplate> CDialogTemplate::Load(UINT id) {
    TemplateTable& table = Templates();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.templates.find(id);
    if (it == table.templates.end()) return std::nullopt;
    return it->second;
}

std::vector<UINT> CDialogTemplate::RegisteredIds() {
    TemplateTable& table = Templates();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<UINT> ids;
    for (const auto& entry : table.templates) ids.push_back(entry.first);
    return ids;
}

QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

namespace {

QRect MapUnits(const QSize& base, const CDialogUnits& units) {
    const int left = MulDiv(units.x, base.width(), 4);
    const int top = MulDiv(units.y, base.height(), 8);
    const int right = MulDiv(units.x + units.cx, base.width(), 4);
    const int bottom = MulDiv(units.y + units.cy, base.height(), 8);
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

}  // namespace

QRect MapDialogRect(const QFont& font, const CDialogUnits& units) { return MapUnits(DialogBaseUnits(font), units); }

namespace {

Qt::Alignment StaticAlignment(DWORD style) {
    switch (style & SS_TYPEMASK) {
    case SS_CENTER: return Qt::AlignHCenter | Qt::AlignTop;
    case SS_RIGHT: return Qt::AlignRight | Qt::AlignTop;
    default: return Qt::AlignLeft | Qt::AlignTop;
    }
}

QWidget* MakeControl(const CDialogItem& item, QWidget* parent) {
    const QString text = ToQString(item.Text);
    switch (item.Kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        const DWORD type = item.Style & SS_TYPEMASK;
        if (type != SS_ICON && type != SS_OWNERDRAW) label->setText(text);
        label->setAlignment(StaticAlignment(item.Style));
        label->setWordWrap(type <= SS_RIGHT);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    case ControlKind::Button: {
        switch (item.Style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* box = new QCheckBox(text, parent);
            box->setTristate((item.Style & BS_TYPEMASK) == BS_3STATE || (item.Style & BS_TYPEMASK) == BS_AUTO3STATE);
            return box;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return new QRadioButton(text, parent);
        case BS_GROUPBOX: {
            auto* group = new QGroupBox(text, parent);
            group->setFocusPolicy(Qt::NoFocus);
            return group;
        }
        default: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            return button;
        }
        }
    }
    case ControlKind::Edit: {
        if (item.Style & ES_MULTILINE) {
            auto* edit = new QPlainTextEdit(text, parent);
            edit->setReadOnly((item.Style & ES_READONLY) != 0);
            return edit;
        }
        auto* edit = new QLineEdit(text, parent);
        edit->setReadOnly((item.Style & ES_READONLY) != 0);
        if (item.Style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    case ControlKind::ComboBox: return new QComboBox(parent);
    case ControlKind::ListBox: return new QListWidget(parent);
    case ControlKind::TreeView: return new QTreeView(parent);
    case ControlKind::ListView: {
        auto* view = new QTreeView(parent);
        view->setRootIsDecorated(false);
        return view;
    }
    case ControlKind::Progress: return new QProgressBar(parent);
    case ControlKind::Tab:
    case ControlKind::Custom: break;
    }
    auto* placeholder = new QWidget(parent);
    placeholder->setFocusPolicy(Qt::NoFocus);
    return placeholder;
}

// A combo box's template height is the height of its open list (the box
// and the list below it); closed it is one line high, as the style draws it.
QRect ClosedComboGeometry(QComboBox* combo, const QRect& templateRect) {
    combo->ensurePolished();
    const int line = std::max(combo->sizeHint().height(), combo->minimumSizeHint().height());
    combo->setProperty("hvDropHeight", templateRect.height());
    const int itemHeight = std::max(1, QFontMetrics(combo->font()).height() + 2);
    combo->setMaxVisibleItems(std::max(1, (templateRect.height() - line) / itemHeight));
    return QRect(templateRect.topLeft(), QSize(templateRect.width(), line));
}

}  // namespace

int BuildDialogControls(QWidget* dialog, const CDialogTemplate& dialogTemplate) {
    if (!dialog) return 0;
    const QFont font = dialogTemplate.GetFont();
    dialog->setFont(font);
    // The font's units once for the dialog: measuring them shapes text.
    const QSize base = DialogBaseUnits(font);
    const QRect client = MapUnits(base, dialogTemplate.Rect);
    dialog->resize(client.size());
    int made = 0;
    for (const CDialogItem& item : dialogTemplate.Items) {
        QWidget* control = MakeControl(item, dialog);
        control->setObjectName(QString::number(item.Id));
        control->setProperty("hvKind", static_cast<int>(item.Kind));
        SetControlStyle(control, item.Style);
        if (!item.ClassName.IsNull()) control->setProperty("hvClass", ToQString(item.ClassName));
        // Windows without a text of their own (trees, lists, custom controls)
        // keep the template text as their window text.
        if (control->metaObject()->indexOfProperty("text") < 0) control->setWindowTitle(ToQString(item.Text));
        QRect geometry = MapUnits(base, item.Rect);
        if (auto* combo = qobject_cast<QComboBox*>(control)) geometry = ClosedComboGeometry(combo, geometry);
        control->setGeometry(geometry);
        if (control->focusPolicy() != Qt::NoFocus)
            control->setFocusPolicy((item.Style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        else if (item.Style & WS_TABSTOP)
            control->setFocusPolicy(Qt::StrongFocus);
        control->setEnabled(!(item.Style & WS_DISABLED));
        if (item.ExStyle & WS_EX_LAYOUTRTL) control->setLayoutDirection(Qt::RightToLeft);
        control->setVisible((item.Style & WS_VISIBLE) != 0);
        ++made;
    }
    return made;
}

int ControlId(const QWidget* control) {
    if (!control) return 0;
    bool ok = false;
    const int id = control->objectName().toInt(&ok);
    return ok ? id : 0;
}

DWORD ControlStyle(const QWidget* control) {
    if (!control) return 0;
    const QVariant value = control->property("hvStyle");
    return value.isValid() ? value.toUInt() : 0;
}

void SetControlStyle(QWidget* control, DWORD style) {
    if (control) control->setProperty("hvStyle", static_cast<uint>(style));
}

}  // namespace UILib
