#pragma once
// The layout check (tests/support/LayoutCheck.h) with the kit's own
// controls described: the rich static's text in its style's font, word
// wrapped; the flat button's one centred line; the SVG button's title and
// description in their text styles' rectangles (the part inside the button)
// and its picture; the SVG image's picture at its drawn size; the icon
// button's icon.
//
//   EXPECT_TRUE(uitest::KitLayoutProblems(&dialog, "About").empty());
#include <cstdlib>
#include <string>
#include <vector>

#include "LayoutCheck.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/RichIconButton.h"
#include "UILib/Kit/RichStatic.h"
#include "UILib/Kit/SvgButtonEx.h"
#include "UILib/Kit/SvgPicture.h"
#include "UILib/Kit/SvgStaticImage.h"
#include "UILib/Kit/UiUtil.h"

namespace uitest {

inline hvlayout::Options KitLayoutOptions() {
    hvlayout::Options options;
    options.drawnImage = [](QWidget* w) -> std::optional<QSize> {
        const qreal scale = UILib::CApplicationResources::get_Instance()->SvgScale;
        if (auto* image = dynamic_cast<UILib::CSvgStaticImage*>(w))
            return UILib::SvgPictureSize(image->SvgText, scale).toSize();
        if (auto* icon = dynamic_cast<UILib::CRichIconButton*>(w))
            return icon->ResolveIcon().isNull() ? QSize() : w->size();
        if (auto* button = dynamic_cast<UILib::CSvgButtonEx*>(w)) {
            if (!button->SvgButtonStyle || UILib::ToQString(button->SvgButtonStyle->SvgText).isEmpty())
                return std::nullopt;
            const QSizeF size = UILib::SvgPictureSize(button->SvgButtonStyle->SvgText, scale);
            if (size.isEmpty()) return QSize();
            const auto& r = button->SvgButtonStyle->ImageRect;
            return QSize(int(r.x * scale + size.width()), int(r.y * scale + size.height()));
        }
        return std::nullopt;
    };
    options.drawnTexts = [](QWidget* w) -> std::optional<std::vector<hvlayout::DrawnText>> {
        using hvlayout::DrawnText;
        if (auto* rich = dynamic_cast<UILib::CRichStatic*>(w)) {
            std::vector<DrawnText> texts;
            if (!rich->TextStyle || !rich->TextStyle->get_Font()) return texts;
            DrawnText t;
            t.text = rich->text();
            t.font = *rich->TextStyle->get_Font();
            t.rect = rich->rect();
            t.wraps = true;
            const auto flags = rich->TextStyle->Flags;
            t.alignment = (flags & UILib::CFontStyle::FlagCenter)  ? Qt::AlignHCenter
                          : (flags & UILib::CFontStyle::FlagRight) ? Qt::AlignRight
                                                                   : Qt::AlignLeft;
            texts.push_back(t);
            return texts;
        }
        if (dynamic_cast<UILib::CRichIconButton*>(w)) return std::vector<DrawnText>{};  // an icon, no text
        if (auto* flat = dynamic_cast<UILib::CFlatButton*>(w)) {
            DrawnText t;
            t.text = hvlayout::detail::WithoutMnemonic(flat->text());
            t.font = flat->font();
            t.rect = flat->rect().adjusted(2, 0, -2, 0);
            return std::vector<DrawnText>{t};
        }
        if (auto* button = dynamic_cast<UILib::CSvgButtonEx*>(w)) {
            std::vector<DrawnText> texts;
            if (!button->SvgButtonStyle) return texts;
            const auto& style = button->SvgButtonStyle;
            auto add = [&](const Base::SmartPtr<UILib::CButtonTextStyle>& slot, const QString& text) {
                if (!slot || text.isEmpty() || !slot->FontStyle || !slot->FontStyle->get_Font()) return;
                DrawnText t;
                t.text = (slot->Format & Win32::DT_NOPREFIX) ? text : hvlayout::detail::WithoutMnemonic(text);
                t.font = *slot->FontStyle->get_Font();
                t.rect = UILib::ToQRect(slot->Rect).intersected(button->rect());
                t.wraps = (slot->Format & Win32::DT_WORDBREAK) != 0;
                texts.push_back(t);
            };
            add(style->TitleText, button->text());
            add(style->DescriptionText, UILib::ToQString(button->Description));
            add(style->NoteText, UILib::ToQString(button->Note));
            return texts;
        }
        return std::nullopt;
    };
    // An icon button's icon fills it: a button that is not square stretches
    // it. An SVG button's picture must not run under its texts.
    options.more = [](QWidget* w, const std::string& where, std::vector<std::string>& out) {
        if (dynamic_cast<UILib::CRichIconButton*>(w) && std::abs(w->width() - w->height()) > 1)
            out.push_back(where + ": its icon is stretched to " + hvlayout::RectText(w->geometry()));
        auto* button = dynamic_cast<UILib::CSvgButtonEx*>(w);
        if (!button || !button->SvgButtonStyle) return;
        const auto& style = button->SvgButtonStyle;
        const qreal scale = UILib::CApplicationResources::get_Instance()->SvgScale;
        const QSizeF size = UILib::SvgPictureSize(style->SvgText, scale);
        if (size.isEmpty()) return;
        const QRect picture(QPoint(int(style->ImageRect.x * scale), int(style->ImageRect.y * scale)), size.toSize());
        auto check = [&](const Base::SmartPtr<UILib::CButtonTextStyle>& slot, const QString& text, const char* what) {
            if (!slot || text.isEmpty() || !slot->FontStyle || !slot->FontStyle->get_Font()) return;
            const QRect area = UILib::ToQRect(slot->Rect).intersected(button->rect());
            const QRect used = UILib::CalcTextRect(*slot->FontStyle->get_Font(), text, area, slot->Format);
            if (used.intersects(picture))
                out.push_back(where + ": its picture " + hvlayout::RectText(picture) + " runs under its " + what + " " +
                              hvlayout::RectText(used));
        };
        check(style->TitleText, button->text(), "title");
        check(style->DescriptionText, UILib::ToQString(button->Description), "description");
    };
    return options;
}

inline std::vector<std::string> KitLayoutProblems(QWidget* window, const std::string& name) {
    return hvlayout::CheckLayout(window, name, KitLayoutOptions());
}

}  // namespace uitest
