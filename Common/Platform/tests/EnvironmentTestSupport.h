#pragma once
// Helpers of the environment, profile, icon and platform tests.
#include <cstdlib>
#include <optional>
#include <string>

#include "Base/Exception.h"
#include "Base/String.h"

namespace hvtest {

// Sets (or with null, removes) a process environment variable for its
// lifetime and puts the earlier value back afterwards.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvVar() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// UTF-8 text of a String ("<null>" for the null String), for readable checks.
inline std::string Text(const Base::String& s) { return s.IsNull() ? std::string("<null>") : s.ToUtf8String(); }

// The message of the Base::Exception subclass E that `f` throws (the
// exception is deleted); "<nothing thrown>" when it throws none.
template <class E, class F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (E* e) {
        std::string message = Text(e->get_Message());
        delete e;
        return message;
    }
    return "<nothing thrown>";
}

}  // namespace hvtest
