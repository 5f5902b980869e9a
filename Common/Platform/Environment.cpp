#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports -Wstringop-overflow on the inlined SmartPtr release of
// objects with virtual bases when AddressSanitizer is on: a false positive.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include "Platform/Environment.h"

#include <cstring>

#include "Base/Exception.h"
#include "Base/StringBuilder.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Text/Utf.h"
#include "OsLayer/Win32Values.h"

extern char** environ;

namespace Platform {

using Base::List;
using Base::SmartPtr;
using Base::String;

namespace {

String KeyOf(const char16_t* name) { return String(name).ToLower(); }

void RequireName(const char16_t* name) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Name is NULL"));
}

}  // namespace

CEnvironment::CEnvironment()
    : m_Variables(new Base::Dictionary<String, String>()),
      m_MultiVariables(new Base::Dictionary<String, SmartPtr<List<String>>>()) {}

CEnvironment::~CEnvironment() = default;

int CEnvironment::LoadFromProcess() { return LoadFromBlock(environ); }

int CEnvironment::LoadFromBlock(const char* const* entries) {
    if (!entries) return Win32::TRUE_;
    for (const char* const* e = entries; *e; ++e) {
        const char* entry = *e;
        const char* equals = std::strchr(entry, '=');
        if (!equals || equals == entry) continue;  // no "=", or a hidden "=..." entry
        String name(std::u16string_view(Os::Utf8ToUtf16(std::string_view(entry, equals - entry))));
        String value = String::FromUtf8(equals + 1);
        m_Variables->set_Item(name.ToLower(), value);
    }
    return Win32::TRUE_;
}

String CEnvironment::GetVariable(const char16_t* name) const {
    RequireName(name);
    String value(nullptr);
    if (m_Variables->TryGetValue(KeyOf(name), value)) return value;
    return String(nullptr);
}

void CEnvironment::SetVariable(const char16_t* name, const char16_t* value) {
    RequireName(name);
    if (!value) {
        m_Variables->Remove(KeyOf(name));
        return;
    }
    String expanded = Expand(value);
    m_Variables->set_Item(KeyOf(name), expanded);
}

void CEnvironment::SetLiteralVariable(const char16_t* name, const char16_t* value) {
    RequireName(name);
    if (!value) {
        m_Variables->Remove(KeyOf(name));
        return;
    }
    m_Variables->set_Item(KeyOf(name), String(value));
}

void CEnvironment::SetMultiVariable(const char16_t* name, SmartPtr<List<String>> values) {
    RequireName(name);
    if (!values) {
        m_MultiVariables->Remove(KeyOf(name));
        return;
    }
    SmartPtr<List<String>> copy = new List<String>();
    copy->AddRange(values.Get());
    m_MultiVariables->set_Item(KeyOf(name), copy);
}

SmartPtr<List<String>> CEnvironment::GetMultiVariable(const char16_t* name) const {
    RequireName(name);
    SmartPtr<List<String>> stored;
    if (!m_MultiVariables->TryGetValue(KeyOf(name), stored) || !stored) return nullptr;
    SmartPtr<List<String>> copy = new List<String>();
    copy->AddRange(stored.Get());
    return copy;
}

bool CEnvironment::Lookup(std::u16string_view name, String& value) const {
    return m_Variables->TryGetValue(String(name).ToLower(), value) != 0;
}

int CEnvironment::get_Count() const { return m_Variables->get_Count(); }

String CEnvironment::Expand(const char16_t* source) const {
    if (!source) HV_THROW(new Base::ArgumentNullException(u"SourceStr is NULL"));
    return ExpandWith(source, this, nullptr);
}

String CEnvironment::ExpandWith(const char16_t* source, const CEnvironment* first,
                                const CEnvironment* second) {
    if (!source) HV_THROW(new Base::ArgumentNullException(u"SourceStr is NULL"));
    std::u16string_view text(source);
    if (text.find(u'%') == std::u16string_view::npos) return String(source);

    Base::StringBuilder result;
    size_t i = 0;
    while (i < text.size()) {
        char16_t c = text[i];
        if (c != u'%') {
            result.AppendChar(c);
            ++i;
            continue;
        }
        size_t close = text.find(u'%', i + 1);
        if (close != std::u16string_view::npos && close > i + 1) {
            std::u16string_view name = text.substr(i + 1, close - i - 1);
            String value(nullptr);
            bool found = (first && first->Lookup(name, value)) || (second && second->Lookup(name, value));
            if (found) {
                if (value.IsNull()) HV_THROW(new Base::ArgumentNullException(u"env value is NULL"));
                result.Append(value);
                i = close + 1;
                continue;
            }
        }
        // No closing sign, an empty name or an unknown one: the sign stays and
        // the scan goes on with the very next character.
        result.AppendChar(u'%');
        ++i;
    }
    return result.ToString();
}

// ---- Windows-form folders --------------------------------------------------------

String WindowsFormOfNativePath(const Os::Fs::DriveMap& drives, std::string_view nativePath) {
    std::u16string windows;
    if (Os::Fs::NativeToWindowsPath(drives, nativePath, windows) != 0) return String(nullptr);
    return String(std::u16string_view(windows));
}

String MachineFolderWindowsForm(const Os::Fs::DriveMap& drives, std::string_view nativePath) {
    String mapped = WindowsFormOfNativePath(drives, nativePath);
    if (!mapped.IsNull()) return mapped;
    if (nativePath.empty() || nativePath.front() != '/') return String(nullptr);
    // The default map's form: c: is "/".
    std::u16string windows = u"C:";
    std::u16string rest = Os::Utf8ToUtf16(nativePath);
    for (char16_t& ch : rest)
        if (ch == u'/') ch = u'\\';
    while (rest.size() > 1 && rest.back() == u'\\') rest.pop_back();
    windows += rest;
    return String(std::u16string_view(windows));
}

}  // namespace Platform
