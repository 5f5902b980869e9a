#pragma once
// The byte forms of the application's remote calls, shared by the
// procedures the core serves, its client calls and the fuzz target: values
// are Base stream primitives (little-endian), one after the other, with
// nothing around them (the layouts are listed in CoreUiStateRemoteCalls.cpp).
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/SmartPtr.h"
#include "Base/StreamUtil.h"

namespace HVSyncLib::RemoteCallWire {

inline Base::SmartPtr<Base::ByteArray> EmptyArray() { return new Base::ByteArray(static_cast<uint64_t>(0)); }

// The values one after the other.
template <class... T>
Base::SmartPtr<Base::ByteArray> Encode(const T&... values) {
    Base::SmartPtr<Base::MemoryStream> out = new Base::MemoryStream(static_cast<uint64_t>((sizeof(T) + ... + 0)));
    (Base::WritePrimitive(out.Get(), values), ...);
    return out->ToArray();
}

// The value at the front of a reply; false when it is missing or too short
// (what follows it is ignored).
template <class T>
bool Decode(const Base::SmartPtr<Base::ByteArray>& bytes, T& value) {
    if (!bytes) return false;
    try {
        Base::SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(bytes);
        Base::ReadPrimitive(in.Get(), value);
        return true;
    } catch (Base::Exception* e) {
        delete e;
        return false;
    }
}

}  // namespace HVSyncLib::RemoteCallWire
