#pragma once
// CRichIconButton: an icon that fills the button (the Help button of styled
// dialogs and pages). The icon is named by IconModule and IconName (a null
// module and an IDI_ id for the system's icons, KitIcons.h), or, without a
// name, by SystemIconId, a number of the platform's icon cache (38: none).
// It is loaded on the first paint at the button's size in device pixels and
// kept (IconHandle); an icon that cannot be found leaves the button blank.
#include <QIcon>
#include <QPixmap>

#include "UILib/Kit/OwnerDrawButton.h"

namespace UILib {

class CRichIconButton : public COwnerDrawButton {
public:
    static constexpr int kNoSystemIcon = 38;

    explicit CRichIconButton(QWidget* parent = nullptr);
    CRichIconButton(const void* module, const char16_t* name, int systemIconId = kNoSystemIcon,
                    QWidget* parent = nullptr);
    ~CRichIconButton() override;

    void Draw(QPainter& painter, const QRect& rect, UINT itemState) override;
    // The icon its source names (null when there is none).
    QIcon ResolveIcon() const;

    const void* IconModule = nullptr;
    const char16_t* IconName = nullptr;
    QPixmap IconHandle;
    int SystemIconId = kNoSystemIcon;
};

}  // namespace UILib
