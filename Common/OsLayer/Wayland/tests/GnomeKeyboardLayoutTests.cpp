// The keyboard layout GNOME's compositor types with: which one its settings
// name, the keys compiled from it (beside X's own layout of the same name),
// and the input sources of GSettings followed as the user switches them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include "KeyboardRows.h"
#include "OsLayer/Display/KeyboardLayout.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Wayland/Gio.h"
#include "OsLayer/Wayland/GnomeKeyboardLayout.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "XvfbServer.h"

namespace {

using Os::GnomeInputSources;
using Os::XkbNames;

TEST(GnomeKeyboard, TheCurrentInputSourceElseTheSystemsKeyboardNamesTheLayout) {
    const XkbNames system{"us,de", "", "grp:alt_shift_toggle"}, noLayout{};
    struct Case {
        const char* what;
        GnomeInputSources sources;
        const XkbNames* system;
        bool named;
        XkbNames chosen;
        const char* why;  // a part of the reason when none is named
    } cases[] = {
        {"the most recently used source", {{{"xkb", "us"}, {"xkb", "de"}}, {{"xkb", "de"}, {"xkb", "us"}}, {}},
         &system, true, {"de", "", ""}, ""},
        {"a used source that is no longer one: the first source",
         {{{"xkb", "us"}, {"xkb", "de"}}, {{"xkb", "fr"}}, {}}, nullptr, true, {"us", "", ""}, ""},
        {"no source used yet: the first", {{{"xkb", "fr+azerty"}}, {}, {"lv3:ralt_switch", "compose:menu"}}, nullptr,
         true, {"fr", "azerty", "lv3:ralt_switch,compose:menu"}, ""},
        {"an input method's source", {{{"xkb", "us"}, {"ibus", "anthy"}}, {{"ibus", "anthy"}}, {}}, &system, false, {},
         "ibus anthy"},
        {"an XKB source without a layout", {{{"xkb", ""}}, {}, {}}, &system, false, {}, "names no layout"},
        {"no source: the system's keyboard", {}, &system, true, system, ""},
        {"no source, no system keyboard", {}, nullptr, false, {}, "cannot be read"},
        {"no source, a system keyboard of no layout", {}, &noLayout, false, {}, "names no layout"},
    };
    for (const Case& c : cases) {
        XkbNames chosen{"left", "over", "here"};
        std::string why;
        EXPECT_EQ(Os::ChooseGnomeKeyboard(c.sources, c.system, chosen, why), c.named) << c.what;
        if (c.named) {
            EXPECT_EQ(chosen, c.chosen) << c.what << ": " << chosen.Describe();
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        }
    }
}

// The keys compiled for German have what a German keyboard types, and the
// codes X's sharing side gives the keys of the same layout loaded in an X
// server with setxkbmap.
TEST(GnomeKeyboard, ACompiledLayoutHasTheKeysAndCodesOfXsLayoutOfThatName) {
    std::vector<Os::KeyboardLayout::Key> keys;
    std::string why;
    ASSERT_TRUE(Os::CompileKeyboardKeys({"de", "", ""}, keys, why)) << why;
    auto find = [&](uint32_t keycode) -> const Os::KeyboardLayout::Key* {
        for (const auto& k : keys)
            if (k.keycode == keycode) return &k;
        return nullptr;
    };
    for (const hvtest::RowKey& row : hvtest::GermanKeyRows()) {
        const Os::KeyboardLayout::Key* k = find(row.keycode);
        ASSERT_TRUE(k) << row.place;
        EXPECT_EQ(k->place, row.place);
        EXPECT_EQ(k->level0, row.german.plain) << row.place;
        EXPECT_EQ(k->level1, row.german.shifted) << row.place;
    }
    const Os::KeyboardLayout::Key* altGr = find(108);
    ASSERT_TRUE(altGr);
    EXPECT_EQ(altGr->level0, static_cast<uint32_t>(XK_ISO_Level3_Shift));
    const Os::KeyboardLayout compiled(keys);

    EXPECT_FALSE(Os::CompileKeyboardKeys({"no-such-layout", "", ""}, keys, why));
    EXPECT_NE(why.find("no-such-layout"), std::string::npos) << why;

    HV_REQUIRE_XVFB();
    hvtest::XvfbServer x;
    ASSERT_TRUE(x.Start({64, 48, 24, {}})) << x.error();
    ASSERT_TRUE(x.SetKeyboardLayout("de")) << x.error();
    Os::KeyboardLayoutWatcher watcher;
    ASSERT_TRUE(watcher.Follow(x.DisplayName())) << Os::GetLastDisplayErrorText();
    const Os::KeyboardLayout* loaded = watcher.Current();
    ASSERT_TRUE(loaded);
    for (const hvtest::RowKey& row : hvtest::GermanKeyRows()) {
        EXPECT_NE(compiled.VirtualKeyOf(row.keycode), 0) << row.place;
        EXPECT_EQ(compiled.VirtualKeyOf(row.keycode), loaded->VirtualKeyOf(row.keycode)) << row.place;
    }
    EXPECT_EQ(compiled.KeycodeOf(0xA5), loaded->KeycodeOf(0xA5)) << "AltGr";
}

// GNOME's shell types with the input source the user switched to last: the
// layout follows each switch, and a source of an input method leaves it
// unknown. (The settings of this process only, in a keyfile of the test's
// own: GIO keeps its settings backend for the process.)
TEST(GnomeKeyboard, TheLayoutFollowsTheUsersSwitchOfInputSource) {
    GSettingsSchemaSource* installed = HV_GIO(g_settings_schema_source_get_default)();
    GSettingsSchema* schema =
        installed ? HV_GIO(g_settings_schema_source_lookup)(installed, "org.gnome.desktop.input-sources", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    hvtest::TempDir config;
    hvtest::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile"), home("XDG_CONFIG_HOME", config.path().string());
    // No system bus: the system's keyboard cannot be read.
    hvtest::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (config.path() / "no-bus").string());
    GSettings* settings = HV_GIO(g_settings_new_full)(schema, nullptr, nullptr);
    HV_GIO(g_settings_schema_unref)(schema);
    auto set = [&](const char* key, const char* value) {
        ASSERT_TRUE(HV_GIO(g_settings_set_value)(settings, key, g_variant_new_parsed(value))) << key;
    };
    set("sources", "@a(ss) []");
    set("mru-sources", "@a(ss) []");

    Os::GnomeKeyboardLayout layout;
    EXPECT_EQ(layout.Current(), nullptr);
    EXPECT_NE(layout.Describe().find("cannot be read"), std::string::npos) << layout.Describe();

    constexpr uint32_t kAe11 = 20;
    set("sources", "[('xkb', 'us'), ('xkb', 'de'), ('ibus', 'anthy')]");
    set("mru-sources", "[('xkb', 'de'), ('xkb', 'us')]");
    const Os::KeyboardLayout* current = layout.Current();
    ASSERT_TRUE(current) << layout.Describe();
    EXPECT_EQ(layout.Describe(), "de");
    EXPECT_EQ(current->VirtualKeyOf(kAe11), 0xE1) << "the German sharp s";
    const unsigned changes = layout.Changes();
    EXPECT_EQ(layout.Current(), current) << "the same layout, not compiled again";
    EXPECT_EQ(layout.Changes(), changes);

    set("mru-sources", "[('xkb', 'us'), ('xkb', 'de')]");
    current = layout.Current();
    ASSERT_TRUE(current) << layout.Describe();
    EXPECT_EQ(layout.Describe(), "us");
    EXPECT_EQ(current->VirtualKeyOf(kAe11), 0xBD) << "the US minus";
    EXPECT_GT(layout.Changes(), changes);

    set("mru-sources", "[('ibus', 'anthy'), ('xkb', 'us')]");
    EXPECT_EQ(layout.Current(), nullptr);
    EXPECT_NE(layout.Describe().find("ibus anthy"), std::string::npos) << layout.Describe();

    set("mru-sources", "[('xkb', 'de')]");
    set("xkb-options", "['lv3:caps_switch']");
    current = layout.Current();
    ASSERT_TRUE(current) << layout.Describe();
    EXPECT_EQ(layout.Describe(), "de with lv3:caps_switch");
    EXPECT_EQ(current->VirtualKeyOf(66), 0xA5) << "Caps Lock types AltGr's level";
    HV_GIO(g_object_unref)(settings);
}

}  // namespace
