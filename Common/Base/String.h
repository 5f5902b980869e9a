#pragma once
// Base::String: the text type of the whole system. UTF-16 in char16_t, a value
// type with copy-on-write sharing (copies share one buffer through an atomic
// count; a change to one copy never shows in another) and a null state that is
// distinct from the empty string everywhere:
//
//   String a;               // empty, not null
//   String b(nullptr);      // null        (also String((const char16_t*)nullptr))
//   String c(u"");          // empty, not null
//   a != b                  // true: null equals only null
//   (const char16_t*)b      // nullptr; (const char16_t*)a is u""
//
// A const char16_t* whose value is 1..0xFFFF is a string-table identifier
// (StringTable.h): String(MakeStringId(133)) is the text registered as 133, or
// the empty string when none is.
//
// Narrow text (const char*) is UTF-8 on this system. Indexes and lengths are
// signed 32-bit; searches that find nothing give -1. Argument errors throw the
// exceptions of Exception.h by pointer (see HV_THROW). Case conversions and
// case-insensitive tests do not depend on any locale; see TextConversion.h for
// the mapping used.
//
// Format and Concat are type-safe variadic templates over the one formatting
// engine (OsLayer/Text/WideFormat.h): "%s" takes a String or a const char16_t*
// (null prints "(null)"), "%S"/"%hs" a UTF-8 const char*, "%I64u" a 64-bit
// integer, and so on. Never pass outside text as the format.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OsLayer/Text/WideFormat.h"

namespace Base {

template <class T>
class SmartPtr;
template <class T>
class List;
class ByteArray;
class String;

using Os::MakeFormatArg;
// A String argument of a format: its text pointer (null for the null string).
Os::FormatArg MakeFormatArg(const String& value);

class String {
public:
    // ---- Construction and assignment ----------------------------------------
    String() noexcept : m_Buffer(nullptr), m_IsNull(0) {}  // empty, non-null
    String(std::nullptr_t) noexcept : m_Buffer(nullptr), m_IsNull(1) {}  // null
    // Null pointer: the null string. A value 1..0xFFFF: the string-table text
    // of that id (empty when none). Otherwise a copy of the text to its NUL.
    String(const char16_t* value);
    // A non-null copy of `length` units of `value` from `startIndex`.
    // Null value: ArgumentNullException "value cannot be NULL". Negative
    // length or start, or a range past the value's text:
    // ArgumentOutOfRangeException "either startIndex or value are out of range, or both".
    String(const char16_t* value, int startIndex, int length);
    // Null pointer: the null string; otherwise the UTF-8 text converted
    // (ill-formed sequences become U+FFFD). Never null for a non-null value.
    String(const char* value);
    // A non-null copy of the view (which may hold NUL units).
    explicit String(std::u16string_view text);

    String(const String& other) noexcept;
    String(String&& other) noexcept;  // leaves `other` empty (non-null)
    virtual ~String();

    String& operator=(const String& other) noexcept;
    String& operator=(String&& other) noexcept;
    String& operator=(const char16_t* value);  // as String(const char16_t*)

    // This becomes the concatenation of its text and `text` (a null `text`
    // adds nothing); the result is never null.
    String& operator+=(const char16_t* text);

    // A new non-null string of the first `count` texts in order (String or
    // const char16_t*; null ones add nothing). Only as many texts as were
    // actually passed are used, whatever `count` says.
    template <class... T>
    static String Concat(int count, const T&... texts) {
        const char16_t* list[] = {static_cast<const char16_t*>(texts)..., nullptr};
        int n = static_cast<int>(sizeof...(T));
        return ConcatList(list, count < n ? count : n);
    }
    static String ConcatList(const char16_t* const* texts, int count);

    // The Windows wide printf dialect (see the top). Null format:
    // ArgumentNullException "format cannot be NULL". Never null.
    template <class... A>
    static String Format(const char16_t* format, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            return FormatList(format, nullptr, 0);
        } else {
            const Os::FormatArg list[] = {MakeFormatArg(args)...};
            return FormatList(format, list, sizeof...(A));
        }
    }
    static String FormatList(const char16_t* format, const Os::FormatArg* args, size_t count);

    // ---- Queries -------------------------------------------------------------
    int get_Length() const noexcept { return m_Buffer ? m_Buffer->length : 0; }
    bool IsNull() const noexcept { return m_IsNull != 0; }
    // The unit at `index`; `index` == length gives the terminating NUL.
    // index < 0 or > length: IndexOutOfRangeException "index is out of range".
    const char16_t& get_Chars(int index) const;

    // startIndex < 0 or > length: ArgumentOutOfRangeException
    // "startIndex is out of range". Null string or startIndex == length: -1.
    int IndexOf(char16_t value, int startIndex = 0) const;
    // Ordinal, case-sensitive; an empty value is found at startIndex. Null
    // value: ArgumentNullException "value cannot be NULL"; startIndex as above.
    int IndexOf(const char16_t* value) const;
    int IndexOf(const char16_t* value, int startIndex) const;
    // First index whose unit occurs in `anyOf`; -1 for a null or empty string.
    // Null anyOf: ArgumentNullException "anyOf cannot be NULL".
    int IndexOfAny(const char16_t* anyOf) const;
    // Start of the last occurrence (ordinal); -1 for an empty value, a null or
    // an empty string. Null value: ArgumentNullException "Argument value is NULL".
    int LastIndexOf(const char16_t* value) const;
    bool Contains(char16_t value) const;
    // Ignores case: whether the lower-cased value occurs in the lower-cased
    // string (an empty value is in every string, the null one too).
    // Null value: ArgumentNullException "value cannot be NULL".
    bool Contains(const char16_t* value) const;
    // 1 when the string begins with `value` (case-insensitive when ignoreCase
    // is non-zero); 0 for the null string or a longer value; an empty value
    // gives 1 for every non-null string. Null value: ArgumentNullException
    // "value cannot be NULL".
    int StartsWith(const char16_t* value, int ignoreCase) const;

    // Ordinal, case-sensitive equality; null equals only null.
    bool operator==(const String& other) const noexcept;
    bool operator!=(const String& other) const noexcept { return !(*this == other); }
    // Against a text pointer: a null pointer equals only the null string. The
    // pointer is taken as text, never as a string-table id.
    bool operator==(const char16_t* other) const noexcept;
    bool operator!=(const char16_t* other) const noexcept { return !(*this == other); }

    // Whole-text comparison that folds the letters A to Z (only those) to
    // lower case, independent of any locale (Os::CompareNoCaseAscii). The raw
    // difference of the first differing folded units (negative, 0, positive),
    // the shorter text first when one is a prefix of the other; null orders
    // before every non-null text and equals null. ASCII on purpose: ids,
    // drive names and switches compare and sort so ('_' before the letters)
    // on both computers; file names compare through Os::Fs::EqualsNoCase.
    int CompareNoCase(const char16_t* other) const noexcept;
    static int CompareNoCase(const String& a, const String& b) noexcept;
    // Ordinal comparison of code units with the same null rule (-1, 0, 1).
    static int CompareOrdinal(const String& a, const String& b) noexcept;

    // ---- Transformations (never null; a null or empty source gives the empty
    // string) ---------------------------------------------------------------------
    // Indexes are clamped: negative start or length count as 0, a range past
    // the end is cut at the end, a start beyond the end gives the empty string.
    String Substring(int startIndex) const;
    String Substring(int startIndex, int length) const;
    // The text after (before) the last `c`; the whole text when `c` is absent.
    String SubstringAfterLast(char16_t c) const;
    String SubstringBeforeLast(char16_t c) const;
    String ToLower() const;
    String ToUpper() const;
    // Without leading and trailing white space (TextConversion.h: IsWhiteSpace).
    String Trim() const;
    // Without the leading (trailing) run of units that occur in trimChars.
    // Null trimChars: ArgumentNullException "trimChars cannot be NULL".
    String TrimStart(const char16_t* trimChars) const;
    String TrimEnd(const char16_t* trimChars) const;
    // Every occurrence of oldValue, found left to right without overlap,
    // replaced by newValue; an empty oldValue replaces nothing. Null oldValue:
    // "oldValue cannot be NULL", then null newValue: "newValue cannot be NULL"
    // (ArgumentNullException, checked before anything else).
    String Replace(const char16_t* oldValue, const char16_t* newValue) const;
    // A new list (reference count 0: the caller takes ownership) of the parts
    // between the units that occur in `separators`, in order; empty parts are
    // kept, so n separators give n + 1 parts and a null or empty string one
    // empty part. Every part is non-null. Null separators:
    // ArgumentNullException "Argument Separators is NULL". Defined in
    // StringSplit.cpp, beside List.
    List<String>* Split(const char16_t* separators) const;

    // ---- Conversions (TextConversion.cpp) ---------------------------------------
    // Null pointer: the null string. Otherwise the UTF-8 text converted
    // (ill-formed sequences become U+FFFD, one per bad subpart).
    static String FromUtf8(const char* value);
    // Null pointer: a null SmartPtr. Otherwise a new ByteArray with the UTF-8
    // form of the text and one terminating zero byte (a lone surrogate becomes
    // U+FFFD). Defined beside ByteArray (ByteArray.cpp), on top of ToUtf8Text.
    static SmartPtr<ByteArray> ToUtf8(const char16_t* value);
    // Null pointer: no value. Otherwise the UTF-8 bytes of the text (without a
    // terminating zero; std::string keeps its own).
    static std::optional<std::string> ToUtf8Text(const char16_t* value);
    // The UTF-8 form of this string; the empty text for the null string.
    std::string ToUtf8String() const;
    // Only the ASCII letters and digits of `value`, in order. Never null.
    static String KeepAlphanumeric(String value);

    // ---- Access ------------------------------------------------------------------
    // Null for the null string, else the NUL-terminated buffer (possibly u"").
    const char16_t* c_str() const noexcept {
        return m_IsNull ? nullptr : (m_Buffer ? m_Buffer->Chars() : u"");
    }
    operator const char16_t*() const noexcept { return c_str(); }
    // The units without the NUL (empty for the null string).
    std::u16string_view View() const noexcept {
        return m_Buffer ? std::u16string_view(m_Buffer->Chars(), m_Buffer->length) : std::u16string_view();
    }

private:
    // One shared text buffer: header, then capacity + 1 code units.
    struct Buffer {
        std::atomic<int32_t> refs;
        int32_t length;
        int32_t capacity;
        char16_t* Chars() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
    };
    static_assert(sizeof(Buffer) % alignof(char16_t) == 0);

    static Buffer* Allocate(int32_t capacity);
    static Buffer* Make(const char16_t* text, size_t length);
    static void AddRef(Buffer* b) noexcept;
    static void ReleaseBuffer(Buffer* b) noexcept;
    static String FromBuffer(Buffer* b) noexcept;  // takes over b (may be null: empty)
    void AssignText(const char16_t* value);

    Buffer* m_Buffer;  // null stands for the empty text
    int32_t m_IsNull;
};

inline Os::FormatArg MakeFormatArg(const String& value) { return Os::MakeFormatArg(value.c_str()); }

}  // namespace Base
