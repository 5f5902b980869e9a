#pragma once
// CQueueWorkItem: one unit of work for the executors (CQueueTask,
// CWorkerParallelPool, CWorkerThreadPool).
#include "Base/Object.h"
#include "OsLayer/Sync/Event.h"

namespace Platform {

class CQueueWorkItem : public virtual Base::Object {
public:
    // Performs the work. `cancelEvent` is the executor's stop or cancel
    // event, a manual-reset event the item may test with a zero timeout or
    // wait on; it belongs to the executor. The executors ignore the result;
    // an item that must report an outcome keeps it in its own fields. The
    // base does nothing and returns 1.
    virtual int Execute(Os::Event* cancelEvent);
};

}  // namespace Platform
