#pragma once
// Dictionary<K,V>: the chained hash table of the Base library, its interface
// IDictionary<K,V> and its enumerator.
//
//   SmartPtr<Dictionary<String, int>> counts = new Dictionary<String, int>();
//   counts->set_Item(u"PATH", 1);            // inserts
//   counts->Add(u"PATH", 2);                 // replaces: Add is set_Item
//   int n = 0;
//   if (counts->TryGetValue(u"Path", n)) ... // 0: keys are case-sensitive
//
// Keys are String, plain values or SmartPtr<X>; they are hashed and compared
// by Operations<K> (Operations.h): Strings by their units (the null String and
// the empty string are two keys, both hashed to 0), plain values by ==,
// SmartPtr keys by the stored key object's Equals and GetHashCode (so two
// Box<void*> objects holding one handle address one entry). A lookup hashes
// once and compares the stored 32-bit hash before the key.
//
// Layout: 17 bins to begin with; a key lands in bin (hash mod bin count) and
// a new entry goes to the head of its bin's chain. After an insertion that
// takes the count above bin count x 2.25 (rounded down), and after a removal
// that takes it below bin count x 0.25 (rounded down; no lower limit while
// that is below 17), the table is rebuilt with the smallest prime bin count
// of at least 17 that gives a load of at most 0.75; so with 17 bins the 39th
// entry makes the table grow. Nodes are allocated 10 at a time; removed
// nodes are reused; the last removal frees them all. Clear frees the bins and
// the nodes but keeps the bin count.
//
// Enumeration order (enumerator, get_Keys, get_Values, GetPairs, CopyTo,
// ContainsValue): bins in increasing index, each chain from its head. It
// changes when the table is rebuilt.
//
// Version: raised by set_Item and Add (both forms), by Remove (key) whether
// or not the key was there, by Remove (pair) when the pair was contained and
// by Clear. An enumerator made at another version throws
// InvalidOperationException from MoveNext and Reset. The enumerator refills
// one pair object for every entry until Reset: a caller that keeps a pair
// beyond the next MoveNext copies its Key and Value (or uses GetPairs, whose
// pairs are independent). It holds no reference on the dictionary, which
// must outlive it.
//
// Errors: get_Item of a missing key throws KeyNotFoundException (empty
// message); a NULL pair for Add, Contains and Remove throws
// ArgumentNullException "pair is NULL"; a NULL target for CopyTo throws
// ArgumentNullException "Collection is NULL". Running out of memory throws
// std::bad_alloc; the entries already present survive (the version may
// already have been raised). A table that cannot shrink stays as it is.
//
// Not thread-safe: the owner serialises every use.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "Base/Collections.h"
#include "Base/Exception.h"
#include "Base/KeyValuePair.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/Operations.h"
#include "Base/SmartPtr.h"

namespace Base {

namespace Detail {

// The number of bins for `entries` entries: the smallest prime of at least 17
// and at least entries / 0.75 (2147483647 at most).
int DictionaryBinCount(int64_t entries) noexcept;

}  // namespace Detail

template <class K, class V>
class IDictionary : public virtual ICollection<SmartPtr<KeyValuePair<K, V>>> {
public:
    using ICollection<SmartPtr<KeyValuePair<K, V>>>::Add;
    using ICollection<SmartPtr<KeyValuePair<K, V>>>::Remove;

    virtual V get_Item(K key) const = 0;
    virtual void set_Item(K key, V value) = 0;
    virtual SmartPtr<ICollection<K>> get_Keys() const = 0;
    virtual SmartPtr<ICollection<V>> get_Values() const = 0;
    virtual void Add(K key, V value) = 0;
    virtual int ContainsKey(K key) const = 0;
    virtual int Remove(K key) = 0;
    virtual int TryGetValue(K key, V& value) const = 0;
};

template <class K, class V>
class Dictionary;

template <class K, class V>
class DictionaryEnumerator : public virtual IEnumerator<SmartPtr<KeyValuePair<K, V>>>, public virtual Object {
public:
    using Pair = SmartPtr<KeyValuePair<K, V>>;

    // NULL dictionary: ArgumentNullException "dict is NULL".
    explicit DictionaryEnumerator(const Dictionary<K, V>* dictionary);
    ~DictionaryEnumerator() override = default;

    // Version changed: InvalidOperationException "enumerator is invalidated,
    // MoveNext() failed". Otherwise moves to the next entry and copies its key
    // and value into the held pair (made on the first entry): 1; past the
    // last entry: 0, and 0 again until Reset.
    int MoveNext() override;
    // Version changed: InvalidOperationException "enumerator is invalidated,
    // Reset() failed". Otherwise releases the held pair and starts over.
    void Reset() override;
    // The held pair: null before the first entry, the last entry's after the end.
    Pair get_Current() const override { return m_Current; }

private:
    using Node = typename Dictionary<K, V>::Node;

    const Dictionary<K, V>* m_Dictionary;
    int32_t m_AtStart;
    const Node* m_Position;
    Pair m_Current;
    int32_t m_Version;
};

template <class K, class V>
class Dictionary : public virtual Object, public virtual IDictionary<K, V> {
public:
    using Pair = SmartPtr<KeyValuePair<K, V>>;

    // An empty dictionary with 17 bins allocated, version 0.
    Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    // Destroys every key and value and frees the bins and nodes.
    ~Dictionary() override;

    // ---- The dictionary's own operations ---------------------------------------
    // 1 at the first entry (enumeration order) whose value satisfies
    // Operations<V>::Equals (searched value first).
    virtual int ContainsValue(V value) const;
    // A new list with one new pair (copies of key and value) per entry.
    virtual SmartPtr<List<Pair>> GetPairs() const;

    // ---- IEnumerable / ICollection of pairs ---------------------------------------
    SmartPtr<IEnumerator<Pair>> GetEnumerator() const override;
    int get_IsReadOnly() const override { return 0; }
    int get_IsSynchronized() const override { return 0; }
    int get_Count() const override { return m_Count; }
    // set_Item (pair's Key, pair's Value).
    void Add(Pair pair) override;
    void Clear() override;
    // 0 when the key is absent, else Operations<V>::Equals (pair's Value, stored value).
    int Contains(Pair pair) const override;
    // A new pair per entry passed to target->Add, in enumeration order.
    void CopyTo(ICollection<Pair>* target) const override;
    // Remove (pair's Key) when Contains (pair); else nothing.
    void Remove(Pair pair) override;

    // ---- IDictionary --------------------------------------------------------------
    V get_Item(K key) const override;
    void set_Item(K key, V value) override;
    // Snapshots: new lists of copies in enumeration order.
    SmartPtr<ICollection<K>> get_Keys() const override;
    SmartPtr<ICollection<V>> get_Values() const override;
    void Add(K key, V value) override { set_Item(std::move(key), std::move(value)); }
    int ContainsKey(K key) const override { return Find(key, Operations<K>::GetHashCode(key)) ? 1 : 0; }
    int Remove(K key) override;
    // 1 and a copy in `value` when present; else 0 and `value` untouched.
    int TryGetValue(K key, V& value) const override;

    // ---- Inspection ----------------------------------------------------------
    int32_t get_Version() const noexcept { return m_Version; }
    int get_BinCount() const noexcept { return m_BinCount; }

private:
    friend class DictionaryEnumerator<K, V>;

    struct Entry {
        Entry(K k, V v) : key(std::move(k)), value(std::move(v)) {}
        K key;
        V value;
    };
    struct Node {
        Node() {}
        ~Node() {}
        Node* next;
        uint32_t hash;
        union {
            Entry entry;  // alive only while the node is in a chain
        };
    };
    static constexpr int kBlockSize = 10;
    struct Block {
        Block* next = nullptr;
        Node nodes[kBlockSize];
    };

    void Bump() noexcept { m_Version = static_cast<int32_t>(static_cast<uint32_t>(m_Version) + 1u); }
    void SetLimits() noexcept;
    uint32_t BinOf(uint32_t hash) const noexcept { return hash % static_cast<uint32_t>(m_BinCount); }
    const Node* Find(const K& key, uint32_t hash) const;
    Node* Find(const K& key, uint32_t hash) {
        return const_cast<Node*>(static_cast<const Dictionary*>(this)->Find(key, hash));
    }
    const Node* FirstFrom(int bin) const noexcept;
    const Node* After(const Node* node) const noexcept;
    Node* AllocateNode();
    void Rebuild(int binCount);
    static void DestroyAll(Node** bins, int binCount, Block* blocks) noexcept;

    Node** m_Bins = nullptr;
    int m_Count = 0;
    int m_BinCount = 17;
    int64_t m_HighLimit = 0;
    int64_t m_LowLimit = 0;
    Block* m_Blocks = nullptr;
    Node* m_Free = nullptr;
    int32_t m_Version = 0;
};

// ---- DictionaryEnumerator --------------------------------------------------------

template <class K, class V>
DictionaryEnumerator<K, V>::DictionaryEnumerator(const Dictionary<K, V>* dictionary)
    : m_Dictionary(dictionary), m_AtStart(1), m_Position(nullptr), m_Current(), m_Version(0) {
    if (!dictionary) HV_THROW(new ArgumentNullException(u"dict is NULL"));
    m_Version = dictionary->m_Version;
}

template <class K, class V>
int DictionaryEnumerator<K, V>::MoveNext() {
    if (m_Dictionary->m_Version != m_Version)
        HV_THROW(new InvalidOperationException(u"enumerator is invalidated, MoveNext() failed"));
    const Node* next;
    if (m_AtStart) {
        m_AtStart = 0;
        next = m_Dictionary->FirstFrom(0);
    } else if (!m_Position) {
        return 0;
    } else {
        next = m_Dictionary->After(m_Position);
    }
    m_Position = next;
    if (!next) return 0;
    if (m_Current) {
        m_Current->Key = next->entry.key;
        m_Current->Value = next->entry.value;
    } else {
        m_Current = new KeyValuePair<K, V>(next->entry.key, next->entry.value);
    }
    return 1;
}

template <class K, class V>
void DictionaryEnumerator<K, V>::Reset() {
    if (m_Dictionary->m_Version != m_Version)
        HV_THROW(new InvalidOperationException(u"enumerator is invalidated, Reset() failed"));
    m_Current = nullptr;
    m_AtStart = 1;
    m_Position = nullptr;
}

// ---- Dictionary: table -------------------------------------------------------------

template <class K, class V>
Dictionary<K, V>::Dictionary() {
    m_Bins = new Node*[static_cast<size_t>(m_BinCount)]();
    SetLimits();
}

template <class K, class V>
Dictionary<K, V>::~Dictionary() {
    DestroyAll(m_Bins, m_BinCount, m_Blocks);
}

template <class K, class V>
void Dictionary<K, V>::SetLimits() noexcept {
    m_HighLimit = static_cast<int64_t>(m_BinCount) * 9 / 4;
    int64_t low = static_cast<int64_t>(m_BinCount) / 4;
    m_LowLimit = low < 17 ? 0 : low;
}

template <class K, class V>
void Dictionary<K, V>::DestroyAll(Node** bins, int binCount, Block* blocks) noexcept {
    if (bins) {
        for (int b = 0; b < binCount; ++b)
            for (Node* n = bins[b]; n; n = n->next) std::destroy_at(&n->entry);
        delete[] bins;
    }
    while (blocks) {
        Block* next = blocks->next;
        delete blocks;
        blocks = next;
    }
}

template <class K, class V>
auto Dictionary<K, V>::Find(const K& key, uint32_t hash) const -> const Node* {
    if (!m_Bins) return nullptr;
    for (const Node* n = m_Bins[BinOf(hash)]; n; n = n->next)
        if (n->hash == hash && Operations<K>::Equals(n->entry.key, key)) return n;
    return nullptr;
}

template <class K, class V>
auto Dictionary<K, V>::FirstFrom(int bin) const noexcept -> const Node* {
    if (!m_Bins) return nullptr;
    for (; bin < m_BinCount; ++bin)
        if (m_Bins[bin]) return m_Bins[bin];
    return nullptr;
}

template <class K, class V>
auto Dictionary<K, V>::After(const Node* node) const noexcept -> const Node* {
    if (node->next) return node->next;
    return FirstFrom(static_cast<int>(BinOf(node->hash)) + 1);
}

template <class K, class V>
auto Dictionary<K, V>::AllocateNode() -> Node* {
    if (!m_Free) {
        Block* block = new Block();  // may throw
        block->next = m_Blocks;
        m_Blocks = block;
        for (int i = kBlockSize - 1; i >= 0; --i) {
            block->nodes[i].next = m_Free;
            m_Free = &block->nodes[i];
        }
    }
    Node* n = m_Free;
    m_Free = n->next;
    return n;
}

template <class K, class V>
void Dictionary<K, V>::Rebuild(int binCount) {
    Node** bins = new Node*[static_cast<size_t>(binCount)]();  // may throw; the table stays
    if (m_Bins) {
        for (int b = 0; b < m_BinCount; ++b) {
            Node* n = m_Bins[b];
            while (n) {
                Node* next = n->next;
                uint32_t target = n->hash % static_cast<uint32_t>(binCount);
                n->next = bins[target];
                bins[target] = n;
                n = next;
            }
        }
        delete[] m_Bins;
    }
    m_Bins = bins;
    m_BinCount = binCount;
    SetLimits();
}

// ---- Dictionary: changes ------------------------------------------------------------

template <class K, class V>
void Dictionary<K, V>::set_Item(K key, V value) {
    Bump();
    uint32_t hash = Operations<K>::GetHashCode(key);
    if (!m_Bins) m_Bins = new Node*[static_cast<size_t>(m_BinCount)]();
    if (Node* n = Find(key, hash)) {
        // The stored key stays; the old value is released after the new one is in.
        [[maybe_unused]] V old = std::move(n->entry.value);
        n->entry.value = std::move(value);
        return;
    }
    Node* n = AllocateNode();
    std::construct_at(&n->entry, std::move(key), std::move(value));
    n->hash = hash;
    uint32_t bin = BinOf(hash);
    n->next = m_Bins[bin];
    m_Bins[bin] = n;
    ++m_Count;
    if (m_Count > m_HighLimit) Rebuild(Detail::DictionaryBinCount(m_Count));
}

template <class K, class V>
int Dictionary<K, V>::Remove(K key) {
    Bump();
    if (!m_Bins) return 0;
    uint32_t hash = Operations<K>::GetHashCode(key);
    Node** link = &m_Bins[BinOf(hash)];
    while (*link && !((*link)->hash == hash && Operations<K>::Equals((*link)->entry.key, key)))
        link = &(*link)->next;
    Node* n = *link;
    if (!n) return 0;
    *link = n->next;
    --m_Count;
    // The key and value are released after the table is consistent again.
    [[maybe_unused]] Entry removed(std::move(n->entry));
    std::destroy_at(&n->entry);
    n->next = m_Free;
    m_Free = n;
    if (m_Count == 0) {
        while (m_Blocks) {
            Block* next = m_Blocks->next;
            delete m_Blocks;
            m_Blocks = next;
        }
        m_Free = nullptr;
    }
    if (m_Count < m_LowLimit) {
        try {
            Rebuild(Detail::DictionaryBinCount(m_Count));
        } catch (const std::bad_alloc&) {
            // A table that cannot shrink keeps working at its present size.
        }
    }
    return 1;
}

template <class K, class V>
void Dictionary<K, V>::Clear() {
    Bump();
    Node** bins = m_Bins;
    Block* blocks = m_Blocks;
    m_Bins = nullptr;
    m_Blocks = nullptr;
    m_Free = nullptr;
    m_Count = 0;
    DestroyAll(bins, m_BinCount, blocks);
}

template <class K, class V>
void Dictionary<K, V>::Add(Pair pair) {
    if (!pair) HV_THROW(new ArgumentNullException(u"pair is NULL"));
    set_Item(pair->Key, pair->Value);
}

template <class K, class V>
void Dictionary<K, V>::Remove(Pair pair) {
    if (!pair) HV_THROW(new ArgumentNullException(u"pair is NULL"));
    if (Contains(pair)) Remove(K(pair->Key));
}

// ---- Dictionary: lookups -----------------------------------------------------------

template <class K, class V>
V Dictionary<K, V>::get_Item(K key) const {
    const Node* n = Find(key, Operations<K>::GetHashCode(key));
    if (!n) HV_THROW(new KeyNotFoundException());
    return n->entry.value;
}

template <class K, class V>
int Dictionary<K, V>::TryGetValue(K key, V& value) const {
    const Node* n = Find(key, Operations<K>::GetHashCode(key));
    if (!n) return 0;
    value = n->entry.value;
    return 1;
}

template <class K, class V>
int Dictionary<K, V>::Contains(Pair pair) const {
    if (!pair) HV_THROW(new ArgumentNullException(u"pair is NULL"));
    const Node* n = Find(pair->Key, Operations<K>::GetHashCode(pair->Key));
    if (!n) return 0;
    return Operations<V>::Equals(pair->Value, n->entry.value) ? 1 : 0;
}

template <class K, class V>
int Dictionary<K, V>::ContainsValue(V value) const {
    for (const Node* n = FirstFrom(0); n; n = After(n))
        if (Operations<V>::Equals(value, n->entry.value)) return 1;
    return 0;
}

template <class K, class V>
SmartPtr<ICollection<K>> Dictionary<K, V>::get_Keys() const {
    std::unique_ptr<List<K>> keys(new List<K>());
    for (const Node* n = FirstFrom(0); n; n = After(n)) keys->Add(n->entry.key);
    return SmartPtr<ICollection<K>>(keys.release());
}

template <class K, class V>
SmartPtr<ICollection<V>> Dictionary<K, V>::get_Values() const {
    std::unique_ptr<List<V>> values(new List<V>());
    for (const Node* n = FirstFrom(0); n; n = After(n)) values->Add(n->entry.value);
    return SmartPtr<ICollection<V>>(values.release());
}

template <class K, class V>
auto Dictionary<K, V>::GetPairs() const -> SmartPtr<List<Pair>> {
    std::unique_ptr<List<Pair>> pairs(new List<Pair>());
    for (const Node* n = FirstFrom(0); n; n = After(n))
        pairs->Add(Pair(new KeyValuePair<K, V>(n->entry.key, n->entry.value)));
    return SmartPtr<List<Pair>>(pairs.release());
}

template <class K, class V>
void Dictionary<K, V>::CopyTo(ICollection<Pair>* target) const {
    if (!target) HV_THROW(new ArgumentNullException(u"Collection is NULL"));
    // The pairs are made first, so a target that changes this dictionary
    // (this dictionary itself, for one) cannot upset the walk.
    SmartPtr<List<Pair>> pairs = GetPairs();
    int count = pairs->get_Count();
    for (int i = 0; i < count; ++i) target->Add(pairs->get_Item(i));
}

template <class K, class V>
auto Dictionary<K, V>::GetEnumerator() const -> SmartPtr<IEnumerator<Pair>> {
    return SmartPtr<IEnumerator<Pair>>(new DictionaryEnumerator<K, V>(this));
}

}  // namespace Base
