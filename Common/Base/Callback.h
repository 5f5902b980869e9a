#pragma once
// Reference-counted callback bases: a component is handed one of these as a
// SmartPtr and calls Invoke later, on whatever thread it runs. The base
// implementations do nothing; subclasses override Invoke.
#include "Base/Object.h"

namespace Base {

class CCallback : public virtual Object {
public:
    virtual void Invoke() {}
};

template <class A, class B>
class CTypedCallback2 : public virtual Object {
public:
    virtual void Invoke(A a, B b) {
        (void)a;
        (void)b;
    }
};

}  // namespace Base
