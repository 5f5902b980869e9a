#pragma once
// The layout check of a dialog or page as a person sees it: over every
// visible control of a window (the widgets that are direct children of a
// dialog inside it, pages included), it reports
//   - a control that leaves its parent's rectangle;
//   - two visible sibling controls that overlap, unless one is a frame or a
//     group box around the other;
//   - a static text that does not fit its rectangle with the wrapping its
//     template asks for (word wrap for SS_LEFT, SS_CENTER and SS_RIGHT, one
//     line for SS_LEFTNOWORDWRAP and SS_SIMPLE; a label without a template
//     style by its own wordWrap), in the control's own font, or that is not
//     drawn with that wrapping and the template's alignment;
//   - a check box, radio button or push button whose text is cut;
//   - a closed combo box that is not one line high;
//   - a visible text with an unreplaced "<...>" placeholder or a bare string
//     id (digits only, or an IDS_/IDC_/IDD_ name);
//   - a control that shows an image without one (an SS_ICON or SS_BITMAP
//     static without a pixmap, a tool button without an icon, a row of a
//     list or tree whose icon is null), or whose picture is cut.
// Each problem names the window, the control (its id, else its class and
// object name) and the rectangles concerned. Controls of the kit that draw
// themselves are described to the check through the hooks of Options
// (Common/UILib/tests/KitLayoutCheck.h fills them for the kit's controls).
//
//   std::vector<std::string> problems = hvlayout::CheckLayout(dialog, "Sync Options");
//   EXPECT_TRUE(problems.empty()) << hvlayout::Join(problems);
//
// The check reads the widgets' geometry and fonts only; the window should
// have been shown (or at least polished) once so that styles have sized
// their controls. User-interface thread only.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvlayout {

// The window styles of the system's templates that the check reads.
constexpr unsigned kStaticTypeMask = 0x1F, kSsLeft = 0x0, kSsCenter = 0x1, kSsRight = 0x2, kSsIcon = 0x3,
                   kSsSimple = 0xB, kSsLeftNoWordWrap = 0xC, kSsBitmap = 0xE, kSsOwnerDraw = 0xD;
constexpr unsigned kButtonTypeMask = 0xF, kBsGroupBox = 0x7;

// How a control draws its text when the check cannot read it from Qt.
struct DrawnText {
    QString text;
    QFont font;
    QRect rect;          // in the control's coordinates
    bool wraps = false;  // word wrap
    Qt::Alignment alignment = Qt::AlignLeft;
};

struct Options {
    // A control that draws an image itself: nullopt when it shows none;
    // else the size the image is drawn at (an empty size: it has none).
    std::function<std::optional<QSize>(QWidget*)> drawnImage;
    // The texts a control draws itself (owner-drawn buttons and statics);
    // nullopt: the check reads the control as Qt draws it.
    std::function<std::optional<std::vector<DrawnText>>(QWidget*)> drawnTexts;
    // Whether a control is a frame around the controls inside its rectangle.
    std::function<bool(QWidget*)> isFrame;
    // More problems of one control (`where` names it).
    std::function<void(QWidget*, const std::string& where, std::vector<std::string>&)> more;
    // Leaves out the rules that need the controls' classes (placeholders
    // replaced and images given when a class binds the control): for
    // templates as they are built.
    bool templateOnly = false;
};

inline std::string Join(const std::vector<std::string>& problems) {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    return all;
}

inline std::string RectText(const QRect& r) {
    return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height()) + ")";
}

inline std::string NameOf(const QWidget* w) {
    bool numeric = false;
    const int id = w->objectName().toInt(&numeric);
    std::string name = w->metaObject()->className();
    if (numeric) return "control " + std::to_string(id) + " (" + name + ")";
    if (!w->objectName().isEmpty()) name += " \"" + w->objectName().toStdString() + "\"";
    return name;
}

namespace detail {

inline std::optional<unsigned> TemplateStyle(const QWidget* w) {
    const QVariant v = w->property("hvStyle");
    if (!v.isValid()) return std::nullopt;
    return v.toUInt();
}

inline bool IsStaticKind(const QWidget* w) {
    const QVariant kind = w->property("hvKind");
    return !kind.isValid() || kind.toInt() == 0;
}

inline bool IsFrame(const QWidget* w, const Options& options) {
    if (qobject_cast<const QGroupBox*>(w)) return true;
    if (const std::optional<unsigned> style = TemplateStyle(w)) {
        const QVariant kind = w->property("hvKind");
        if (kind.isValid() && kind.toInt() == 1 && (*style & kButtonTypeMask) == kBsGroupBox) return true;
    }
    if (options.isFrame && options.isFrame(const_cast<QWidget*>(w))) return true;
    if (auto* frame = qobject_cast<const QFrame*>(w)) {
        if (!qobject_cast<const QLabel*>(w) && frame->frameShape() != QFrame::NoFrame &&
            w->metaObject() == &QFrame::staticMetaObject)
            return true;
    }
    return false;
}

// "&Next >" as drawn: one "&" makes a mnemonic, "&&" an ampersand.
inline QString WithoutMnemonic(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

inline void CheckText(const QString& text, const std::string& where, std::vector<std::string>& out) {
    static const QRegularExpression placeholder(QStringLiteral("<[A-Za-z][A-Za-z0-9_]*>"));
    static const QRegularExpression bareId(QStringLiteral("^\\s*(\\d{3,5}|ID[SCDR]_[A-Z0-9_]+)\\s*$"));
    if (text.contains(placeholder)) out.push_back(where + ": unreplaced placeholder in \"" + text.toStdString() + "\"");
    if (bareId.match(text).hasMatch()) out.push_back(where + ": a bare string id \"" + text.toStdString() + "\"");
}

inline Qt::Alignment HorizontalOf(Qt::Alignment a) {
    if (a & Qt::AlignHCenter) return Qt::AlignHCenter;
    if (a & Qt::AlignRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

inline void CheckFit(const DrawnText& t, const std::string& where, std::vector<std::string>& out) {
    if (t.text.trimmed().isEmpty()) return;
    const QFontMetrics metrics(t.font);
    QRect needed;
    if (t.wraps) {
        needed = metrics.boundingRect(QRect(0, 0, t.rect.width(), 100000), int(Qt::TextWordWrap | t.alignment), t.text);
        // A word longer than the width is cut too.
        const QStringList words = t.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString& word : words)
            needed.setWidth(std::max(needed.width(), metrics.horizontalAdvance(word)));
    } else {
        const QStringList lines = t.text.split(QLatin1Char('\n'));
        int width = 0;
        for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
        needed = QRect(0, 0, width, metrics.height() * int(lines.size()));
    }
    if (needed.width() > t.rect.width() || needed.height() > t.rect.height())
        out.push_back(where + ": text \"" + t.text.left(60).toStdString() + "\" needs " +
                      std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + (t.wraps ? " wrapped" : " on one line") +
                      " in " + RectText(t.rect));
}

inline void CheckStatic(QLabel* label, const std::string& where, const Options& options,
                        std::vector<std::string>& out) {
    if (options.drawnTexts) {
        if (std::optional<std::vector<DrawnText>> texts = options.drawnTexts(label)) {
            for (const DrawnText& t : *texts) CheckFit(t, where, out);
            return;
        }
    }
    const std::optional<unsigned> style = TemplateStyle(label);
    // A static inside a disabled window is drawn grey only when it is meant to be.
    constexpr unsigned kWsDisabled = 0x08000000u;
    if (!label->isEnabled() && !label->text().isEmpty() && !(style && (*style & kWsDisabled)) &&
        label->palette().color(QPalette::Disabled, QPalette::WindowText) !=
            label->palette().color(QPalette::Active, QPalette::WindowText))
        out.push_back(where + ": drawn grey (its window is disabled)");
    if (label->textFormat() == Qt::RichText || label->text().isEmpty()) return;
    bool wraps = label->wordWrap();
    Qt::Alignment alignment = HorizontalOf(label->alignment());
    if (style && IsStaticKind(label)) {
        const unsigned type = *style & kStaticTypeMask;
        if (type == kSsLeft || type == kSsCenter || type == kSsRight) {
            wraps = true;
            alignment = type == kSsCenter ? Qt::AlignHCenter : type == kSsRight ? Qt::AlignRight : Qt::AlignLeft;
        } else if (type == kSsLeftNoWordWrap || type == kSsSimple) {
            wraps = false;
            alignment = Qt::AlignLeft;
        } else {
            return;
        }
        if (label->wordWrap() != wraps)
            out.push_back(where + ": drawn " + (label->wordWrap() ? "wrapped" : "on one line") +
                          " while its template asks " + (wraps ? "for word wrap" : "for one line"));
        if (HorizontalOf(label->alignment()) != alignment)
            out.push_back(where + ": drawn with another alignment than its template's");
    }
    DrawnText t;
    t.text = label->text();
    t.font = label->font();
    t.rect = label->contentsRect();
    t.wraps = wraps;
    t.alignment = alignment;
    CheckFit(t, where, out);
}

inline void CheckButton(QAbstractButton* button, const std::string& where, const Options& options,
                        std::vector<std::string>& out) {
    if (options.drawnTexts) {
        if (std::optional<std::vector<DrawnText>> texts = options.drawnTexts(button)) {
            for (const DrawnText& t : *texts) CheckFit(t, where, out);
            return;
        }
    }
    const QString text = WithoutMnemonic(button->text());
    if (text.isEmpty()) return;
    const QFontMetrics metrics(button->font());
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
        const QSize hint = button->sizeHint();
        if (hint.width() > button->width() || metrics.height() > button->height())
            out.push_back(where + ": \"" + text.toStdString() + "\" needs " + std::to_string(hint.width()) + "x" +
                          std::to_string(metrics.height()) + " in " + RectText(button->geometry()));
        return;
    }
    if (qobject_cast<QToolButton*>(button)) return;  // laid out by its panel
    const int needed = metrics.horizontalAdvance(text) + 4;
    if (needed > button->width() || metrics.height() > button->height())
        out.push_back(where + ": \"" + text.toStdString() + "\" needs " + std::to_string(needed) + "x" +
                      std::to_string(metrics.height()) + " in " + RectText(button->geometry()));
}

inline void CheckImage(QWidget* w, const std::string& where, const Options& options, std::vector<std::string>& out) {
    if (options.templateOnly) return;
    if (options.drawnImage) {
        if (std::optional<QSize> size = options.drawnImage(w)) {
            if (size->isEmpty()) out.push_back(where + ": shows no image");
            else if (size->width() > w->width() + 1 || size->height() > w->height() + 1)
                out.push_back(where + ": its image of " + std::to_string(size->width()) + "x" +
                              std::to_string(size->height()) + " is cut to " + RectText(w->geometry()));
            return;
        }
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const std::optional<unsigned> style = TemplateStyle(w);
        const unsigned type = style ? (*style & kStaticTypeMask) : kSsLeft;
        if (IsStaticKind(w) && (type == kSsIcon || type == kSsBitmap)) {
            const QPixmap pixmap = label->pixmap();
            if (pixmap.isNull()) out.push_back(where + ": shows no image");
            else if (pixmap.deviceIndependentSize().width() > w->width() + 1 ||
                     pixmap.deviceIndependentSize().height() > w->height() + 1)
                out.push_back(where + ": its image is cut to " + RectText(w->geometry()));
        }
        return;
    }
    if (auto* tool = qobject_cast<QToolButton*>(w)) {
        if (tool->toolButtonStyle() != Qt::ToolButtonTextOnly && tool->icon().isNull())
            out.push_back(where + ": tool button \"" + tool->text().toStdString() + "\" shows no icon");
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* model = view->model();
        if (!model) return;
        // The rows shown first, and one level below each of them.
        std::vector<QModelIndex> rows;
        for (int r = 0; r < std::min(model->rowCount(), 50); ++r) {
            const QModelIndex index = model->index(r, 0);
            rows.push_back(index);
            for (int c = 0; c < std::min(model->rowCount(index), 20); ++c) rows.push_back(model->index(c, 0, index));
        }
        for (const QModelIndex& index : rows) {
            const QVariant decoration = index.data(Qt::DecorationRole);
            if (!decoration.isValid()) continue;
            const bool null = decoration.canConvert<QIcon>() ? decoration.value<QIcon>().isNull()
                                                             : decoration.value<QPixmap>().isNull();
            if (null)
                out.push_back(where + ": row \"" + index.data(Qt::DisplayRole).toString().toStdString() +
                              "\" shows no icon");
        }
    }
}

inline void CheckTexts(QWidget* w, const std::string& where, const Options& options, std::vector<std::string>& out) {
    if (options.templateOnly) return;
    if (auto* label = qobject_cast<QLabel*>(w)) CheckText(label->text(), where, out);
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) CheckText(button->text(), where, out);
    else if (auto* group = qobject_cast<QGroupBox*>(w)) CheckText(group->title(), where, out);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) CheckText(combo->itemText(i), where, out);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (QAbstractItemModel* model = view->model()) {
            for (int c = 0; c < model->columnCount(); ++c)
                CheckText(model->headerData(c, Qt::Horizontal).toString(), where, out);
            for (int r = 0; r < std::min(model->rowCount(), 50); ++r)
                CheckText(model->index(r, 0).data().toString(), where, out);
        }
    }
    if (!w->toolTip().isEmpty()) CheckText(w->toolTip(), where + " (tool tip)", out);
}

inline void CheckControl(QWidget* w, const std::string& window, const Options& options,
                         std::vector<std::string>& out) {
    const std::string where = window + ": " + NameOf(w);
    CheckTexts(w, where, options, out);
    CheckImage(w, where, options, out);
    if (options.more) options.more(w, where, out);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const int line = combo->sizeHint().height();
        if (combo->height() > line + 2 || combo->height() < QFontMetrics(combo->font()).height())
            out.push_back(where + ": a closed combo box " + std::to_string(combo->height()) +
                          " px high, one line is " + std::to_string(line) + " " + RectText(combo->geometry()));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        CheckStatic(label, where, options, out);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        CheckButton(button, where, options, out);
    }
}

// The controls of a window: the visible widgets whose parent is a dialog
// (the window itself, a page inside it, a page of a tab control).
inline void Collect(QWidget* root, QWidget* w, std::vector<QWidget*>& controls) {
    for (QObject* child : w->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || !widget->isVisibleTo(root)) continue;
        const bool parentIsDialog = qobject_cast<QDialog*>(w) != nullptr;
        if (parentIsDialog || qobject_cast<QDialog*>(widget)) controls.push_back(widget);
        Collect(root, widget, controls);
    }
}

}  // namespace detail

inline std::vector<std::string> CheckLayout(QWidget* root, const std::string& window, const Options& options = {}) {
    std::vector<std::string> out;
    if (!root) return {window + ": no window"};
    if (!options.templateOnly) detail::CheckText(root->windowTitle(), window + " (title)", out);
    std::vector<QWidget*> controls;
    detail::Collect(root, root, controls);
    for (QWidget* w : controls) {
        QWidget* parent = w->parentWidget();
        const std::string where = window + ": " + NameOf(w);
        if (!parent->rect().contains(w->geometry()))
            out.push_back(where + " " + RectText(w->geometry()) + " leaves its parent " + NameOf(parent) + " " +
                          RectText(parent->rect()));
        if (!qobject_cast<QDialog*>(w)) detail::CheckControl(w, window, options, out);
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->parentWidget() != b->parentWidget()) continue;
            const QRect overlap = a->geometry().intersected(b->geometry());
            if (overlap.isEmpty()) continue;
            if (detail::IsFrame(a, options) && a->geometry().contains(b->geometry())) continue;
            if (detail::IsFrame(b, options) && b->geometry().contains(a->geometry())) continue;
            out.push_back(window + ": " + NameOf(a) + " " + RectText(a->geometry()) + " overlaps " + NameOf(b) + " " +
                          RectText(b->geometry()));
        }
    }
    return out;
}

}  // namespace hvlayout
