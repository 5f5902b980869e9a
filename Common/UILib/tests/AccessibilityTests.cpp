// Accessibility of the kit through Qt accessibility, recorded with QtTest's
// QTestAccessibility: the accessibility services.
//
// Qt raises accessibility events only while the platform's accessibility is
// active, and the offscreen platform has no public switch for it: the tests
// switch it on as Qt's own accessibility tests do, through the platform
// integration (a private Qt header, used here and nowhere in the kit).
#include <QLabel>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtTest/qtestaccessible.h>

#include <gtest/gtest.h>

#include "UILib/AccessibilityServices.h"
#include "KitTestSupport.h"

namespace {

using namespace UILib;

// Records the accessibility events of one test.
class RecordedEvents {
public:
    RecordedEvents() {
        QTestAccessibility::initialize();
        SetActive(true);
        Clear();
    }
    ~RecordedEvents() {
        Clear();
        SetActive(false);
    }
    // QTestAccessibility's own clearEvents forgets the recorded copies
    // without deleting them.
    static void Clear() {
        qDeleteAll(QTestAccessibility::events());
        QTestAccessibility::clearEvents();
    }
    static void SetActive(bool active) {
        if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
            if (QPlatformAccessibility* accessibility = integration->accessibility()) accessibility->setActive(active);
    }
    int Count(QAccessible::Event type, QObject* object) const {
        int n = 0;
        for (QAccessibleEvent* e : QTestAccessibility::events())
            if (e->type() == type && e->object() == object) ++n;
        return n;
    }
};

TEST(AccessibilityServicesTest, NamesDescriptionsAndLiveRegions) {
    RecordedEvents events;
    auto services = CAccessibilityServices::get_Instance();
    QLabel label(QStringLiteral("0 bytes sent"));
    RecordedEvents::Clear();
    EXPECT_TRUE(services->EnsureServices());
    EXPECT_TRUE(services->SetName(&label, u"Progress"));
    EXPECT_TRUE(services->SetDescription(&label, u"Bytes sent so far"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Progress"));
    EXPECT_EQ(label.accessibleDescription(), QStringLiteral("Bytes sent so far"));
    EXPECT_EQ(events.Count(QAccessible::NameChanged, &label), 1);
    EXPECT_EQ(events.Count(QAccessible::DescriptionChanged, &label), 1);

    // Only the name and description ids are known.
    const Win32::GUID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_FALSE(services->SetStringProperty(&label, other, u"x"));
    EXPECT_FALSE(services->SetName(nullptr, u"x"));

    EXPECT_FALSE(services->IsAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->SetAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->IsAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->NotifyLiveRegionChanged(&label));
    EXPECT_EQ(events.Count(QAccessible::NameChanged, &label), 2);
    EXPECT_FALSE(services->SetAssertiveLiveRegion(nullptr));
    EXPECT_FALSE(services->NotifyLiveRegionChanged(nullptr));
}

}  // namespace
