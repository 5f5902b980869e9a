#pragma once
// CAccessibilityServices: gives windows accessible names, descriptions and
// live-region behaviour, over Qt accessibility. One process-wide instance,
// made at static initialisation:
//
//   UILib::CAccessibilityServices::get_Instance()->SetName(button, u"Sync Two folders");
//
// SetName and SetDescription set the widget's accessible name and
// description, which raise NameChanged and DescriptionChanged. Of the
// accessible-property ids only PROPID_ACC_NAME and PROPID_ACC_DESCRIPTION are
// known; every other id answers FALSE. Qt has no live-region property:
// SetAssertiveLiveRegion records the widget (TRUE), and
// NotifyLiveRegionChanged announces its text again with a NameChanged event.
// Every operation holds the object's lock and answers FALSE for a null
// widget; use them on the user-interface thread.
#include <QPointer>
#include <QWidget>
#include <vector>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace UILib {

class CAccessibilityServices : public virtual Base::Object {
public:
    CAccessibilityServices();
    ~CAccessibilityServices() override;

    static Base::SmartPtr<CAccessibilityServices> get_Instance();

    // TRUE: Qt's accessibility is always there.
    virtual int EnsureServices();
    virtual int SetName(QWidget* window, Base::String name);
    virtual int SetDescription(QWidget* window, Base::String description);
    virtual int SetStringProperty(QWidget* window, const Win32::GUID& property, Base::String value);
    virtual int SetAssertiveLiveRegion(QWidget* window);
    virtual int NotifyLiveRegionChanged(QWidget* window);

    // Whether SetAssertiveLiveRegion recorded the widget.
    bool IsAssertiveLiveRegion(const QWidget* window);

private:
    Base::Lock m_lock;
    std::vector<QPointer<QWidget>> m_liveRegions;
};

}  // namespace UILib
