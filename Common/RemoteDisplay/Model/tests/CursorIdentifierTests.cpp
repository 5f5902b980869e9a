#include "RemoteDisplay/Model/CursorIdentifier.h"

// Before the X headers, whose macros clash with gtest names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include "XvfbServer.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

Os::CursorImage Image(uint32_t serial, std::string name, uint32_t w, uint32_t h) {
    Os::CursorImage c;
    c.x = 10;
    c.y = 20;
    c.serial = serial;
    c.name = std::move(name);
    c.width = w;
    c.height = h;
    c.xhot = 1;
    c.yhot = 2;
    c.argb.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < c.argb.size(); ++i) c.argb[i] = (i % 2) ? 0xFF102030u : 0u;
    return c;
}

}  // namespace

TEST(CursorIdentifierTest, StandardNames) {
    struct Case {
        const char* name;
        uint32_t number;
    } cases[] = {
        {"left_ptr", 32512},     {"xterm", 32513},      {"watch", 32514},          {"crosshair", 32515},
        {"up_arrow", 32516},     {"icon", 32641},       {"bottom_right_corner", 32642}, {"fd_double_arrow", 32643},
        {"sb_h_double_arrow", 32644}, {"ns-resize", 32645}, {"fleur", 32646},      {"not-allowed", 32648},
        {"hand2", 32649},        {"left_ptr_watch", 32650}, {"question_arrow", 32651}, {"pointer", 32649},
        {"", 0},                 {"X_cursor", 0},       {"LEFT_PTR", 0},
    };
    for (auto& c : cases) EXPECT_EQ(CCursorIdentifier::StandardCursorForName(c.name), c.number) << c.name;
}

TEST(CursorIdentifierTest, IdentifiesStandardAndCustomCursors) {
    SmartPtr<CCursorIdentifier> id = new CCursorIdentifier();
    // A named cursor is standard, and its serial is remembered.
    SmartPtr<CCursorState> s = id->IdentifyCursor(Image(5, "xterm", 2, 2));
    EXPECT_EQ(s->get_CursorId(), static_cast<uint32_t>(IDC_IBEAM));
    EXPECT_FALSE(s->get_CustomCursorState());
    EXPECT_EQ(s->get_X(), 10);
    EXPECT_EQ(s->get_Flags(), CURSOR_SHOWING);
    EXPECT_EQ(id->get_StandardCursors()->get_Item(5), static_cast<uint64_t>(IDC_IBEAM));
    EXPECT_EQ(id->IdentifyCursor(Image(5, "", 2, 2))->get_CursorId(), static_cast<uint32_t>(IDC_IBEAM));

    // An unnamed cursor becomes a cached custom shape.
    SmartPtr<CCursorState> c1 = id->IdentifyCursor(Image(0x100000007ull & 0xFFFFFFFF, "", 3, 2));
    ASSERT_TRUE(c1->get_CustomCursorState());
    EXPECT_EQ(c1->get_CursorId(), 0u);
    SmartPtr<CCustomCursorState> shape = c1->get_CustomCursorState();
    EXPECT_EQ(shape->get_Id(), 7u);
    EXPECT_EQ(shape->get_HotspotX(), 1u);
    EXPECT_EQ(shape->get_HotspotY(), 2u);
    EXPECT_EQ(shape->get_ColorImage()->ToArgb(),
              (std::vector<uint32_t>{0, 0xFF102030u, 0, 0xFF102030u, 0, 0xFF102030u}));
    EXPECT_EQ(shape->get_MaskImage()->ToArgb(),
              (std::vector<uint32_t>{0x00FFFFFF, 0, 0x00FFFFFF, 0, 0x00FFFFFF, 0}));
    auto icon = shape->CreateIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->argb, shape->get_ColorImage()->ToArgb());
    SmartPtr<CCursorState> c2 = id->IdentifyCursor(Image(7, "", 3, 2));
    EXPECT_EQ(c2->get_CustomCursorState().Get(), shape.Get());
    EXPECT_EQ(c2->IsSameShape(c1), 1);

    // After registering again, a new object is built.
    EXPECT_EQ(id->RegisterSystemCursors(), 1);
    EXPECT_EQ(id->get_StandardCursors()->get_Count(), 0);
    EXPECT_EQ(id->get_CustomCursors()->get_Count(), 0);
    SmartPtr<CCursorState> c3 = id->IdentifyCursor(Image(7, "", 3, 2));
    ASSERT_TRUE(c3->get_CustomCursorState());
    EXPECT_NE(c3->get_CustomCursorState().Get(), shape.Get());
}

// Every new cursor serial (an animated cursor makes one per frame) would add a
// shape of up to a megabyte: the shapes kept are bounded, the least recently
// used going first, and so are the serials remembered as standard cursors.
TEST(CursorIdentifierTest, TheCachesStayBoundedAndKeepWhatIsInUse) {
    SmartPtr<CCursorIdentifier> id = new CCursorIdentifier();
    SmartPtr<CCustomCursorState> kept = id->IdentifyCursor(Image(1, "", 64, 64))->get_CustomCursorState();
    ASSERT_TRUE(kept);
    for (uint32_t serial = 2; serial < 2 + 4 * CCursorIdentifier::kMaxCustomCursors; ++serial) {
        ASSERT_TRUE(id->IdentifyCursor(Image(serial, "", 64, 64))->get_CustomCursorState());
        // Serial 1 is shown again and again.
        EXPECT_EQ(id->IdentifyCursor(Image(1, "", 64, 64))->get_CustomCursorState().Get(), kept.Get());
        EXPECT_LE(id->get_CustomCursors()->get_Count(), CCursorIdentifier::kMaxCustomCursors);
    }
    EXPECT_EQ(id->get_CustomCursors()->get_Count(), CCursorIdentifier::kMaxCustomCursors);
    // An early shape that went out is built again when it comes back.
    SmartPtr<CCustomCursorState> again = id->IdentifyCursor(Image(2, "", 64, 64))->get_CustomCursorState();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_Id(), 2u);

    for (uint32_t serial = 100000; serial < 100000 + 4 * CCursorIdentifier::kMaxStandardSerials; ++serial) {
        EXPECT_EQ(id->IdentifyCursor(Image(serial, "xterm", 2, 2))->get_CursorId(), static_cast<uint32_t>(IDC_IBEAM));
        EXPECT_LE(id->get_StandardCursors()->get_Count(), CCursorIdentifier::kMaxStandardSerials);
    }
}

TEST(CursorIdentifierTest, CursorsWithoutUsablePixelsAreReportedAsTheArrow) {
    SmartPtr<CCursorIdentifier> id = new CCursorIdentifier();
    Os::CursorImage tooFew = Image(3, "", 4, 4);
    tooFew.argb.resize(15);
    const Os::CursorImage cases[] = {Image(0, "", 0, 0), tooFew, Image(4, "", 257, 1), Image(5, "", 1, 513)};
    for (auto& c : cases) {
        EXPECT_FALSE(id->GetCustomCursorState(c));
        SmartPtr<CCursorState> s = id->IdentifyCursor(c);
        EXPECT_EQ(s->get_CursorId(), static_cast<uint32_t>(IDC_ARROW));
        EXPECT_FALSE(s->get_CustomCursorState());
    }
    EXPECT_EQ(id->get_CustomCursors()->get_Count(), 0);  // nothing cached
}

TEST(CursorIdentifierTest, ReadsTheXFixesCursorOnXvfb) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    auto connection = Os::DisplayConnection::Open(server.DisplayName());
    ASSERT_TRUE(connection);
    SmartPtr<CCursorIdentifier> id = new CCursorIdentifier();
    id->RegisterSystemCursors();

    // The server's own root cursor has no name: a custom shape with pixels.
    SmartPtr<CCursorState> first = id->GetCurrentCursorState(*connection);
    ASSERT_TRUE(first) << Os::GetLastDisplayErrorText();
    ASSERT_TRUE(first->get_CustomCursorState());
    EXPECT_TRUE(first->get_CustomCursorState()->get_ColorImage());
    EXPECT_TRUE(first->get_CustomCursorState()->CreateIcon());
    SmartPtr<CCursorState> again = id->GetCurrentCursorState(*connection);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_CustomCursorState().Get(), first->get_CustomCursorState().Get());

    // A cursor named like a theme cursor on the root window is standard.
    Display* dpy = XOpenDisplay(server.DisplayName().c_str());
    ASSERT_TRUE(dpy);
    Cursor xterm = XCreateFontCursor(dpy, XC_xterm);
    XFixesSetCursorName(dpy, xterm, "xterm");
    XDefineCursor(dpy, DefaultRootWindow(dpy), xterm);
    XSync(dpy, False);
    SmartPtr<CCursorState> named = id->GetCurrentCursorState(*connection);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->get_CursorId(), static_cast<uint32_t>(IDC_IBEAM));
    EXPECT_FALSE(named->get_CustomCursorState());
    EXPECT_FALSE(named->IsSameShape(first));
    int32_t px = 0, py = 0;
    ASSERT_TRUE(Os::GetPointerPosition(*connection, px, py));
    EXPECT_EQ(named->get_X(), px);
    EXPECT_EQ(named->get_Y(), py);
    XFreeCursor(dpy, xterm);
    XCloseDisplay(dpy);
}

TEST(CursorIdentifierNames, NamesOfAStandardCursorMapBackToIt) {
    for (uint32_t number : kStandardCursors) {
        auto names = CCursorIdentifier::NamesForStandardCursor(number);
        if (number == IDC_SIZE) {
            EXPECT_TRUE(names.empty());
            continue;
        }
        ASSERT_FALSE(names.empty()) << number;
        for (auto name : names) EXPECT_EQ(CCursorIdentifier::StandardCursorForName(name), number) << name;
    }
    EXPECT_EQ(CCursorIdentifier::NamesForStandardCursor(IDC_ARROW).front(), "left_ptr");
    EXPECT_TRUE(CCursorIdentifier::NamesForStandardCursor(0).empty());
}
