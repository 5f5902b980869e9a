/*
 * Checks the exception classes of Base together with the location and log text that go with a
 * throw. Exceptions travel as pointers to heap objects, so whoever catches one deletes it.
 * SetLocation fills the location text and, when its last argument is not 0, also writes a line to
 * the global log. The tests that look for a logged line open a LogCapture first, then raise the
 * exception and find the line by its message, which is why the messages differ from each other.
 */
#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "LogCapture.h"
#include "LogLine.h"
#include "StringPrint.h"

namespace {

using Base::String;
using basetest::S;

struct FamilyCase {
    const char* name;
    // Builds the object on demand, so a row owns nothing; the loop that calls it receives a heap
    // object it has to delete.
    std::function<Base::Exception*()> make;
    unsigned int hResult;
    const char16_t* message;
};

TEST(ExceptionTest, EveryClassIsAnExceptionWithItsMessageAndHResult) {
    const FamilyCase cases[] = {
        {"SystemException", [] { return new Base::SystemException(u"sys"); }, 0, u"sys"},
        {"SystemException hr", [] { return new Base::SystemException(u"sys", 0x80004005u); }, 0x80004005u, u"sys"},
        {"ArgumentException", [] { return new Base::ArgumentException(u"arg"); }, 0, u"arg"},
        {"ArgumentNullException", [] { return new Base::ArgumentNullException(u"Argument s is NULL"); }, 0,
         u"Argument s is NULL"},
        {"ArgumentOutOfRangeException", [] { return new Base::ArgumentOutOfRangeException(u"range"); }, 0, u"range"},
        {"InvalidArgumentException", [] { return new Base::InvalidArgumentException(u"invalid"); }, 0, u"invalid"},
        {"InvalidOperationException", [] { return new Base::InvalidOperationException(u"state"); }, 0, u"state"},
        {"IndexOutOfRangeException", [] { return new Base::IndexOutOfRangeException(u"index"); }, 0, u"index"},
        {"IOException", [] { return new Base::IOException(u"ReadPrimitive failed"); }, 0, u"ReadPrimitive failed"},
        {"IOException hr", [] { return new Base::IOException(u"io", 0x8007000Eu); }, 0x8007000Eu, u"io"},
        {"NotImplementedException()", [] { return new Base::NotImplementedException(); }, 0, u""},
        {"NotImplementedException(msg)", [] { return new Base::NotImplementedException(u"no"); }, 0, u"no"},
        {"KeyNotFoundException()", [] { return new Base::KeyNotFoundException(); }, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Base::Exception* e = c.make();
        EXPECT_EQ(e->get_HResult(), c.hResult);
        EXPECT_EQ(e->get_Message(), S(c.message));
        EXPECT_EQ(e->ToString(), S(c.message));
        // The constructors without a message must give an empty text, not a null one, and this
        // line tells the two apart.
        EXPECT_FALSE(e->ToString().IsNull());
        EXPECT_EQ(e->get_Location(), S(u""));  // empty until SetLocation
        EXPECT_FALSE(e->get_Location().IsNull());
        // Caught as Exception*, whatever the class.
        bool caught = false;
        try {
            // The static type of e is Base::Exception*, and that is the type thrown, so a handler
            // for a derived pointer would not match here. Comparing addresses shows that the same
            // object arrives.
            throw e;
        } catch (Base::Exception* caughtException) {
            caught = caughtException == e;
            delete caughtException;  // virtual destructor: the whole object goes
        }
        EXPECT_TRUE(caught);
    }
}

TEST(ExceptionTest, SetLocationBuildsTheLocationText) {
    struct Case {
        const char16_t* signature;
        const char16_t* file;
        const char16_t* line;
        const char16_t* expected;
    };
    // A null signature is written as "null", while a null file or line leaves its place blank,
    // which gives "g() (:)".
    const Case cases[] = {
        {u"void f(int)", u"/src/f.cpp", u"12", u"void f(int) (/src/f.cpp:12)"},
        {nullptr, u"f.cpp", u"3", u"null (f.cpp:3)"},
        {u"g()", nullptr, nullptr, u"g() (:)"},
    };
    for (const auto& c : cases) {
        Base::Exception e{String(u"m")};
        // The 0 keeps this call out of the log. SetLocation returns the object itself, so it can
        // stand inside a larger expression.
        Base::Exception* self = e.SetLocation(c.signature, c.file, c.line, 0);
        EXPECT_EQ(self, &e);
        EXPECT_EQ(e.get_Location(), S(c.expected));
    }
    Base::Exception e{String(u"m")};
    e.set_Location(String(u"elsewhere"));
    EXPECT_EQ(e.get_Location(), S(u"elsewhere"));
}

TEST(ExceptionTest, SetLocationLogsTheThrowLine) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    struct Case {
        const char* name;
        Base::Exception* exception;
        const char* expectedEnd;  // what follows "at (<location>). "
    };
    // The objects are made with the table, and each is deleted at the end of its own loop pass.
    const Case cases[] = {
        {"no HRESULT", new Base::IOException(u"plain failure"), ""},
        {"with HRESULT", new Base::IOException(u"failure with code", 0x80070005u), "HResult: 0x80070005"},
        {"null message", new Base::SystemException(String(nullptr)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.exception->SetLocation(u"void Sample::Run()", u"Sample.cpp", u"77", 1);
        // A null message is logged as (null), so that row looks for "Throwing Exception ((null))".
        std::string message = c.exception->get_Message().IsNull() ? "(null)" : c.exception->get_Message().ToUtf8String();
        std::string line = log.LineContaining("Throwing Exception (" + message + ")");
        // The ending is fixed down to the blank after the last full stop and the CR LF. Without an
        // HRESULT nothing stands between that blank and the line end.
        std::string expected = "\tThrowing Exception (" + message + ") at (void Sample::Run() (Sample.cpp:77)). " +
                               c.expectedEnd + "\r\n";
        // A shorter line would make the unsigned subtraction below wrap, and substr would then
        // throw std::out_of_range.
        ASSERT_GE(line.size(), expected.size()) << line;
        EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
        delete c.exception;
    }
    // log = 0 writes nothing.
    Base::Exception quiet{String(u"quiet one")};
    quiet.SetLocation(u"f()", u"f.cpp", u"1", 0);
    EXPECT_EQ(log.LineContaining("quiet one"), "");
}

TEST(ExceptionTest, ThrowMacroKeepsTheConcreteTypeAndLocation) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    int expectedLine = 0;
    try {
        // HV_THROW must stay directly below this statement, because the line number it records is
        // compared with this value.
        expectedLine = __LINE__ + 1;
        HV_THROW(new Base::IOException(u"ReadPrimitive failed"));
    } catch (Base::IOException* e) {  // caught by the concrete class
        String location = e->get_Location();
        std::string text = location.ToUtf8String();
        EXPECT_NE(text.find("ThrowMacroKeepsTheConcreteTypeAndLocation"), std::string::npos) << text;
        // The closing parenthesis ends the number, so that an expected 12 does not match a
        // recorded 123.
        EXPECT_NE(text.find("ExceptionTests.cpp:" + std::to_string(expectedLine) + ")"), std::string::npos) << text;
        delete e;
    }
    std::string line = log.LineContaining("Throwing Exception (ReadPrimitive failed)");
    std::optional<std::string> message = basetest::MessageOfLogLine(line);
    ASSERT_TRUE(message.has_value()) << line;
    EXPECT_EQ(message->rfind("Throwing Exception (ReadPrimitive failed) at (", 0), 0u) << *message;
    EXPECT_EQ(message->substr(message->size() - 3), "). ") << *message;
}

TEST(ExceptionTest, NothingIsLoggedWhileTheLogIsClosedOrMasked) {
    // Closed log: SetLocation still fills the location.
    Base::InvalidOperationException closed(u"while closed");
    closed.SetLocation(u"f()", u"f.cpp", u"2", 1);
    EXPECT_EQ(closed.get_Location(), S(u"f() (f.cpp:2)"));

    // The capture opens after the first SetLocation, so the last check also shows that a message
    // sent to the closed log is not kept and written later.
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    uint32_t mask = Base::g_Log.get_LevelMask();
    // Clears just the exception bit and leaves the other levels as they were. The log is global,
    // so the saved mask has to be put back for the tests that follow.
    Base::g_Log.set_LevelMask(mask & ~Base::CLog::LevelException);
    Base::InvalidOperationException masked(u"while masked");
    masked.SetLocation(u"f()", u"f.cpp", u"3", 1);
    Base::g_Log.set_LevelMask(mask);
    EXPECT_EQ(log.LineContaining("while masked"), "");
    EXPECT_EQ(log.LineContaining("while closed"), "");
}

}  // namespace
