#pragma once
// KeyValuePair<K,V>: one dictionary entry handed out as a reference-counted
// object (SmartPtr<KeyValuePair<K,V>>). Key and Value are plain public
// fields. Equals and GetHashCode stay Object's, so two pairs are equal only
// when they are the same object.
#include <utility>

#include "Base/Object.h"

namespace Base {

template <class K, class V>
class KeyValuePair : public virtual Object {
public:
    KeyValuePair(K key, V value) : Key(std::move(key)), Value(std::move(value)) {}
    ~KeyValuePair() override = default;

    K Key;
    V Value;
};

}  // namespace Base
