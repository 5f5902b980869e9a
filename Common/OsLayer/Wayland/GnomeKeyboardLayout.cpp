/*
 * Turns GNOME's input settings into a table of keys and keeps it until the names behind it change.
 * Current drives the work: it reads the input sources, asks for the system's keyboard only if
 * there are none, lets ChooseGnomeKeyboard reduce them to XKB names, and has CompileKeyboardKeys
 * build the keys when those names are new. Settle records each outcome, so that the description
 * and the change count follow what Current last found. The settings object and the system's
 * keyboard are each sought once per object, even if that fails.
 */
#include "OsLayer/Wayland/GnomeKeyboardLayout.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "OsLayer/LazyLibrary.h"
#include "OsLayer/Wayland/Gio.h"
#include "OsLayer/Wayland/SessionBus.h"

namespace Os {

namespace {

LazyLibrary g_Xkb("libxkbcommon.so.0");
#define XKB(name) HV_LAZY_CALL(g_Xkb, name)

constexpr const char* kInputSources = "org.gnome.desktop.input-sources";
// The model GNOME's compositor compiles its keymaps with.
constexpr const char* kModel = "pc105+inet";
constexpr int kLocaleReadMs = 5000;

// A null value or one of another type gives an empty list. The "&s" format lends pointers into
// `v`, so the strings are copied out while it is alive and need no freeing.
std::vector<std::pair<std::string, std::string>> Pairs(GVariant* v) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("a(ss)"))) return out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&it, "(&s&s)", &type, &id)) out.emplace_back(type, id);
    return out;
}

std::vector<std::string> Strings(GVariant* v) {
    std::vector<std::string> out;
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) return out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
}

}  // namespace

std::string XkbNames::Describe() const {
    std::string text = layout;
    if (!variant.empty()) text += "(" + variant + ")";
    if (!options.empty()) text += " with " + options;
    return text;
}

// Works on its arguments alone, without settings or bus. `chosen` may be partly filled when this
// returns false, so use it only on true.
bool ChooseGnomeKeyboard(const GnomeInputSources& sources, const XkbNames* systemKeyboard, XkbNames& chosen,
                         std::string& why) {
    chosen = {};
    if (!sources.sources.empty()) {
        const std::pair<std::string, std::string>* current = &sources.sources.front();
        // Entries no longer configured are passed over: with recent us, fr and sources de, fr the
        // current one is fr. If none matches, the first source stands.
        for (const auto& used : sources.mostRecentlyUsed) {
            auto found = std::find(sources.sources.begin(), sources.sources.end(), used);
            if (found != sources.sources.end()) {
                current = &*found;
                break;
            }
        }
        if (current->first != "xkb") {
            why = "the input source is " + current->first + " " + current->second + ", of no keyboard layout known here";
            return false;
        }
        // "de+nodeadkeys" splits into layout "de" and variant "nodeadkeys". Without a plus,
        // substr(0, npos) takes the whole id and the variant stays empty.
        const size_t plus = current->second.find('+');
        chosen.layout = current->second.substr(0, plus);
        if (plus != std::string::npos) chosen.variant = current->second.substr(plus + 1);
        for (const std::string& o : sources.xkbOptions) {
            if (o.empty()) continue;
            if (!chosen.options.empty()) chosen.options += ",";
            chosen.options += o;
        }
        if (chosen.layout.empty()) {
            why = "the input source xkb " + current->second + " names no layout";
            return false;
        }
        return true;
    }
    if (!systemKeyboard) {
        why = "no input source is set and the system's keyboard cannot be read";
        return false;
    }
    if (systemKeyboard->layout.empty()) {
        why = "no input source is set and the system's keyboard names no layout";
        return false;
    }
    chosen = *systemKeyboard;
    return true;
}

bool CompileKeyboardKeys(const XkbNames& names, std::vector<KeyboardLayout::Key>& keys, std::string& why) {
    keys.clear();
    // Without this flag, XKB_DEFAULT_* variables of this process could stand in for empty names
    // and give a layout other than the one asked for.
    xkb_context* context = XKB(xkb_context_new)(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) {
        why = "XKB has no context";
        return false;
    }
    // A layout it cannot compile is reported here, not on standard error.
    XKB(xkb_context_set_log_level)(context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names rules = {"evdev", kModel, names.layout.c_str(), names.variant.c_str(), names.options.c_str()};
    xkb_keymap* keymap = XKB(xkb_keymap_new_from_names)(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        XKB(xkb_context_unref)(context);
        why = "XKB cannot compile the layout " + names.Describe();
        return false;
    }
    const uint64_t first = XKB(xkb_keymap_min_keycode)(keymap), last = XKB(xkb_keymap_max_keycode)(keymap);
    // The counter is wider than a key code, so the loop ends even if `last` is the largest 32-bit
    // value.
    for (uint64_t code = first; code <= last; ++code) {
        const auto kc = static_cast<xkb_keycode_t>(code);
        const char* name = XKB(xkb_keymap_key_get_name)(keymap, kc);
        if (!name || XKB(xkb_keymap_num_layouts_for_key)(keymap, kc) == 0) continue;
        KeyboardLayout::Key k;
        k.keycode = kc;
        k.place = name;
        // Only group 0 is read, so of "us,de" the keys are those of "us". A level the key lacks is
        // stored as 0, and of several keysyms on one level the first is kept.
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n = XKB(xkb_keymap_key_get_syms_by_level)(keymap, kc, 0, level, &syms);
            (level == 0 ? k.level0 : k.level1) = n > 0 && syms ? syms[0] : 0;
        }
        keys.push_back(std::move(k));
    }
    XKB(xkb_keymap_unref)(keymap);
    XKB(xkb_context_unref)(context);
    if (keys.empty()) {
        why = "the layout " + names.Describe() + " has no keys";
        return false;
    }
    return true;
}

GnomeKeyboardLayout::~GnomeKeyboardLayout() {
    if (m_settings) HV_GIO(g_object_unref)(m_settings);
}

bool GnomeKeyboardLayout::ReadInputSources(GnomeInputSources& sources) {
    // The flag is set before the attempt, so a missing schema is not looked up again at each call.
    // The lookup comes first because GSettings aborts the process when asked by name for a schema
    // that is not installed.
    if (!m_settingsOpened) {
        m_settingsOpened = true;
        GSettingsSchemaSource* installed = HV_GIO(g_settings_schema_source_get_default)();
        GSettingsSchema* schema = installed ? HV_GIO(g_settings_schema_source_lookup)(installed, kInputSources, TRUE) : nullptr;
        if (schema) {
            m_settings = HV_GIO(g_settings_new_full)(schema, nullptr, nullptr);
            HV_GIO(g_settings_schema_unref)(schema);
        }
    }
    if (!m_settings) return false;
    auto read = [&](const char* key) { return Value(HV_GIO(g_settings_get_value)(m_settings, key)); };
    sources.sources = Pairs(read("sources").get());
    sources.mostRecentlyUsed = Pairs(read("mru-sources").get());
    sources.xkbOptions = Strings(read("xkb-options").get());
    return true;
}

// Null means that the bus or the property could not be read. An empty X11Layout still counts as
// read, and ChooseGnomeKeyboard then turns it down with its own reason.
const XkbNames* GnomeKeyboardLayout::SystemKeyboard() {
    if (!m_systemRead) {
        m_systemRead = true;
        GError* error = nullptr;
        gchar* address = HV_GIO(g_dbus_address_get_for_bus_sync)(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (error) g_error_free(error);
        std::shared_ptr<SessionBus> bus = address ? SessionBus::Open(address) : nullptr;
        g_free(address);
        if (bus) {
            const Value all = bus->Call("org.freedesktop.locale1", "/org/freedesktop/locale1",
                                        "org.freedesktop.DBus.Properties", "GetAll",
                                        g_variant_new("(s)", "org.freedesktop.locale1"), kLocaleReadMs)
                                  .Child(0);
            const Value layout = all ? all.Lookup("X11Layout") : Value();
            if (layout.Is("s")) {
                m_system.layout = layout.String();
                m_system.variant = all.Lookup("X11Variant").String();
                m_system.options = all.Lookup("X11Options").String();
                m_systemKnown = true;
            }
        }
    }
    return m_systemKnown ? &m_system : nullptr;
}

// `m_known` is updated even when the description is unchanged, but only a new description counts
// as a change.
void GnomeKeyboardLayout::Settle(bool known, const std::string& description) {
    m_known = known;
    if (description == m_description) return;
    m_description = description;
    ++m_changes;
}

const KeyboardLayout* GnomeKeyboardLayout::Current() {
    GnomeInputSources sources;
    // The result can be ignored: on failure `sources` stays empty, which leads to the system's
    // keyboard below.
    ReadInputSources(sources);
    XkbNames names;
    std::string why;
    if (!ChooseGnomeKeyboard(sources, sources.sources.empty() ? SystemKeyboard() : nullptr, names, why)) {
        // Forces a compile when a layout returns. Going from "de" to an ibus source and back to
        // "de" leaves `m_names` equal, and without this reset `m_known` would stay false and
        // Current would keep returning null.
        m_compiled = false;
        Settle(false, why);
        return nullptr;
    }
    if (!m_compiled || !(names == m_names)) {
        m_names = names;
        // Set whether or not the compile succeeds, so a layout that fails is not tried again at
        // each call while its names stay the same.
        m_compiled = true;
        std::vector<KeyboardLayout::Key> keys;
        bool known = CompileKeyboardKeys(names, keys, why);
        m_layout = known ? KeyboardLayout(keys) : KeyboardLayout();
        if (known && m_layout.IsEmpty()) {
            known = false;
            why = "the layout " + names.Describe() + " has no character keys";
        }
        Settle(known, known ? names.Describe() : why);
    }
    // Points at a member that a later Current may overwrite, so fetch it anew rather than keep it
    // across calls.
    return m_known ? &m_layout : nullptr;
}

}  // namespace Os
