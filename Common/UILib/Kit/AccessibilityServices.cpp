/*
 * Reaches Qt's accessibility through one shared object. SetName and SetDescription funnel into
 * SetStringProperty, which picks the QWidget setter by comparing property ids. Live regions are
 * kept apart as a list of weak pointers that SetAssertiveLiveRegion fills and
 * IsAssertiveLiveRegion searches; NotifyLiveRegionChanged does not consult it, so it also
 * announces widgets that were not recorded.
 */
#include "UILib/Kit/AccessibilityServices.h"

#include <algorithm>
#include <cstring>

#include <QAccessible>

#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::SmartPtr;
using Base::String;

namespace {

const SmartPtr<CAccessibilityServices>& Instance() {
    static const SmartPtr<CAccessibilityServices> instance(new CAccessibilityServices());
    return instance;
}
// Forces construction during static initialisation. A static elsewhere that asks earlier still
// gets a finished object, because the function-local static is built on first use.
[[maybe_unused]] const bool g_servicesMade = (Instance(), true);

bool SameGuid(const Win32::GUID& a, const Win32::GUID& b) {
    return std::memcmp(&a, &b, sizeof(Win32::GUID)) == 0;
}

}  // namespace

CAccessibilityServices::CAccessibilityServices() = default;
CAccessibilityServices::~CAccessibilityServices() = default;

SmartPtr<CAccessibilityServices> CAccessibilityServices::get_Instance() {
    return Instance();
}

int CAccessibilityServices::EnsureServices() {
    Base::ScopeLock guard(&m_lock);
    return 1;
}

// Takes no lock itself; SetStringProperty does the locking and the null check.
int CAccessibilityServices::SetName(QWidget* window, String name) {
    return SetStringProperty(window, Win32::PROPID_ACC_NAME, std::move(name));
}

int CAccessibilityServices::SetDescription(QWidget* window, String description) {
    return SetStringProperty(window, Win32::PROPID_ACC_DESCRIPTION, std::move(description));
}

int CAccessibilityServices::SetStringProperty(QWidget* window, const Win32::GUID& property, String value) {
    Base::ScopeLock guard(&m_lock);
    if (!window) return 0;
    if (SameGuid(property, Win32::PROPID_ACC_NAME)) {
        window->setAccessibleName(ToQString(value));
        return 1;
    }
    if (SameGuid(property, Win32::PROPID_ACC_DESCRIPTION)) {
        window->setAccessibleDescription(ToQString(value));
        return 1;
    }
    return 0;
}

int CAccessibilityServices::SetAssertiveLiveRegion(QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    if (!window) return 0;
    // A destroyed widget leaves a null QPointer behind, so dead entries are dropped before the
    // search. Recording the same widget twice keeps one entry and still returns 1.
    std::erase_if(m_liveRegions, [](const QPointer<QWidget>& w) { return w.isNull(); });
    if (std::find(m_liveRegions.begin(), m_liveRegions.end(), window) == m_liveRegions.end())
        m_liveRegions.emplace_back(window);
    return 1;
}

int CAccessibilityServices::NotifyLiveRegionChanged(QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    if (!window) return 0;
    QAccessibleEvent event(window, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    return 1;
}

bool CAccessibilityServices::IsAssertiveLiveRegion(const QWidget* window) {
    Base::ScopeLock guard(&m_lock);
    // Null is ruled out first, since the cleared pointer of a destroyed widget would compare equal
    // to it.
    return window && std::find(m_liveRegions.begin(), m_liveRegions.end(), window) != m_liveRegions.end();
}

}  // namespace UILib
