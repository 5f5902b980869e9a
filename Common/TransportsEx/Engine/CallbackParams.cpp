/*
 * Bundles a remote call's input and reply arrays; the constructor checks the input before the
 * output, so two null arguments raise the input's error and no object results.
 */
#include "TransportsEx/Engine/CallbackParams.h"

#include "Base/Exception.h"

namespace Transports {

CCallbackParams::CCallbackParams(Base::SmartPtr<Base::ByteArray> inputBuffer,
                                 Base::SmartPtr<Base::ByteArray> outputBuffer) {
    if (!inputBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument inputBuffer is NULL"));
    if (!outputBuffer) HV_THROW(new Base::ArgumentNullException(u"Argument outputBuffer is NULL"));
    m_Input = inputBuffer;
    m_Output = outputBuffer;
}

CCallbackParams::~CCallbackParams() = default;

}  // namespace Transports
