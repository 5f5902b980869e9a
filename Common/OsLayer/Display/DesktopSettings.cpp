#include "OsLayer/Display/DesktopSettings.h"

#include <memory>
#include <mutex>

#include <gio/gio.h>

#include "OsLayer/LazyLibrary.h"

namespace Os {

namespace {

// GIO is opened by the first setting read or written (a start that changes
// no setting never loads it). Its functions are reached through the opened
// library only; none is defined here under its own name, so nothing else in
// the process that uses GLib is affected.
LazyLibrary g_Gio("libgio-2.0.so.0");
#define GIO(name) HV_LAZY_CALL(g_Gio, name)

struct Key {
    const char* schema;
    const char* key;
    const char* off;
};

const Key* KeyOf(DesktopSetting setting) {
    static const Key wallpaper{"org.gnome.desktop.background", "picture-options", "'none'"};
    static const Key effects{"org.gnome.desktop.interface", "enable-animations", "false"};
    switch (setting) {
        case DesktopSetting::Wallpaper: return &wallpaper;
        case DesktopSetting::UiEffects: return &effects;
        default: return nullptr;
    }
}

bool SchemaInstalled(const char* id, const char* key) {
    GSettingsSchemaSource* source = GIO(g_settings_schema_source_get_default)();
    if (!source) return false;
    GSettingsSchema* schema = GIO(g_settings_schema_source_lookup)(source, id, TRUE);
    if (!schema) return false;
    const bool has = key ? GIO(g_settings_schema_has_key)(schema, key) : true;
    GIO(g_settings_schema_unref)(schema);
    return has;
}

class NoDesktopSettings final : public IDesktopSettings {
public:
    bool Read(DesktopSetting, std::string&) override { return false; }
    bool Write(DesktopSetting, const std::string&) override { return false; }
    std::string OffValue(DesktopSetting) override { return {}; }
};

class GnomeDesktopSettings final : public IDesktopSettings {
public:
    bool Read(DesktopSetting setting, std::string& value) override {
        const Key* k = KeyOf(setting);
        if (!k || !SchemaInstalled(k->schema, k->key)) return false;
        std::lock_guard<std::mutex> guard(m_mutex);
        GSettings* settings = GIO(g_settings_new)(k->schema);
        GVariant* v = GIO(g_settings_get_value)(settings, k->key);
        gchar* text = v ? GIO(g_variant_print)(v, FALSE) : nullptr;
        const bool ok = text != nullptr;
        if (ok) value = text;
        GIO(g_free)(text);
        if (v) GIO(g_variant_unref)(v);
        GIO(g_object_unref)(settings);
        return ok;
    }
    bool Write(DesktopSetting setting, const std::string& value) override {
        const Key* k = KeyOf(setting);
        if (!k || !SchemaInstalled(k->schema, k->key)) return false;
        std::lock_guard<std::mutex> guard(m_mutex);
        GSettings* settings = GIO(g_settings_new)(k->schema);
        GSettingsSchema* schema = nullptr;
        GIO(g_object_get)(settings, "settings-schema", &schema, nullptr);
        GSettingsSchemaKey* key = schema ? GIO(g_settings_schema_get_key)(schema, k->key) : nullptr;
        const GVariantType* type = key ? GIO(g_settings_schema_key_get_value_type)(key) : nullptr;
        GVariant* v = type ? GIO(g_variant_parse)(type, value.c_str(), nullptr, nullptr, nullptr) : nullptr;
        bool ok = false;
        if (v && GIO(g_settings_schema_key_range_check)(key, v)) {
            ok = GIO(g_settings_set_value)(settings, k->key, v) != FALSE;  // takes the floating reference
            v = nullptr;
            GIO(g_settings_sync)();
        }
        if (v) GIO(g_variant_unref)(v);
        if (key) GIO(g_settings_schema_key_unref)(key);
        if (schema) GIO(g_settings_schema_unref)(schema);
        GIO(g_object_unref)(settings);
        return ok;
    }
    std::string OffValue(DesktopSetting setting) override {
        const Key* k = KeyOf(setting);
        return k ? k->off : std::string();
    }

private:
    std::mutex m_mutex;
};

}  // namespace

bool HasGnomeDesktopSchemas() {
    return SchemaInstalled("org.gnome.desktop.background", nullptr) &&
           SchemaInstalled("org.gnome.desktop.interface", nullptr);
}

namespace {

std::shared_ptr<IDesktopSettings> MakeDesktopSettings() {
    if (HasGnomeDesktopSchemas()) return std::make_shared<GnomeDesktopSettings>();
    return std::make_shared<NoDesktopSettings>();
}

// Decides between the two on first use.
class LazyDesktopSettings final : public IDesktopSettings {
public:
    bool Read(DesktopSetting setting, std::string& value) override { return Get().Read(setting, value); }
    bool Write(DesktopSetting setting, const std::string& value) override { return Get().Write(setting, value); }
    std::string OffValue(DesktopSetting setting) override { return Get().OffValue(setting); }

private:
    IDesktopSettings& Get() {
        std::call_once(m_once, [this] { m_settings = MakeDesktopSettings(); });
        return *m_settings;
    }
    std::once_flag m_once;
    std::shared_ptr<IDesktopSettings> m_settings;
};

}  // namespace

std::shared_ptr<IDesktopSettings> CreateDesktopSettings() { return std::make_shared<LazyDesktopSettings>(); }

}  // namespace Os
