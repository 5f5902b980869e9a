#include <memory>
#include <string_view>

#include "Base/List.h"
#include "Base/String.h"

namespace Base {

List<String>* String::Split(const char16_t* separators) const {
    if (!separators) HV_THROW(new ArgumentNullException(u"Argument Separators is NULL"));
    std::u16string_view seps(separators);
    std::unique_ptr<List<String>> parts(new List<String>());
    std::u16string_view text = View();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (seps.find(text[i]) != std::u16string_view::npos) {
            parts->Add(String(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts->Add(String(text.substr(start)));
    return parts.release();
}

}  // namespace Base
