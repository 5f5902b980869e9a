/*
 * Builds a call record from its number, name and input array; a null name or input throws from the
 * constructor, so code holding a finished request can use both without checking.
 */
#include "TransportsEx/Engine/RpcRequest.h"

#include "Base/Exception.h"

namespace Transports {

CRpcRequest::CRpcRequest(uint16_t callNumber, Base::String callbackName,
                         Base::SmartPtr<Base::ByteArray> inputBuffer)
    : m_CallNumber(callNumber), m_Name(callbackName), m_Input(inputBuffer) {
    if (m_Name.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument callbackName is NULL"));
    if (!m_Input) HV_THROW(new Base::ArgumentNullException(u"Argument inputBuffer is NULL"));
    m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
}

CRpcRequest::~CRpcRequest() = default;

}  // namespace Transports
