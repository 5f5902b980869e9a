#include "Base/String.h"

#include <cstring>
#include <new>
#include <string>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "Base/TextConversion.h"
#include "OsLayer/Text/CaseMap.h"
#include "OsLayer/Text/Utf.h"

namespace Base {

namespace {

// The longest text a String holds (code units); longer ones count as out of
// memory. Keeps every length and index within signed 32 bits.
constexpr size_t kMaxLength = 0x3FFFFFFF;

const char16_t kNul = 0;

void CheckLength(size_t length) {
    if (length > kMaxLength) throw std::bad_alloc();
}

std::u16string_view TextView(const char16_t* text) {
    return text ? std::u16string_view(text, Os::WideLength(text)) : std::u16string_view();
}

bool EqualsIgnoreCase(char16_t a, char16_t b) {
    return a == b || ToLowerChar(a) == ToLowerChar(b) || ToUpperChar(a) == ToUpperChar(b);
}

std::u16string Lowered(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = ToLowerChar(c);
    return out;
}

}  // namespace

// ---- Buffers -----------------------------------------------------------------------

String::Buffer* String::Allocate(int32_t capacity) {
    CheckLength(static_cast<size_t>(capacity));
    void* memory = ::operator new(sizeof(Buffer) + (static_cast<size_t>(capacity) + 1) * sizeof(char16_t));
    Buffer* b = new (memory) Buffer;
    b->refs.store(1, std::memory_order_relaxed);
    b->length = 0;
    b->capacity = capacity;
    b->Chars()[0] = 0;
    return b;
}

String::Buffer* String::Make(const char16_t* text, size_t length) {
    if (length == 0) return nullptr;
    CheckLength(length);
    Buffer* b = Allocate(static_cast<int32_t>(length));
    std::memcpy(b->Chars(), text, length * sizeof(char16_t));
    b->length = static_cast<int32_t>(length);
    b->Chars()[length] = 0;
    return b;
}

void String::AddRef(Buffer* b) noexcept {
    if (b) b->refs.fetch_add(1, std::memory_order_relaxed);
}

void String::ReleaseBuffer(Buffer* b) noexcept {
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        b->~Buffer();
        ::operator delete(static_cast<void*>(b));
    }
}

String String::FromBuffer(Buffer* b) noexcept {
    String s;
    s.m_Buffer = b;
    return s;
}

// ---- Construction and assignment -------------------------------------------------

String::String(const char16_t* value) : m_Buffer(nullptr), m_IsNull(0) { AssignText(value); }

String::String(const char16_t* value, int startIndex, int length) : m_Buffer(nullptr), m_IsNull(0) {
    if (!value) HV_THROW(new ArgumentNullException(u"value cannot be NULL"));
    std::u16string idText;
    if (IsStringId(value)) {
        idText = StringTable::Lookup(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value))).value_or(u"");
        value = idText.c_str();
    }
    if (startIndex < 0 || length < 0)
        HV_THROW(new ArgumentOutOfRangeException(u"either startIndex or value are out of range, or both"));
    // Never read past the requested range: the text must not end before it.
    size_t end = static_cast<size_t>(startIndex) + static_cast<size_t>(length);
    for (size_t i = 0; i < end; ++i) {
        if (value[i] == 0)
            HV_THROW(new ArgumentOutOfRangeException(u"either startIndex or value are out of range, or both"));
    }
    m_Buffer = Make(value + startIndex, static_cast<size_t>(length));
}

String::String(const char* value) : m_Buffer(nullptr), m_IsNull(value ? 0 : 1) {
    if (!value) return;
    std::u16string wide = Os::Utf8ToUtf16(value);
    m_Buffer = Make(wide.data(), wide.size());
}

String::String(std::u16string_view text) : m_Buffer(Make(text.data(), text.size())), m_IsNull(0) {}

String::String(const String& other) noexcept : m_Buffer(other.m_Buffer), m_IsNull(other.m_IsNull) {
    AddRef(m_Buffer);
}

String::String(String&& other) noexcept : m_Buffer(other.m_Buffer), m_IsNull(other.m_IsNull) {
    other.m_Buffer = nullptr;
    other.m_IsNull = 0;
}

String::~String() { ReleaseBuffer(m_Buffer); }

String& String::operator=(const String& other) noexcept {
    AddRef(other.m_Buffer);
    Buffer* old = m_Buffer;
    m_Buffer = other.m_Buffer;
    m_IsNull = other.m_IsNull;
    ReleaseBuffer(old);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        Buffer* old = m_Buffer;
        m_Buffer = other.m_Buffer;
        m_IsNull = other.m_IsNull;
        other.m_Buffer = nullptr;
        other.m_IsNull = 0;
        ReleaseBuffer(old);
    }
    return *this;
}

String& String::operator=(const char16_t* value) {
    AssignText(value);
    return *this;
}

void String::AssignText(const char16_t* value) {
    // Build the new buffer first: `value` may point into the current one.
    Buffer* fresh = nullptr;
    int32_t isNull = 0;
    if (!value) {
        isNull = 1;
    } else if (IsStringId(value)) {
        auto text = StringTable::Lookup(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
        if (text) fresh = Make(text->data(), text->size());
    } else {
        fresh = Make(value, Os::WideLength(value));
    }
    Buffer* old = m_Buffer;
    m_Buffer = fresh;
    m_IsNull = isNull;
    ReleaseBuffer(old);
}

String& String::operator+=(const char16_t* text) {
    size_t add = text ? Os::WideLength(text) : 0;
    if (add == 0) {
        m_IsNull = 0;
        return *this;
    }
    size_t length = static_cast<size_t>(get_Length());
    size_t total = length + add;
    CheckLength(total);  // throws before anything changes
    m_IsNull = 0;
    if (m_Buffer && m_Buffer->refs.load(std::memory_order_acquire) == 1 &&
        total <= static_cast<size_t>(m_Buffer->capacity)) {
        // Sole owner with room: append in place (the source, even when it lies
        // in this buffer, ends before the place written to).
        std::memmove(m_Buffer->Chars() + length, text, add * sizeof(char16_t));
        m_Buffer->length = static_cast<int32_t>(total);
        m_Buffer->Chars()[total] = 0;
        return *this;
    }
    // Shared or too small: a new buffer, with room to grow when this string
    // is being built up step by step.
    size_t capacity = total;
    if (length > 0) capacity = total + total / 2;
    if (capacity > kMaxLength) capacity = kMaxLength;
    Buffer* b = Allocate(static_cast<int32_t>(capacity));
    if (length) std::memcpy(b->Chars(), m_Buffer->Chars(), length * sizeof(char16_t));
    std::memcpy(b->Chars() + length, text, add * sizeof(char16_t));
    b->length = static_cast<int32_t>(total);
    b->Chars()[total] = 0;
    Buffer* old = m_Buffer;
    m_Buffer = b;
    ReleaseBuffer(old);
    return *this;
}

String String::ConcatList(const char16_t* const* texts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += Os::WideLength(texts[i]);
        CheckLength(total);
    }
    if (total == 0) return String();
    Buffer* b = Allocate(static_cast<int32_t>(total));
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        size_t n = Os::WideLength(texts[i]);
        if (n) std::memcpy(b->Chars() + at, texts[i], n * sizeof(char16_t));
        at += n;
    }
    b->length = static_cast<int32_t>(total);
    b->Chars()[total] = 0;
    return FromBuffer(b);
}

String String::FormatList(const char16_t* format, const Os::FormatArg* args, size_t count) {
    if (!format) HV_THROW(new ArgumentNullException(u"format cannot be NULL"));
    std::u16string text = Os::FormatWide(format, args, count);
    return String(std::u16string_view(text));
}

// ---- Queries ---------------------------------------------------------------------

const char16_t& String::get_Chars(int index) const {
    if (index < 0 || index > get_Length()) HV_THROW(new IndexOutOfRangeException(u"index is out of range"));
    return m_Buffer ? m_Buffer->Chars()[index] : kNul;
}

int String::IndexOf(char16_t value, int startIndex) const {
    int length = get_Length();
    if (startIndex < 0 || startIndex > length)
        HV_THROW(new ArgumentOutOfRangeException(u"startIndex is out of range"));
    if (IsNull() || startIndex == length) return -1;
    const char16_t* chars = m_Buffer->Chars();
    for (int i = startIndex; i < length; ++i)
        if (chars[i] == value) return i;
    return -1;
}

int String::IndexOf(const char16_t* value) const { return IndexOf(value, 0); }

int String::IndexOf(const char16_t* value, int startIndex) const {
    if (!value) HV_THROW(new ArgumentNullException(u"value cannot be NULL"));
    int length = get_Length();
    if (startIndex < 0 || startIndex > length)
        HV_THROW(new ArgumentOutOfRangeException(u"startIndex is out of range"));
    if (IsNull()) return -1;
    size_t at = View().find(TextView(value), static_cast<size_t>(startIndex));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

int String::IndexOfAny(const char16_t* anyOf) const {
    if (!anyOf) HV_THROW(new ArgumentNullException(u"anyOf cannot be NULL"));
    if (get_Length() == 0) return -1;
    size_t at = View().find_first_of(TextView(anyOf));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

int String::LastIndexOf(const char16_t* value) const {
    if (!value) HV_THROW(new ArgumentNullException(u"Argument value is NULL"));
    std::u16string_view v = TextView(value);
    if (v.empty() || get_Length() == 0) return -1;
    size_t at = View().rfind(v);
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

bool String::Contains(char16_t value) const { return IndexOf(value, 0) >= 0; }

bool String::Contains(const char16_t* value) const {
    if (!value) HV_THROW(new ArgumentNullException(u"value cannot be NULL"));
    std::u16string haystack = Lowered(View());
    std::u16string needle = Lowered(TextView(value));
    return haystack.find(needle) != std::u16string::npos;
}

int String::StartsWith(const char16_t* value, int ignoreCase) const {
    if (!value) HV_THROW(new ArgumentNullException(u"value cannot be NULL"));
    if (IsNull()) return 0;
    std::u16string_view v = TextView(value);
    std::u16string_view s = View();
    if (v.size() > s.size()) return 0;
    for (size_t i = 0; i < v.size(); ++i) {
        bool same = ignoreCase ? EqualsIgnoreCase(s[i], v[i]) : s[i] == v[i];
        if (!same) return 0;
    }
    return 1;
}

bool String::operator==(const String& other) const noexcept {
    if (IsNull() || other.IsNull()) return IsNull() == other.IsNull();
    if (m_Buffer == other.m_Buffer) return true;
    return View() == other.View();
}

bool String::operator==(const char16_t* other) const noexcept {
    if (!other || IsNull()) return !other && IsNull();
    return View() == TextView(other);
}

int String::CompareNoCase(const char16_t* other) const noexcept { return Os::CompareNoCaseAscii(c_str(), other); }

int String::CompareNoCase(const String& a, const String& b) noexcept { return a.CompareNoCase(b.c_str()); }

int String::CompareOrdinal(const String& a, const String& b) noexcept {
    if (a.IsNull() || b.IsNull()) return a.IsNull() ? (b.IsNull() ? 0 : -1) : 1;
    int r = a.View().compare(b.View());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ---- Transformations ---------------------------------------------------------------

String String::Substring(int startIndex) const {
    int length = get_Length();
    if (startIndex < 0) startIndex = 0;
    return Substring(startIndex, length - startIndex);
}

String String::Substring(int startIndex, int length) const {
    int total = get_Length();
    if (total == 0) return String();
    if (startIndex < 0) startIndex = 0;
    if (length < 0) length = 0;
    if (startIndex >= total) return String();
    if (length > total - startIndex) length = total - startIndex;
    if (startIndex == 0 && length == total) return *this;  // shares the buffer
    return String(View().substr(static_cast<size_t>(startIndex), static_cast<size_t>(length)));
}

String String::SubstringAfterLast(char16_t c) const {
    if (get_Length() == 0) return String();
    size_t at = View().rfind(c);
    if (at == std::u16string_view::npos) return *this;
    return String(View().substr(at + 1));
}

String String::SubstringBeforeLast(char16_t c) const {
    if (get_Length() == 0) return String();
    size_t at = View().rfind(c);
    if (at == std::u16string_view::npos) return *this;
    return String(View().substr(0, at));
}

String String::ToLower() const {
    if (get_Length() == 0) return String();
    return String(std::u16string_view(Lowered(View())));
}

String String::ToUpper() const {
    if (get_Length() == 0) return String();
    std::u16string out(View());
    for (char16_t& c : out) c = ToUpperChar(c);
    return String(std::u16string_view(out));
}

String String::Trim() const {
    if (get_Length() == 0) return String();
    std::u16string_view s = View();
    size_t begin = 0, end = s.size();
    while (begin < end && IsWhiteSpace(s[begin])) ++begin;
    while (end > begin && IsWhiteSpace(s[end - 1])) --end;
    return String(s.substr(begin, end - begin));
}

String String::TrimStart(const char16_t* trimChars) const {
    if (!trimChars) HV_THROW(new ArgumentNullException(u"trimChars cannot be NULL"));
    if (get_Length() == 0) return String();
    std::u16string_view set = TextView(trimChars);
    if (set.empty()) return *this;
    size_t at = View().find_first_not_of(set);
    if (at == std::u16string_view::npos) return String();
    return String(View().substr(at));
}

String String::TrimEnd(const char16_t* trimChars) const {
    if (!trimChars) HV_THROW(new ArgumentNullException(u"trimChars cannot be NULL"));
    if (get_Length() == 0) return String();
    std::u16string_view set = TextView(trimChars);
    if (set.empty()) return *this;
    size_t at = View().find_last_not_of(set);
    if (at == std::u16string_view::npos) return String();
    return String(View().substr(0, at + 1));
}

String String::Replace(const char16_t* oldValue, const char16_t* newValue) const {
    if (!oldValue) HV_THROW(new ArgumentNullException(u"oldValue cannot be NULL"));
    if (!newValue) HV_THROW(new ArgumentNullException(u"newValue cannot be NULL"));
    if (get_Length() == 0) return String();
    std::u16string_view from = TextView(oldValue);
    std::u16string_view to = TextView(newValue);
    std::u16string_view s = View();
    if (from.empty()) return *this;
    std::u16string out;
    size_t pos = 0;
    for (;;) {
        size_t at = s.find(from, pos);
        if (at == std::u16string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        out.append(to);
        CheckLength(out.size());
        pos = at + from.size();
    }
    if (pos == 0) return *this;
    out.append(s.substr(pos));
    CheckLength(out.size());
    return String(std::u16string_view(out));
}

std::string String::ToUtf8String() const { return Os::Utf16ToUtf8(View()); }

}  // namespace Base
