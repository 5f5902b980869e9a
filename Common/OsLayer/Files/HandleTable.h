#pragma once
// Opaque 64-bit handle ids for objects handed out (file descriptors, folder
// searches). Ids come from one process-wide counter, so an id is never
// handed out twice (not even by two tables), is never 0 and never all ones
// (INVALID_HANDLE_VALUE). A closed or made-up id finds nothing, so it cannot
// reach another file the way a reused descriptor number could.
//
// Objects are shared: Take removes the entry at once, while a call that is
// still using the object on another thread keeps it alive until it returns.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Os::Fs {

// The next id of the process-wide sequence (0 only when it is exhausted).
uint64_t NextHandleId();

template <class T>
class HandleTable {
public:
    // Stores the object under a new id; 0 when no id is left.
    uint64_t Insert(std::shared_ptr<T> object) {
        uint64_t id = NextHandleId();
        if (id == 0) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.emplace(id, std::move(object));
        return id;
    }
    // The object of an id, or null.
    std::shared_ptr<T> Find(uint64_t id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }
    // Removes the id and returns its object, or null when it was not there.
    std::shared_ptr<T> Take(uint64_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(id);
        if (it == m_items.end()) return nullptr;
        auto object = std::move(it->second);
        m_items.erase(it);
        return object;
    }
    // True when some object satisfies `pred` (called under the table's lock).
    template <class Pred>
    bool Any(Pred pred) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& item : m_items)
            if (pred(*item.second)) return true;
        return false;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, std::shared_ptr<T>> m_items;
};

}  // namespace Os::Fs
