#include "Base/Stream.h"

#include "Base/Exception.h"

namespace Base {

int64_t Stream::ReadByteArrayRef(SmartPtr<ByteArrayRef>&, uint64_t) {
    HV_THROW(new NotImplementedException());
}

}  // namespace Base
