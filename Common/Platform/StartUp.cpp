#include "Platform/StartUp.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

#include "Base/AlignedMalloc.h"
#include "Base/Log.h"
#include "Platform/MemoryCopier.h"

namespace Platform {

namespace {

bool LocaleIsUtf8() {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string CurrentLocaleName() {
    const char* name = std::setlocale(LC_ALL, nullptr);
    return name ? std::string(name) : std::string();
}

}  // namespace

void CStartUp::ApplyProcessSettings() {
    EnableLogFlush();
    InstallMemoryCopier();
    SetUserLocale();
}

void CStartUp::EnableLogFlush() { Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush); }

void CStartUp::InstallMemoryCopier() {
    Base::MemoryCopyHook = &ParallelMemoryCopy;
    if (g_MemoryCopier) g_MemoryCopier->Initialize();  // a failed start is retried by Copy
}

std::string CStartUp::SetUserLocale() {
    if (std::setlocale(LC_ALL, "") && LocaleIsUtf8()) return CurrentLocaleName();
    std::setlocale(LC_ALL, "C.UTF-8");
    return CurrentLocaleName();
}

}  // namespace Platform
