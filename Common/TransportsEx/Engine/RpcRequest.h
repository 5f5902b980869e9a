#pragma once
// CRpcRequest: one remote call with its reply buffer: a call received from
// the peer (handed to the dispatcher) or one made by this side (the call
// tracker derives its tracked call from it).
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Transports {

class CRpcRequest : public virtual Base::Object {
public:
    // Null name: ArgumentNullException "Argument callbackName is NULL" (an
    // empty name is accepted); null array: "Argument inputBuffer is NULL".
    // The output starts as a new empty array.
    CRpcRequest(uint16_t callNumber, Base::String callbackName, Base::SmartPtr<Base::ByteArray> inputBuffer);
    ~CRpcRequest() override;

    uint16_t get_CallNumber() const { return m_CallNumber; }
    // Never null.
    Base::String get_Name() const { return m_Name; }
    // Never null.
    Base::SmartPtr<Base::ByteArray> get_Input() const { return m_Input; }
    Base::SmartPtr<Base::ByteArray> get_Output() const { return m_Output; }
    void set_Output(Base::SmartPtr<Base::ByteArray> output) { m_Output = output; }

protected:
    uint16_t m_CallNumber;
    Base::String m_Name;
    Base::SmartPtr<Base::ByteArray> m_Input;
    Base::SmartPtr<Base::ByteArray> m_Output;
};

}  // namespace Transports
