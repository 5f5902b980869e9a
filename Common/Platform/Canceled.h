#pragma once
// Cooperative cancellation.
//
// ICanceled is what long operations poll ("may I go on?"); ICanceledEvent
// adds a manual-reset event for code that waits on several objects at once
// (a socket operation together with the cancel request). A CAsyncTask
// (AsyncTask.h) is both. CCanceledEventClient turns a bare event, such as the
// cancel event a work item receives, into an ICanceled.
#include "Base/Object.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"

namespace Platform {

class ICanceled : public virtual Base::Object {
public:
    // Nonzero once cancellation was requested.
    virtual int IsCanceled() = 0;
};

class ICanceledEvent : public virtual ICanceled, public virtual Base::Object {
public:
    // A manual-reset event, signalled when cancellation is requested. It
    // belongs to the object: the caller waits on it and never destroys it.
    virtual Os::Event* GetCancelEvent() = 0;
};

// An ICanceled over an event (or any waitable object) it does not own: the
// object must outlive the client.
class CCanceledEventClient : public virtual ICanceled, public virtual Base::Object {
public:
    explicit CCanceledEventClient(Os::Waitable* event) : m_Event(event) {}

    // 1 when the event is non-null and signalled right now, else 0. Testing
    // never consumes an auto-reset event's signal.
    int IsCanceled() override;

private:
    Os::Waitable* m_Event;
};

}  // namespace Platform
