#include "Base/StringBuilder.h"

#include "Base/Exception.h"

namespace Base {

void StringBuilder::Append(const char16_t* value) {
    if (!value) HV_THROW(new ArgumentNullException(u"value is NULL"));
    m_Text.append(value);
}

void StringBuilder::AppendChar(char16_t c) { m_Text.push_back(c); }

void StringBuilder::AppendFormatList(const char16_t* format, const Os::FormatArg* args, size_t count) {
    if (!format) HV_THROW(new ArgumentNullException(u"format is NULL"));
    Os::AppendFormatWide(m_Text, format, args, count);
}

String StringBuilder::ToString() { return String(std::u16string_view(m_Text)); }

}  // namespace Base
