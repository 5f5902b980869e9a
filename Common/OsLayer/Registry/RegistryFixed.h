#pragma once
// Internal to the registry store: the keys and values a hive supplies without
// storing them (see "Fixed values" in RegistryStore.h).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OsLayer/Registry/RegistryData.h"
#include "OsLayer/Win32Values.h"

namespace Os::RegistryInternal {

struct ValueRecord {
    std::u16string name;
    Win32::DWORD type = Win32::REG_NONE;
    RegistryBytes data;
};

class FixedValues {
public:
    // Null from a provider: the value is absent at the moment.
    using Provider = std::function<std::optional<RegistryBytes>()>;

    // `path` holds the key names from the hive root.
    void AddKey(const std::vector<std::u16string>& path, bool builtIn);
    void AddValue(const std::vector<std::u16string>& path, std::u16string name, Win32::DWORD type,
                  Provider provider, bool builtIn);
    void ClearAdded();

    // Queries take folded paths (FoldRegistryName of each name).
    bool HasKey(const std::vector<std::u16string>& foldPath) const;
    // Whether the key has fixed values or fixed sub-keys.
    bool HasFixedContents(const std::vector<std::u16string>& foldPath) const;
    std::optional<std::u16string> ChildName(const std::vector<std::u16string>& foldPath,
                                            const std::u16string& foldChild) const;
    std::vector<std::u16string> ChildNames(const std::vector<std::u16string>& foldPath) const;
    bool HasValueSlots(const std::vector<std::u16string>& foldPath) const;
    // Whether a value of that (folded) name is fixed here, present or not.
    bool IsFixedValue(const std::vector<std::u16string>& foldPath,
                      const std::u16string& foldName) const;
    // The values present now, in the order they were added.
    std::vector<ValueRecord> Values(const std::vector<std::u16string>& foldPath) const;
    std::optional<ValueRecord> Value(const std::vector<std::u16string>& foldPath,
                                     const std::u16string& foldName) const;

private:
    struct Slot {
        std::u16string name;
        std::u16string fold;
        Win32::DWORD type;
        Provider provider;
        bool builtIn;
    };
    struct Node {
        std::u16string name;
        bool builtIn = false;
        std::map<std::u16string, std::unique_ptr<Node>> children;  // by folded name
        std::vector<Slot> values;
    };
    Node* Walk(const std::vector<std::u16string>& foldPath) const;
    Node* Make(const std::vector<std::u16string>& path, bool builtIn);
    static bool Prune(Node& node);  // drops what callers added; true when empty

    mutable std::mutex m_mutex;
    std::unique_ptr<Node> m_root = std::make_unique<Node>();
};

}  // namespace Os::RegistryInternal
