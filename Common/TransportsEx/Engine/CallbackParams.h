#pragma once
// CCallbackParams: the input and output block of one remote call. The
// caller's parameters go in m_Input; the reply comes back in m_Output. A
// procedure (CChannelCallback::Invoke) reads m_Input and may either fill the
// given m_Output array or replace it by another array.
#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Transports {

class CCallbackParams : public virtual Base::Object {
public:
    // Null input: ArgumentNullException "Argument inputBuffer is NULL"; null
    // output: "Argument outputBuffer is NULL".
    CCallbackParams(Base::SmartPtr<Base::ByteArray> inputBuffer, Base::SmartPtr<Base::ByteArray> outputBuffer);
    ~CCallbackParams() override;

    // Never null.
    Base::SmartPtr<Base::ByteArray> m_Input;
    // Never null at construction.
    Base::SmartPtr<Base::ByteArray> m_Output;
};

}  // namespace Transports
