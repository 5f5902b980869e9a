#include "Base/Exception.h"

#include <string>

#include "Base/Log.h"
#include "OsLayer/Text/Utf.h"

namespace Base {

Exception::Exception(String message) : m_HResult(0), m_Message(message), m_Location() {}

Exception::Exception(String message, unsigned int hResult)
    : m_HResult(hResult), m_Message(message), m_Location() {}

Exception::~Exception() = default;

String Exception::ToString() { return m_Message; }

Exception* Exception::SetLocation(const char16_t* functionSignature, const char16_t* file,
                                  const char16_t* line, int log) {
    m_Location = String::Format(u"%s (%s:%s)", functionSignature ? functionSignature : u"null",
                                file ? file : u"", line ? line : u"");
    if (log == 0) return this;
    String message = ToString();
    String suffix = m_HResult != 0 ? String::Format(u"HResult: 0x%08X", m_HResult) : String();
    g_Log.Write(CLog::LevelException, u"Throwing Exception (%s) at (%s). %s", message, m_Location,
                suffix);
    return this;
}

void PrepareThrow(Exception* e, const char* functionSignature, const char* file, int line) {
    if (!e) return;
    String signature = String::FromUtf8(functionSignature);
    String fileText = String::FromUtf8(file);
    String lineText = String::Format(u"%d", line);
    e->SetLocation(signature, fileText, lineText, 1);
}

SystemException::SystemException(String message) : Exception(message) {}
SystemException::SystemException(String message, unsigned int hResult) : Exception(message, hResult) {}

ArgumentException::ArgumentException(String message) : SystemException(message) {}
ArgumentNullException::ArgumentNullException(String message) : ArgumentException(message) {}
ArgumentOutOfRangeException::ArgumentOutOfRangeException(String message) : ArgumentException(message) {}
InvalidArgumentException::InvalidArgumentException(String message) : ArgumentException(message) {}

InvalidOperationException::InvalidOperationException(String message) : SystemException(message) {}
IndexOutOfRangeException::IndexOutOfRangeException(String message) : SystemException(message) {}

IOException::IOException(String message) : SystemException(message) {}
IOException::IOException(String message, unsigned int hResult) : SystemException(message, hResult) {}

NotImplementedException::NotImplementedException() : SystemException(String()) {}
NotImplementedException::NotImplementedException(String message) : SystemException(message) {}

KeyNotFoundException::KeyNotFoundException() : SystemException(String()) {}
KeyNotFoundException::KeyNotFoundException(String message) : SystemException(message) {}

}  // namespace Base
