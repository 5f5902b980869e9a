#pragma once
// The exception family. Every error the system's own code raises is one of
// these, created with `new`, thrown by pointer and deleted by the catcher:
//
//   if (!lock) HV_THROW(new ArgumentNullException(u"Argument lock is NULL"));
//   ...
//   try { ... } catch (Base::Exception* e) { use(e->get_Message()); delete e; }
//
// HV_THROW(expr) is the one way to throw. It calls SetLocation on the new
// exception with the throwing function's full signature (__PRETTY_FUNCTION__),
// the source file, the line as decimal text and the log flag 1 (so the
// program log receives "Throwing Exception (%s) at (%s). %s" at level 4), and
// throws the pointer with its concrete static type: a site that throws
// `new IOException(...)` can be caught as IOException*, SystemException* or
// Exception*.
//
// Exception derives from Object non-virtually and is never held in a SmartPtr.
#include <cstdint>
#include <type_traits>

#include "Base/Object.h"
#include "Base/String.h"

namespace Base {

class Exception : public Object {
public:
    explicit Exception(String message);
    ~Exception() override;

    String get_Message() const { return m_Message; }
    unsigned int get_HResult() const { return m_HResult; }
    String get_Location() const { return m_Location; }
    void set_Location(String location) { m_Location = location; }

    // Location = "%s (%s:%s)" of the signature ("null" when null), the file
    // and the line (the empty text when null). When `log` is non-zero, writes
    // "Throwing Exception (%s) at (%s). %s" with the message, the location and
    // "HResult: 0x%08X" (only when the HRESULT is not 0) to the program log at
    // level 4. Returns this exception. Never throws.
    Exception* SetLocation(const char16_t* functionSignature, const char16_t* file,
                           const char16_t* line, int log);

    // A copy of the message (a null message gives the null string).
    String ToString() override;

protected:
    Exception(String message, unsigned int hResult);

private:
    unsigned int m_HResult;
    String m_Message;
    String m_Location;
};

class SystemException : public Exception {
public:
    explicit SystemException(String message);
    SystemException(String message, unsigned int hResult);
};

class ArgumentException : public SystemException {
public:
    explicit ArgumentException(String message);
};

class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(String message);
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(String message);
};

class InvalidArgumentException : public ArgumentException {
public:
    explicit InvalidArgumentException(String message);
};

class InvalidOperationException : public SystemException {
public:
    explicit InvalidOperationException(String message);
};

class IndexOutOfRangeException : public SystemException {
public:
    explicit IndexOutOfRangeException(String message);
};

class IOException : public SystemException {
public:
    explicit IOException(String message);
    IOException(String message, unsigned int hResult);
};

class NotImplementedException : public SystemException {
public:
    NotImplementedException();  // empty, non-null message
    explicit NotImplementedException(String message);
};

class KeyNotFoundException : public SystemException {
public:
    KeyNotFoundException();  // empty, non-null message, HRESULT 0
    explicit KeyNotFoundException(String message);
};

// Fills the location of `e` from the narrow (UTF-8) signature and file and the
// line number, with logging. Used by HV_THROW; null `e` is ignored.
void PrepareThrow(Exception* e, const char* functionSignature, const char* file, int line);

template <class E>
inline E* ThrowHelper(E* e, const char* functionSignature, const char* file, int line) {
    static_assert(std::is_base_of_v<Exception, E>, "HV_THROW takes a new Base::Exception subclass");
    PrepareThrow(e, functionSignature, file, line);
    return e;
}

}  // namespace Base

// Throws `expr` (a `new` expression of a Base::Exception subclass) after
// SetLocation(signature, file, line, 1). See the comment at the top.
#define HV_THROW(expr) throw ::Base::ThrowHelper((expr), __PRETTY_FUNCTION__, __FILE__, __LINE__)
