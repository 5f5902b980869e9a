/*
 * Holds a tree of keys and values whose data is produced by a callback at the moment of reading.
 * Adding folds the names it is given, while queries expect names that are folded already. One
 * mutex guards the tree; reading a value copies its slot under the lock and calls the provider
 * afterwards. Entries are marked as built in or added, and ClearAdded removes only the added ones.
 */
#include "OsLayer/Registry/RegistryFixed.h"

namespace Os::RegistryInternal {

// The caller must hold m_mutex, and the returned node may be used only while it is held, because
// ClearAdded can free nodes. An empty path gives the root.
FixedValues::Node* FixedValues::Walk(const std::vector<std::u16string>& foldPath) const {
    Node* node = m_root.get();
    for (const auto& part : foldPath) {
        auto it = node->children.find(part);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

// Creates the missing nodes along the path; the caller holds m_mutex. A node that exists keeps the
// spelling it was first given.
FixedValues::Node* FixedValues::Make(const std::vector<std::u16string>& path, bool builtIn) {
    Node* node = m_root.get();
    for (const auto& part : path) {
        auto& child = node->children[FoldRegistryName(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
        }
        // The mark goes on each node of the path, so the parents of a built-in key survive Prune
        // too. A later call with builtIn false does not take it away.
        if (builtIn) child->builtIn = true;
        node = child.get();
    }
    return node;
}

void FixedValues::AddKey(const std::vector<std::u16string>& path, bool builtIn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Make(path, builtIn);
}

void FixedValues::AddValue(const std::vector<std::u16string>& path, std::u16string name,
                           Win32::DWORD type, Provider provider, bool builtIn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* node = Make(path, builtIn);
    std::u16string fold = FoldRegistryName(name);
    for (auto& slot : node->values) {
        if (slot.fold == fold) {
            if (slot.builtIn && !builtIn) return;  // the store's own values stay
            slot.type = type;
            slot.provider = std::move(provider);
            return;
        }
    }
    node->values.push_back(Slot{std::move(name), std::move(fold), type, std::move(provider), builtIn});
}

// Works from the leaves up, so an added key goes once nothing is left in it. The node passed in is
// not removed here, which is why the root stays.
bool FixedValues::Prune(Node& node) {
    std::erase_if(node.values, [](const Slot& s) { return !s.builtIn; });
    for (auto it = node.children.begin(); it != node.children.end();) {
        // Prune must stand first in this condition: a built-in child is kept, but its added
        // contents still have to be cleared.
        if (Prune(*it->second) && !it->second->builtIn)
            it = node.children.erase(it);
        else
            ++it;
    }
    return node.values.empty() && node.children.empty();
}

void FixedValues::ClearAdded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Prune(*m_root);
}

bool FixedValues::HasKey(const std::vector<std::u16string>& foldPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Walk(foldPath) != nullptr;
}

bool FixedValues::HasFixedContents(const std::vector<std::u16string>& foldPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* node = Walk(foldPath);
    return node && (!node->values.empty() || !node->children.empty());
}

std::optional<std::u16string> FixedValues::ChildName(const std::vector<std::u16string>& foldPath,
                                                     const std::u16string& foldChild) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* node = Walk(foldPath);
    if (!node) return std::nullopt;
    auto it = node->children.find(foldChild);
    if (it == node->children.end()) return std::nullopt;
    return it->second->name;
}

// The map is sorted by folded name, so the names come in the order CompareRegistryNames defines.
std::vector<std::u16string> FixedValues::ChildNames(const std::vector<std::u16string>& foldPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::u16string> names;
    if (Node* node = Walk(foldPath))
        for (const auto& [fold, child] : node->children) names.push_back(child->name);
    return names;
}

bool FixedValues::HasValueSlots(const std::vector<std::u16string>& foldPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* node = Walk(foldPath);
    return node && !node->values.empty();
}

bool FixedValues::IsFixedValue(const std::vector<std::u16string>& foldPath,
                               const std::u16string& foldName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* node = Walk(foldPath);
    if (!node) return false;
    for (const auto& slot : node->values)
        if (slot.fold == foldName) return true;
    return false;
}

// A provider may call back into this object, which would deadlock on the non-recursive mutex if
// the lock were still held. Values whose provider gives null are left out.
std::vector<ValueRecord> FixedValues::Values(const std::vector<std::u16string>& foldPath) const {
    std::vector<Slot> slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Node* node = Walk(foldPath)) slots = node->values;
    }
    // Providers run outside the lock: they may be the caller's code.
    std::vector<ValueRecord> out;
    for (auto& slot : slots) {
        std::optional<RegistryBytes> data = slot.provider ? slot.provider() : std::nullopt;
        if (data) out.push_back(ValueRecord{slot.name, slot.type, std::move(*data)});
    }
    return out;
}

std::optional<ValueRecord> FixedValues::Value(const std::vector<std::u16string>& foldPath,
                                              const std::u16string& foldName) const {
    std::optional<Slot> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Node* node = Walk(foldPath))
            for (const auto& slot : node->values)
                if (slot.fold == foldName) found = slot;
    }
    // Calling an empty std::function would throw, so a slot without a provider counts as absent.
    if (!found || !found->provider) return std::nullopt;
    std::optional<RegistryBytes> data = found->provider();
    if (!data) return std::nullopt;
    return ValueRecord{found->name, found->type, std::move(*data)};
}

}  // namespace Os::RegistryInternal
