#pragma once
// The catch at every thread boundary of the platform services: a task's Run,
// a queue task's items, a pool worker's items. Nothing that a body throws may
// leave its thread and end the process.
//
//   if (!Platform::CallGuarded(u"CQueueTask::Run", [&] { item->Execute(event); })) ...
//
// A Base::Exception* is logged with its message and deleted; a std::exception
// is logged with its what() text; anything else is logged as an unknown
// exception. The line goes to the program log at level 16 (error):
// "<where> caught exception: <message>".
#include <exception>
#include <utility>

#include "Base/Exception.h"

namespace Platform {

// Writes the line described above (for a Base::Exception, its message; the
// exception is not deleted here).
void LogCaughtException(const char16_t* where, Base::Exception* e);
void LogCaughtException(const char16_t* where, const std::exception& e);
void LogCaughtUnknownException(const char16_t* where);

// Runs body(); true when it returned, false when it threw (the exception is
// logged and, for Base::Exception*, deleted).
template <class F>
bool CallGuarded(const char16_t* where, F&& body) {
    try {
        std::forward<F>(body)();
        return true;
    } catch (Base::Exception* e) {
        LogCaughtException(where, e);
        delete e;
    } catch (const std::exception& e) {
        LogCaughtException(where, e);
    } catch (...) {
        LogCaughtUnknownException(where);
    }
    return false;
}

}  // namespace Platform
