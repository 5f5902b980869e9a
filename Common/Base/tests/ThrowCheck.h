#pragma once
// Checks that a call throws a Base exception of one class with one message,
// and deletes the exception as every catcher must.
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"

namespace basetest {

template <class E, class F>
::testing::AssertionResult Throws(F&& call, const char16_t* message) {
    try {
        call();
    } catch (E* e) {
        Base::String got = e->get_Message();
        delete e;
        if (got == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "message was \"" << got.ToUtf8String() << "\"";
    } catch (Base::Exception* e) {
        delete e;
        return ::testing::AssertionFailure() << "an exception of another class was thrown";
    }
    return ::testing::AssertionFailure() << "nothing was thrown";
}

}  // namespace basetest
