#include "Platform/ThreadGuard.h"

#include "Base/Log.h"

namespace Platform {

void LogCaughtException(const char16_t* where, Base::Exception* e) {
    Base::String message = e ? e->get_Message() : Base::String();
    Base::g_Log.Write(Base::CLog::LevelError, u"%s caught exception: %s", where, message);
}

void LogCaughtException(const char16_t* where, const std::exception& e) {
    Base::g_Log.Write(Base::CLog::LevelError, u"%s caught exception: %hs", where, e.what());
}

void LogCaughtUnknownException(const char16_t* where) {
    Base::g_Log.Write(Base::CLog::LevelError, u"%s caught exception: unknown exception", where);
}

}  // namespace Platform
