#pragma once
// StringBuilder: a growing UTF-16 buffer for assembling text step by step.
// Never null; ToString gives a new non-null String and the builder keeps its
// text. Used by one thread at a time.
//
//   StringBuilder sb;
//   sb.Append(u"Drive ");
//   sb.AppendFormat(u"%c: %I64u bytes", letter, size);
//   String text = sb.ToString();
#include <string>

#include "Base/Object.h"
#include "Base/String.h"
#include "OsLayer/Text/WideFormat.h"

namespace Base {

class StringBuilder : public virtual Object {
public:
    StringBuilder() = default;

    // Null value: ArgumentNullException "value is NULL"; an empty text
    // appends nothing.
    void Append(const char16_t* value);
    void AppendChar(char16_t c);
    // Appends what String::Format gives for the same format and arguments.
    // Null format: ArgumentNullException "format is NULL".
    template <class... A>
    void AppendFormat(const char16_t* format, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            AppendFormatList(format, nullptr, 0);
        } else {
            const Os::FormatArg list[] = {MakeFormatArg(args)...};
            AppendFormatList(format, list, sizeof...(A));
        }
    }
    void AppendFormatList(const char16_t* format, const Os::FormatArg* args, size_t count);

    // The number of code units appended so far.
    int get_Length() const { return static_cast<int>(m_Text.size()); }
    // A new, non-null copy of the text.
    String ToString() override;

private:
    std::u16string m_Text;
};

}  // namespace Base
