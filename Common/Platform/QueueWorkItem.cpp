#include "Platform/QueueWorkItem.h"

namespace Platform {

int CQueueWorkItem::Execute(Os::Event* /*cancelEvent*/) { return 1; }

}  // namespace Platform
