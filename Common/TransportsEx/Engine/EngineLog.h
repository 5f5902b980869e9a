#pragma once
// LogTransport: one line at the transport level (256) of the process log,
// for the channel engine's own sources.
#include "Base/Log.h"

namespace Transports {

template <class... A>
void LogTransport(const char16_t* format, const A&... args) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, args...);
}

}  // namespace Transports
