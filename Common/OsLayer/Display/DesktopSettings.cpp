#include "OsLayer/Display/DesktopSettings.h"

#include <mutex>

#include <gio/gio.h>

namespace Os {

namespace {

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
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) return false;
    const bool has = key ? g_settings_schema_has_key(schema, key) : true;
    g_settings_schema_unref(schema);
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
        GSettings* settings = g_settings_new(k->schema);
        GVariant* v = g_settings_get_value(settings, k->key);
        gchar* text = v ? g_variant_print(v, FALSE) : nullptr;
        const bool ok = text != nullptr;
        if (ok) value = text;
        g_free(text);
        if (v) g_variant_unref(v);
        g_object_unref(settings);
        return ok;
    }
    bool Write(DesktopSetting setting, const std::string& value) override {
        const Key* k = KeyOf(setting);
        if (!k || !SchemaInstalled(k->schema, k->key)) return false;
        std::lock_guard<std::mutex> guard(m_mutex);
        GSettings* settings = g_settings_new(k->schema);
        GSettingsSchema* schema = nullptr;
        g_object_get(settings, "settings-schema", &schema, nullptr);
        GSettingsSchemaKey* key = schema ? g_settings_schema_get_key(schema, k->key) : nullptr;
        const GVariantType* type = key ? g_settings_schema_key_get_value_type(key) : nullptr;
        GVariant* v = type ? g_variant_parse(type, value.c_str(), nullptr, nullptr, nullptr) : nullptr;
        bool ok = false;
        if (v && g_settings_schema_key_range_check(key, v)) {
            ok = g_settings_set_value(settings, k->key, v) != FALSE;  // takes the floating reference
            v = nullptr;
            g_settings_sync();
        }
        if (v) g_variant_unref(v);
        if (key) g_settings_schema_key_unref(key);
        if (schema) g_settings_schema_unref(schema);
        g_object_unref(settings);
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

std::shared_ptr<IDesktopSettings> CreateDesktopSettings() {
    if (HasGnomeDesktopSchemas()) return std::make_shared<GnomeDesktopSettings>();
    return std::make_shared<NoDesktopSettings>();
}

}  // namespace Os
