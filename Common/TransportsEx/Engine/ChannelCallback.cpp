#include "TransportsEx/Engine/ChannelCallback.h"

namespace Transports {

// Built after the program log and the platform objects it may outlive (see
// Platform/StaticOrder.h: Transports objects take numbers from 300).
Base::SmartPtr<CChannelStatusCallback> DefaultStatusCallback __attribute__((init_priority(300))) =
    new CChannelStatusCallback();

}  // namespace Transports
