/*
 * Implements the Win32-style Reg* calls on top of Hive stores. A call resolves its HKEY through
 * GetKey to a KeyObject, checks the rights saved there, opens a HiveTransaction on that object's
 * hive, runs Validate and only then touches the store; changes count once Commit succeeds. Three
 * sources are merged into one tree: stored keys, fixed keys and values that the hive supplies
 * without storing them, and hives mounted under HKEY_USERS or HKEY_LOCAL_MACHINE. The handle table
 * and the mount table are process-wide, each behind its own mutex. A fixed key has id 0 until
 * something is written below it, when Materialize gives it a stored row.
 */
#include "OsLayer/Registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "OsLayer/Registry/RegistryState.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "OsLayer/Text/Utf.h"

namespace Os {

using namespace RegistryInternal;
using Win32::DWORD;
using Win32::LONG;

namespace {

// Rights that make sense only in a writable hive. They are tested after NormalizeAccess, so a
// generic write request has already become KEY_WRITE and is caught here too.
constexpr REGSAM kWriteRights = Win32::KEY_SET_VALUE | Win32::KEY_CREATE_SUB_KEY |
                                Win32::KEY_CREATE_LINK | Win32::DELETE | Win32::WRITE_DAC |
                                Win32::WRITE_OWNER;

// The store reports errors as DWORD while the public calls return LONG; the numeric code is
// unchanged.
LONG Result(DWORD code) { return static_cast<LONG>(code); }

// What a handle stands for. The fields other than `access` and `usersRoot`
// change only under the hive's lock.
struct KeyObject {
    bool usersRoot = false;  // HKEY_USERS itself
    // Null for HKEY_USERS, which belongs to no single hive, so usersRoot has to be tested before
    // this is dereferenced.
    std::shared_ptr<Hive> hive;
    // A cached id: another handle may have deleted the row meanwhile, so Validate rechecks it in
    // each transaction before it is used.
    int64_t id = 0;  // the stored key; 0 for a fixed key that is not stored
    std::vector<std::u16string> path;  // names from the hive root
    // Stays the same length as `path`: StepChild and RegCreateKeyExW push to both. Lookups among
    // the fixed keys go by this form, while the store is searched with the plain names.
    std::vector<std::u16string> fold;  // the same, folded
    // The rights granted at open time, with the generic bits already expanded. Later calls test
    // this field and do not look at the requested rights again.
    REGSAM access = 0;
};
using KeyPtr = std::shared_ptr<KeyObject>;

// ---- Handles ------------------------------------------------------------------------

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, KeyPtr> keys;
    // The next handle value to give out, guarded by `mutex`. Values only move forward, so a closed
    // handle's number is not handed out again soon and a stale handle is reported as invalid.
    uintptr_t next = 0x10000;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable();  // used until the process ends
    return *table;
}

// The four root keys occupy 0x80000000 to 0x80000003. They have no entry in the handle table and
// need no closing.
bool IsPredefined(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000003u;
}

// Puts the key in the handle table and returns its number; the table then holds a reference until
// RegCloseKey.
HKEY Register(KeyPtr key) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    uintptr_t value = table.next;
    table.next += 4;
    // Jumps over the predefined range. After 0x7FFFFFFC is handed out, next would be 0x80000000,
    // which GetKey would take for a root key, so it becomes 0x80000004.
    if (table.next >= 0x80000000u && table.next <= 0x80000003u) table.next = 0x80000004u;
    table.keys.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// ---- Mounted hives --------------------------------------------------------------------

enum class MountRoot { Machine, Users };

// One loaded hive, seen as a direct child of HKEY_USERS or HKEY_LOCAL_MACHINE. Lookups compare
// `fold`; `name` keeps the caller's spelling for enumeration.
struct Mount {
    MountRoot root;
    std::u16string name;
    std::u16string fold;
    std::shared_ptr<Hive> hive;
};

// MountNames is called while a hive lock is held, so the lock order is hive first, then this
// mutex. Taking a hive lock while holding this mutex could deadlock.
struct MountTable {
    std::mutex mutex;
    std::vector<Mount> mounts;
};

// Allocated once and not freed, like the handle table, so it stays usable while other static
// objects are being destroyed.
MountTable& Mounts() {
    static MountTable* table = new MountTable();
    return *table;
}

// Finds a mounted hive by its folded name, or returns null. The returned reference keeps the hive
// object alive even if RegUnLoadKeyW removes the mount right afterwards; Validate then notices the
// unloading.
std::shared_ptr<Hive> FindMount(MountRoot root, const std::u16string& fold) {
    MountTable& table = Mounts();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& m : table.mounts)
        if (m.root == root && m.fold == fold) return m.hive;
    return nullptr;
}

// Returns a copy of the names, so the caller can work through them without holding the table lock.
std::vector<std::u16string> MountNames(MountRoot root) {
    MountTable& table = Mounts();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::vector<std::u16string> names;
    for (const auto& m : table.mounts)
        if (m.root == root) names.push_back(m.name);
    return names;
}

// ---- Keys -----------------------------------------------------------------------------

std::vector<std::u16string> FoldAll(const std::vector<std::u16string>& names) {
    std::vector<std::u16string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(FoldRegistryName(n));
    return out;
}

// True only for the top of the default machine hive, the one place besides HKEY_USERS where mounts
// appear. A mounted hive is opened with kind Loaded, so its own root does not match and mounts do
// not nest.
bool IsMachineRoot(const KeyObject& k) {
    return k.hive && k.hive->kind() == HiveKind::Machine && k.path.empty();
}

// A hive root is not counted here, since Validate handles an empty path on its own.
bool IsFixedKey(const KeyObject& k) {
    return k.hive && k.hive->fixed() && !k.path.empty() && k.hive->fixed()->HasKey(k.fold);
}

// The hive decides this, not the handle. Predefined handles carry full access even to a read-only
// hive, so writing calls have to ask this besides checking `access`.
bool Writable(const KeyObject& k) { return !k.usersRoot && k.hive && k.hive->writable(); }

// The lock is held only to read the root id and is released on return. Full access is the starting
// value; the open and create calls replace it with what was requested.
KeyObject HiveRoot(const std::shared_ptr<Hive>& hive) {
    KeyObject k;
    k.hive = hive;
    std::lock_guard<std::recursive_mutex> lock(hive->mutex());
    k.id = hive->rootId();
    k.access = Win32::KEY_ALL_ACCESS;
    return k;
}

// Copies under the hive lock because Validate and Materialize update the id of a KeyObject that
// several threads may share through one handle. HKEY_USERS has no hive and nothing that changes,
// so it is copied without a lock.
KeyObject CopyOf(const KeyObject& k) {
    if (!k.hive) return k;
    std::lock_guard<std::recursive_mutex> lock(k.hive->mutex());
    return k;
}

// The stored key at `k.path`, or 0 (caller holds the hive lock in a transaction).
DWORD FindStored(KeyObject& k) {
    Hive& hive = *k.hive;
    int64_t id = hive.rootId();
    for (const auto& name : k.path) {
        // A missing parent means that nothing below it can be stored. The result is then id 0 with
        // success, which leaves the caller to decide whether that is an error.
        if (id == 0) break;
        std::optional<KeyRecord> rec;
        DWORD error = hive.FindChild(id, name, rec);
        if (error != Win32::ERROR_SUCCESS) return error;
        id = rec ? rec->id : 0;
    }
    k.id = id;
    return Win32::ERROR_SUCCESS;
}

// Checks that the key still exists (caller holds the hive lock in a
// transaction). A fixed key always exists; whether it is stored may change.
DWORD Validate(KeyObject& k) {
    Hive& hive = *k.hive;
    // RegUnLoadKeyW marks the hive while handles into it may still be open. From then on those
    // handles fail here as if their keys had been deleted.
    if (hive.unloaded()) return Win32::ERROR_KEY_DELETED;
    if (k.path.empty()) {
        k.id = hive.rootId();
        return Win32::ERROR_SUCCESS;
    }
    // An id that still exists is enough: the row is found without walking the path again.
    if (k.id != 0) {
        bool exists = false;
        DWORD error = hive.KeyExists(k.id, exists);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (exists) return Win32::ERROR_SUCCESS;
        // The row is gone. An ordinary key is then deleted for good as far as this handle goes,
        // even if a key of the same name was made later.
        k.id = 0;
    }
    if (!IsFixedKey(k)) return Win32::ERROR_KEY_DELETED;
    // A fixed key outlives its row, so it is looked up by path. This also picks up a row that
    // another handle has created since, under a new id.
    return FindStored(k);
}

// Moves `k` to its child `name`; `found` false when there is none.
DWORD StepChild(KeyObject& k, const std::u16string& name, bool& found) {
    found = false;
    std::optional<KeyRecord> rec;
    // A key with id 0 has no row and so no stored children; only fixed ones can be found below it.
    if (k.id != 0) {
        DWORD error = k.hive->FindChild(k.id, name, rec);
        if (error != Win32::ERROR_SUCCESS) return error;
    }
    std::u16string fold = FoldRegistryName(name);
    std::optional<std::u16string> fixedName;
    // The store is asked first, so a key that is both stored and fixed gets its id and its stored
    // spelling. The fixed list matters only when there is no row.
    if (!rec && k.hive->fixed()) fixedName = k.hive->fixed()->ChildName(k.fold, fold);
    // Not finding the child is no error here and leaves `k` unchanged: a reader turns it into
    // file-not-found, while RegCreateKeyExW creates the key.
    if (!rec && !fixedName) return Win32::ERROR_SUCCESS;
    k.path.push_back(rec ? rec->name : *fixedName);
    k.fold.push_back(std::move(fold));
    k.id = rec ? rec->id : 0;
    found = true;
    return Win32::ERROR_SUCCESS;
}

// Stores a fixed key that is not stored yet, with its missing parents.
DWORD Materialize(KeyObject& k) {
    Hive& hive = *k.hive;
    int64_t id = hive.rootId();
    // Walks from the hive root and creates just the missing levels. With path A\B\C where only A
    // is stored, A's id is reused and rows are made for B and C. The caller needs a write
    // transaction.
    for (const auto& name : k.path) {
        std::optional<KeyRecord> rec;
        DWORD error = hive.FindChild(id, name, rec);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (rec) {
            id = rec->id;
            continue;
        }
        // `id` goes in as the parent and comes back as the new key, so the next round creates
        // below it.
        error = hive.CreateChild(id, name, id);
        if (error != Win32::ERROR_SUCCESS) return error;
    }
    k.id = id;
    return Win32::ERROR_SUCCESS;
}

// Builds the object behind a predefined handle. HKEY_CURRENT_USER is the root of the user hive,
// HKEY_LOCAL_MACHINE the root of the machine hive, and HKEY_CLASSES_ROOT a key inside the machine
// hive. HKEY_USERS gets no hive at all.
DWORD RootObject(HKEY key, KeyObject& out) {
    out = KeyObject();
    out.access = Win32::KEY_ALL_ACCESS;
    if (key == HKEY_USERS) {
        out.usersRoot = true;
        return Win32::ERROR_SUCCESS;
    }
    std::shared_ptr<Hive> hive;
    DWORD error = DefaultHive(key == HKEY_CURRENT_USER ? HiveKind::User : HiveKind::Machine, hive);
    if (error != Win32::ERROR_SUCCESS) return error;
    out = HiveRoot(hive);
    // The classes key is not a hive root, so its path is set by hand and its id looked up. It may
    // not be stored, in which case the id stays 0 and Validate decides later whether the key
    // exists.
    if (key == HKEY_CLASSES_ROOT) {
        out.path = ClassesRootPath();
        out.fold = FoldAll(out.path);
        HiveTransaction tx(*hive, false);
        if (tx.error() != Win32::ERROR_SUCCESS) return tx.error();
        error = FindStored(out);
        if (error != Win32::ERROR_SUCCESS) return error;
        return tx.Commit();
    }
    return Win32::ERROR_SUCCESS;
}

// Turns a handle into its KeyObject. A predefined key gets a new object for each call, while an
// opened handle yields the shared one, so an id refreshed by one call is there for the next.
DWORD GetKey(HKEY key, KeyPtr& out) {
    if (!key) return Win32::ERROR_INVALID_HANDLE;
    if (IsPredefined(key)) {
        auto k = std::make_shared<KeyObject>();
        DWORD error = RootObject(key, *k);
        if (error != Win32::ERROR_SUCCESS) return error;
        out = std::move(k);
        return Win32::ERROR_SUCCESS;
    }
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == table.keys.end()) return Win32::ERROR_INVALID_HANDLE;
    // Sharing ownership keeps the object alive for the running call even if another thread closes
    // the handle.
    out = it->second;
    return Win32::ERROR_SUCCESS;
}

// The open key `key` and the parts of `subKey` below it (null: none).
DWORD GetKeyAndPath(HKEY key, const char16_t* subKey, KeyPtr& base, std::vector<std::u16string>& parts) {
    DWORD error = GetKey(key, base);
    if (error != Win32::ERROR_SUCCESS) return error;
    return SplitKeyPath(subKey ? std::u16string_view(subKey) : std::u16string_view(), parts);
}

// When `k` is HKEY_USERS or the machine root, the first name may name a
// hive; `k` then becomes that hive's root. HKEY_USERS has nothing else.
DWORD SwitchHive(KeyObject& k, const std::u16string& first, bool& switched) {
    switched = false;
    std::u16string fold = FoldRegistryName(first);
    if (k.usersRoot) {
        std::shared_ptr<Hive> hive;
        // The current user's hive is not in the mount table, so its SID is matched separately. It
        // leads to the same default hive as HKEY_CURRENT_USER.
        if (fold == FoldRegistryName(RegistryCurrentUserSid())) {
            DWORD error = DefaultHive(HiveKind::User, hive);
            if (error != Win32::ERROR_SUCCESS) return error;
        } else {
            hive = FindMount(MountRoot::Users, fold);
            if (!hive) return Win32::ERROR_FILE_NOT_FOUND;
        }
        k = HiveRoot(hive);
        switched = true;
        return Win32::ERROR_SUCCESS;
    }
    // A mount is looked up before any stored key, so it would hide a key of the same name;
    // RegLoadKeyW therefore refuses names already in use. Without a match `k` is unchanged and the
    // walk goes on in the machine hive.
    if (IsMachineRoot(k)) {
        if (std::shared_ptr<Hive> hive = FindMount(MountRoot::Machine, fold)) {
            k = HiveRoot(hive);
            switched = true;
        }
    }
    return Win32::ERROR_SUCCESS;
}

// Turns requested rights into specific ones. The WOW64 view bits are dropped, so both views reach
// the same keys. The generic bits are expanded first and removed at the end, which leaves only
// rights that later checks can test directly.
REGSAM NormalizeAccess(REGSAM desired, bool writable) {
    REGSAM a = desired & ~(Win32::KEY_WOW64_64KEY | Win32::KEY_WOW64_32KEY);
    if (a & Win32::GENERIC_READ) a |= Win32::KEY_READ;
    if (a & Win32::GENERIC_WRITE) a |= Win32::KEY_WRITE;
    if (a & Win32::GENERIC_EXECUTE) a |= Win32::KEY_EXECUTE;
    if (a & Win32::GENERIC_ALL) a |= Win32::KEY_ALL_ACCESS;
    // Asking for the maximum cannot fail for lack of write access: in a read-only hive it shrinks
    // to KEY_READ, whereas GENERIC_ALL there still carries write rights and is refused by the
    // caller.
    if (a & Win32::MAXIMUM_ALLOWED) a |= writable ? Win32::KEY_ALL_ACCESS : Win32::KEY_READ;
    a &= ~(Win32::GENERIC_READ | Win32::GENERIC_WRITE | Win32::GENERIC_EXECUTE |
           Win32::GENERIC_ALL | Win32::MAXIMUM_ALLOWED);
    return a;
}

struct Child {
    std::u16string name;
    // Stays 0 for a child that has no row to take a time from, such as a fixed key or a mount.
    int64_t written = 0;
};

// The direct sub-keys in enumeration order (caller holds the hive lock in a
// transaction, or `k` is HKEY_USERS).
DWORD ListAllChildren(const KeyObject& k, std::vector<Child>& out) {
    out.clear();
    std::vector<std::u16string> extra;
    if (k.usersRoot) {
        // The mount table and the current user's SID together make up all of HKEY_USERS.
        extra = MountNames(MountRoot::Users);
        extra.push_back(RegistryCurrentUserSid());
    } else {
        std::vector<KeyRecord> stored;
        DWORD error = k.hive->ListChildren(k.id, stored);
        if (error != Win32::ERROR_SUCCESS) return error;
        for (auto& r : stored) out.push_back(Child{std::move(r.name), r.written});
        if (k.hive->fixed()) extra = k.hive->fixed()->ChildNames(k.fold);
        if (IsMachineRoot(k))
            for (auto& n : MountNames(MountRoot::Machine)) extra.push_back(std::move(n));
    }
    // With nothing to merge in, the order of the store is kept and the sort is saved.
    if (extra.empty()) return Win32::ERROR_SUCCESS;
    for (auto& name : extra) {
        // A fixed key may have been stored too. It is then listed once, in its stored form with
        // its write time, because the stored children went in first. The comparison uses registry
        // name rules, not exact spelling.
        bool present = std::any_of(out.begin(), out.end(),
                                   [&](const Child& c) { return RegistryNamesEqual(c.name, name); });
        if (!present) out.push_back(Child{std::move(name), 0});
    }
    // The extra names were appended at the end, so the whole list is sorted again to put them in
    // their places among the stored ones.
    std::stable_sort(out.begin(), out.end(), [](const Child& a, const Child& b) {
        return CompareRegistryNames(a.name, b.name) < 0;
    });
    return Win32::ERROR_SUCCESS;
}

// Tells whether ListAllChildren would add names to the stored ones. It has to cover the same
// sources: one missing here would make RegEnumKeyExW read the store by index and skip those names.
bool HasExtraChildren(const KeyObject& k) {
    if (k.usersRoot) return true;
    if (IsMachineRoot(k) && !MountNames(MountRoot::Machine).empty()) return true;
    return k.hive->fixed() && !k.hive->fixed()->ChildNames(k.fold).empty();
}

// All values in enumeration order: fixed ones first, then the stored ones
// that no fixed value hides.
DWORD ListAllValues(const KeyObject& k, const std::vector<ValueRecord>& fixed,
                    std::vector<ValueRecord>& out) {
    out.clear();
    if (k.usersRoot) return Win32::ERROR_SUCCESS;
    std::vector<ValueRecord> stored;
    DWORD error = k.hive->ListValues(k.id, stored);
    if (error != Win32::ERROR_SUCCESS) return error;
    out = fixed;
    for (auto& v : stored) {
        // A stored value under a fixed name is dropped even if `fixed` holds no value for it,
        // which matches RegQueryValueExW: that name is never read from the store there.
        if (k.hive->fixed() && k.hive->fixed()->IsFixedValue(k.fold, FoldRegistryName(v.name)))
            continue;
        out.push_back(std::move(v));
    }
    return Win32::ERROR_SUCCESS;
}

// Gives an empty list for HKEY_USERS and for hives without fixed contents, so callers need no test
// of their own.
std::vector<ValueRecord> FixedValuesOf(const KeyObject& k) {
    if (k.usersRoot || !k.hive->fixed()) return {};
    return k.hive->fixed()->Values(k.fold);
}

// Asks about fixed names, not about values present. A fixed name can hide a stored value, so the
// lists need merging as soon as such names exist.
bool HasFixedValueSlots(const KeyObject& k) {
    return !k.usersRoot && k.hive->fixed() && k.hive->fixed()->HasValueSlots(k.fold);
}

// On entry `chars` is the buffer size including the terminator, on success the length without it.
// The name Run needs at least 4 and leaves 3. When the buffer is too small, neither it nor `chars`
// is changed.
DWORD CopyName(const std::u16string& name, char16_t* buffer, DWORD* chars) {
    if (name.size() + 1 > *chars) return Win32::ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return Win32::ERROR_SUCCESS;
}

// Returns a value the Win32 way. Without a buffer it only reports type and size and succeeds. If
// the buffer is too small, as with 4 bytes for a 10-byte value, it stores 10 in `dataSize`, copies
// nothing and returns ERROR_MORE_DATA. Callers have to reject a buffer that comes without
// `dataSize`.
DWORD CopyData(const ValueRecord& v, DWORD* type, uint8_t* data, DWORD* dataSize) {
    if (type) *type = v.type;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return Win32::ERROR_MORE_DATA;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size) std::memcpy(data, v.data.data(), size);
    }
    if (dataSize) *dataSize = size;
    return Win32::ERROR_SUCCESS;
}

// Splits the 64-bit time into two halves: 0x0000000100000002 gives low 2 and high 1. The cast to
// unsigned keeps the sign bit out of the shift.
void SetFileTime(Win32::FILETIME* out, int64_t written) {
    if (!out) return;
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
}

// Class names are not kept, so an empty one is reported. The terminator is written only if the
// caller's buffer has room for it.
void ClearClass(char16_t* className, DWORD* classChars) {
    if (!classChars) return;
    if (className && *classChars > 0) className[0] = 0;
    *classChars = 0;
}

// Walks `parts` from `base` for reading; `out` is the key reached.
DWORD OpenPath(const KeyPtr& base, const std::vector<std::u16string>& parts, KeyObject& out,
               size_t& consumed) {
    // Works on a copy, so the walk does not move the key behind the caller's handle.
    KeyObject k = CopyOf(*base);
    size_t i = 0;
    // This comes before the transaction because the first name may decide which hive has to be
    // locked.
    if (!parts.empty() && (k.usersRoot || IsMachineRoot(k))) {
        bool switched = false;
        DWORD error = SwitchHive(k, parts[0], switched);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (switched) i = 1;
    }
    // Counts the names used up by choosing the hive, 0 or 1, not those walked below it.
    consumed = i;
    // Only an empty path gets here with HKEY_USERS: with a name, SwitchHive has either moved to a
    // hive or failed.
    if (k.usersRoot) {
        out = std::move(k);
        return Win32::ERROR_SUCCESS;
    }
    HiveTransaction tx(*k.hive, false);
    if (tx.error() != Win32::ERROR_SUCCESS) return tx.error();
    // Runs even when there are no names to walk, so reopening a key that was deleted fails instead
    // of giving a new handle to it.
    DWORD error = Validate(k);
    if (error != Win32::ERROR_SUCCESS) return error;
    for (; i < parts.size(); ++i) {
        bool found = false;
        error = StepChild(k, parts[i], found);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (!found) return Win32::ERROR_FILE_NOT_FOUND;
    }
    error = tx.Commit();
    if (error != Win32::ERROR_SUCCESS) return error;
    // Set only after the commit, so on failure `out` keeps what it held.
    out = std::move(k);
    return Win32::ERROR_SUCCESS;
}

// Finds the key `parts` names for a deletion: the parent walked inside the
// caller's write transaction. Hive roots (mounted hives, HKEY_USERS entries)
// cannot be deleted.
DWORD PrepareDeletion(const KeyPtr& base, const std::vector<std::u16string>& parts,
                      KeyObject& start, size_t& first) {
    // The caller has to pass at least one name, since parts[0] is read below. `first` becomes the
    // index at which the walk through the parts starts.
    start = CopyOf(*base);
    first = 0;
    if (start.usersRoot || IsMachineRoot(start)) {
        bool switched = false;
        DWORD error = SwitchHive(start, parts[0], switched);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (switched) {
            // The single name chose the hive itself, so the target is a hive root. With more names
            // the target lies inside that hive and the walk starts at the second one.
            if (parts.size() == 1) return Win32::ERROR_ACCESS_DENIED;
            first = 1;
        }
    }
    if (start.usersRoot) return Win32::ERROR_ACCESS_DENIED;
    return Win32::ERROR_SUCCESS;
}

}  // namespace

// Counts handles from open and create calls that are not closed yet, including those whose key has
// been deleted. Predefined keys are not in the table.
size_t RegistryOpenHandleCount() {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.keys.size();
}

// Opens an existing key. The path is walked before the rights are checked, so a missing key in a
// read-only hive is reported as missing rather than as access denied.
LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM desired, HKEY* result) {
    (void)options;
    if (!result) return Result(Win32::ERROR_INVALID_PARAMETER);
    *result = nullptr;
    KeyPtr base;
    std::vector<std::u16string> parts;
    DWORD error = GetKeyAndPath(key, subKey, base, parts);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    auto k = std::make_shared<KeyObject>();
    size_t consumed = 0;
    error = OpenPath(base, parts, *k, consumed);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    bool writable = Writable(*k);
    // Rights depend on the hive that was reached, which can differ from the one the base handle
    // belongs to, so they are worked out after the walk.
    k->access = NormalizeAccess(desired, writable);
    if ((k->access & kWriteRights) && !writable) return Result(Win32::ERROR_ACCESS_DENIED);
    *result = Register(std::move(k));
    return Result(Win32::ERROR_SUCCESS);
}

// Opens the key, or creates it with any missing parents. It tries OpenPath first and starts a
// write transaction only for file-not-found; any other error ends the call.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, const char16_t* className,
                     DWORD options, REGSAM desired, const void* securityAttributes, HKEY* result,
                     DWORD* disposition) {
    (void)reserved;
    (void)className;
    (void)securityAttributes;
    if (!result) return Result(Win32::ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // Refused outright, before anything is looked up, so a caller does not get a lasting key where
    // it asked for a temporary one.
    if (options & Win32::REG_OPTION_VOLATILE) return Result(Win32::ERROR_NOT_SUPPORTED);
    KeyPtr base;
    std::vector<std::u16string> parts;
    DWORD error = GetKeyAndPath(key, subKey, base, parts);
    if (error != Win32::ERROR_SUCCESS) return Result(error);

    // Most calls find the key: open it without taking the write lock.
    auto k = std::make_shared<KeyObject>();
    size_t consumed = 0;
    error = OpenPath(base, parts, *k, consumed);
    bool created = false;
    // The read transaction has ended, so another thread may have changed the tree since.
    // Everything is therefore resolved again from the base handle, and names that have appeared
    // meanwhile are simply stepped into.
    if (error == Win32::ERROR_FILE_NOT_FOUND) {
        *k = CopyOf(*base);
        size_t i = 0;
        // True while the new key lies in the base handle's own hive. Only then does that handle's
        // KEY_CREATE_SUB_KEY right apply; after a switch to another hive just its writability
        // counts.
        bool relative = true;
        if (!parts.empty() && (k->usersRoot || IsMachineRoot(*k))) {
            bool switched = false;
            error = SwitchHive(*k, parts[0], switched);
            // HKEY_USERS holds hives only: no key can be made there.
            if (error == Win32::ERROR_FILE_NOT_FOUND) return Result(Win32::ERROR_ACCESS_DENIED);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            if (switched) {
                i = 1;
                relative = false;
            }
        }
        if (!Writable(*k)) return Result(Win32::ERROR_ACCESS_DENIED);
        if (relative && !(base->access & Win32::KEY_CREATE_SUB_KEY))
            return Result(Win32::ERROR_ACCESS_DENIED);
        HiveTransaction tx(*k->hive, true);
        if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
        error = Validate(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        for (; i < parts.size(); ++i) {
            bool found = false;
            error = StepChild(*k, parts[i], found);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            if (found) continue;
            // The parent is a fixed key without a row, and a child needs a stored parent id. This
            // has to happen before the new name joins the path, since Materialize stores every
            // name in it.
            if (k->id == 0) {
                error = Materialize(*k);
                if (error != Win32::ERROR_SUCCESS) return Result(error);
            }
            int64_t id = 0;
            error = k->hive->CreateChild(k->id, parts[i], id);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            k->path.push_back(parts[i]);
            k->fold.push_back(FoldRegistryName(parts[i]));
            k->id = id;
            // One new level is enough to report REG_CREATED_NEW_KEY. For A\B\C with A present, B
            // and C are made here. If another thread created them all first, this stays false and
            // the key counts as opened.
            created = true;
        }
        // A failed commit is caught by the check below, which also handles errors other than
        // file-not-found from the first attempt.
        error = tx.Commit();
    }
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    bool writable = Writable(*k);
    k->access = NormalizeAccess(desired, writable);
    if ((k->access & kWriteRights) && !writable) return Result(Win32::ERROR_ACCESS_DENIED);
    if (disposition) *disposition = created ? Win32::REG_CREATED_NEW_KEY : Win32::REG_OPENED_EXISTING_KEY;
    *result = Register(std::move(k));
    return Result(Win32::ERROR_SUCCESS);
}

// Closing a predefined key does nothing and succeeds. For other handles the number is invalid at
// once, while a call already using the object keeps its own reference.
LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return Result(Win32::ERROR_SUCCESS);
    if (!key) return Result(Win32::ERROR_INVALID_HANDLE);
    // Being declared before the lock is what makes it die after it. Dropping this reference may
    // also release the last one to an unloaded hive, and that work should not hold up other
    // handles.
    KeyPtr doomed;  // released after the table lock
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == table.keys.end()) return Result(Win32::ERROR_INVALID_HANDLE);
    doomed = std::move(it->second);
    table.keys.erase(it);
    return Result(Win32::ERROR_SUCCESS);
}

namespace {

// Deletes the key `parts` names below `base`: only the key (`tree` false,
// which needs it to have no sub-keys) or the whole tree.
DWORD DeleteNamedKey(HKEY key, const char16_t* subKey, bool tree) {
    // An empty name would mean the key behind the handle itself, which cannot be deleted this way.
    if (!subKey || !*subKey) return Win32::ERROR_BADKEY;
    KeyPtr base;
    DWORD error = GetKey(key, base);
    if (error != Win32::ERROR_SUCCESS) return error;
    std::vector<std::u16string> parts;
    error = SplitKeyPath(subKey, parts);
    if (error != Win32::ERROR_SUCCESS) return error;
    // PrepareDeletion reads the first part, so a path that splits into none has to stop here.
    if (parts.empty()) return Win32::ERROR_BADKEY;
    KeyObject k;
    size_t i = 0;
    error = PrepareDeletion(base, parts, k, i);
    if (error != Win32::ERROR_SUCCESS) return error;
    if (!Writable(k)) {
        // Report a missing key as missing; an existing one cannot be deleted here.
        KeyObject found;
        size_t consumed = 0;
        // Looks the key up only to choose the error code; both outcomes leave the hive unchanged.
        error = OpenPath(base, parts, found, consumed);
        return error != Win32::ERROR_SUCCESS ? error : Win32::ERROR_ACCESS_DENIED;
    }
    HiveTransaction tx(*k.hive, true);
    if (tx.error() != Win32::ERROR_SUCCESS) return tx.error();
    error = Validate(k);
    if (error != Win32::ERROR_SUCCESS) return error;
    for (; i < parts.size(); ++i) {
        bool found = false;
        error = StepChild(k, parts[i], found);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (!found) return Win32::ERROR_FILE_NOT_FOUND;
    }
    // A fixed key is refused even if it has a row, since it would still exist afterwards. One with
    // id 0 has nothing to delete.
    if (IsFixedKey(k) || k.id == 0) return Win32::ERROR_ACCESS_DENIED;
    if (tree) {
        // The flag asks for the named key to go as well; RegDeleteTreeW passes false when it only
        // empties a key.
        error = k.hive->DeleteSubtree(k.id, true);
    } else {
        bool hasChildren = false;
        // Checked in the same write transaction as the deletion, so no sub-key can appear in
        // between.
        error = k.hive->HasChildren(k.id, hasChildren);
        if (error != Win32::ERROR_SUCCESS) return error;
        if (hasChildren) return Win32::ERROR_ACCESS_DENIED;
        error = k.hive->DeleteKey(k.id);
    }
    if (error != Win32::ERROR_SUCCESS) return error;
    return tx.Commit();
}

}  // namespace

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) { return Result(DeleteNamedKey(key, subKey, false)); }

// A null name empties the key behind the handle but keeps the key. An empty string is different:
// it goes to DeleteNamedKey and fails with ERROR_BADKEY.
LONG RegDeleteTreeW(HKEY key, const char16_t* subKey) {
    if (subKey) return Result(DeleteNamedKey(key, subKey, true));
    // The contents of the key itself.
    KeyPtr base;
    DWORD error = GetKey(key, base);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    constexpr REGSAM kNeeded = Win32::DELETE | Win32::KEY_ENUMERATE_SUB_KEYS | Win32::KEY_QUERY_VALUE;
    // All three rights have to be present, hence the comparison with the full mask; a plain
    // nonzero test would accept any one of them.
    if (base->usersRoot || (base->access & kNeeded) != kNeeded) return Result(Win32::ERROR_ACCESS_DENIED);
    if (!Writable(*base)) return Result(Win32::ERROR_ACCESS_DENIED);
    HiveTransaction tx(*base->hive, true);
    if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
    error = Validate(*base);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    // Fixed contents cannot be removed, so the call is refused as a whole instead of deleting only
    // the stored part.
    if (base->hive->fixed() && base->hive->fixed()->HasFixedContents(base->fold))
        return Result(Win32::ERROR_ACCESS_DENIED);
    // A fixed key without a row has no stored contents, so there is nothing to do and the call
    // succeeds.
    if (base->id != 0) {
        error = base->hive->DeleteSubtree(base->id, false);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    return Result(tx.Commit());
}

// Returns one sub-key by position. No state is kept between calls, so the list is worked out anew
// each time and positions shift if keys are added or deleted during an enumeration.
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved,
                   char16_t* className, DWORD* classChars, Win32::FILETIME* lastWriteTime) {
    (void)reserved;
    if (!name || !nameChars) return Result(Win32::ERROR_INVALID_PARAMETER);
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!(k->access & Win32::KEY_ENUMERATE_SUB_KEYS)) return Result(Win32::ERROR_ACCESS_DENIED);

    std::optional<Child> child;
    // HKEY_USERS has no hive to lock, so its list comes straight from the mount table.
    if (k->usersRoot) {
        std::vector<Child> all;
        error = ListAllChildren(*k, all);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        if (index < all.size()) child = all[index];
    } else {
        HiveTransaction tx(*k->hive, false);
        if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
        error = Validate(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        // Names from outside the store can fall anywhere in the order, so an index has meaning
        // only in the merged list. Without such names the store can fetch the single row directly.
        if (HasExtraChildren(*k)) {
            std::vector<Child> all;
            error = ListAllChildren(*k, all);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            if (index < all.size()) child = all[index];
        } else {
            std::optional<KeyRecord> rec;
            error = k->hive->ChildAt(k->id, index, rec);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            if (rec) child = Child{std::move(rec->name), rec->written};
        }
        error = tx.Commit();
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    // An index past the end left `child` empty on each of the paths above.
    if (!child) return Result(Win32::ERROR_NO_MORE_ITEMS);
    // If the name does not fit, the call ends before the class and time outputs are touched, and
    // the caller can retry the same index with a larger buffer.
    error = CopyName(child->name, name, nameChars);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    ClearClass(className, classChars);
    SetFileTime(lastWriteTime, child->written);
    return Result(Win32::ERROR_SUCCESS);
}

// Returns one value by position, with fixed values ahead of stored ones. As with sub-keys,
// positions are worked out anew for each call.
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved,
                   DWORD* type, uint8_t* data, DWORD* dataSize) {
    (void)reserved;
    if (!name || !nameChars || (data && !dataSize)) return Result(Win32::ERROR_INVALID_PARAMETER);
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!(k->access & Win32::KEY_QUERY_VALUE)) return Result(Win32::ERROR_ACCESS_DENIED);
    if (k->usersRoot) return Result(Win32::ERROR_NO_MORE_ITEMS);

    bool merge = HasFixedValueSlots(*k);
    // Fetched before the transaction starts, so the hive lock is not held while they are produced.
    std::vector<ValueRecord> fixed = merge ? FixedValuesOf(*k) : std::vector<ValueRecord>();
    std::optional<ValueRecord> value;
    {
        HiveTransaction tx(*k->hive, false);
        if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
        error = Validate(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        if (merge) {
            std::vector<ValueRecord> all;
            error = ListAllValues(*k, fixed, all);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
            if (index < all.size()) value = std::move(all[index]);
        } else {
            // No fixed names exist for this key, so the position in the store is the position the
            // caller sees.
            error = k->hive->ValueAt(k->id, index, value);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
        }
        error = tx.Commit();
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    if (!value) return Result(Win32::ERROR_NO_MORE_ITEMS);
    error = CopyName(value->name, name, nameChars);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    // The name has been delivered by now. If the data buffer is too small, the caller gets
    // ERROR_MORE_DATA together with the name, type and needed size.
    return Result(CopyData(*value, type, data, dataSize));
}

// Reads one value by name, where a null name means the default value, whose name is empty. Names
// that belong to fixed contents are answered from there and other names from the store.
LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type,
                      uint8_t* data, DWORD* dataSize) {
    (void)reserved;
    if (data && !dataSize) return Result(Win32::ERROR_INVALID_PARAMETER);
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!(k->access & Win32::KEY_QUERY_VALUE)) return Result(Win32::ERROR_ACCESS_DENIED);
    if (k->usersRoot) return Result(Win32::ERROR_FILE_NOT_FOUND);
    std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
    std::u16string fold = FoldRegistryName(name);

    std::optional<ValueRecord> value;
    bool fixedSlot = k->hive->fixed() && k->hive->fixed()->IsFixedValue(k->fold, fold);
    // If this yields nothing, the store is not asked instead and the value is reported as missing.
    if (fixedSlot) value = k->hive->fixed()->Value(k->fold, fold);
    {
        // Needed for a fixed value too: Validate has to confirm that the hive is still loaded
        // before anything is returned.
        HiveTransaction tx(*k->hive, false);
        if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
        error = Validate(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        if (!fixedSlot) {
            error = k->hive->FindValue(k->id, name, value);
            if (error != Win32::ERROR_SUCCESS) return Result(error);
        }
        error = tx.Commit();
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    if (!value) return Result(Win32::ERROR_FILE_NOT_FOUND);
    return Result(CopyData(*value, type, data, dataSize));
}

// Writes one value. The tests that need no transaction come first, so a bad call is turned away
// without taking the write lock.
LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type,
                    const uint8_t* data, DWORD size) {
    (void)reserved;
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    // The usersRoot test also protects the lines below, which use the hive pointer without
    // checking it.
    if (!(k->access & Win32::KEY_SET_VALUE) || k->usersRoot) return Result(Win32::ERROR_ACCESS_DENIED);
    std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
    if (name.size() > kRegistryMaxValueNameLength || size > kRegistryMaxValueSize)
        return Result(Win32::ERROR_INVALID_PARAMETER);
    // Null data with size 0 is accepted and stores an empty value.
    if (!data && size > 0) return Result(Win32::ERROR_NOACCESS);
    // A stored value under a fixed name would be hidden from every read, so the write is refused
    // instead of being lost silently.
    if (k->hive->fixed() && k->hive->fixed()->IsFixedValue(k->fold, FoldRegistryName(name)))
        return Result(Win32::ERROR_ACCESS_DENIED);
    if (!Writable(*k)) return Result(Win32::ERROR_ACCESS_DENIED);
    HiveTransaction tx(*k->hive, true);
    if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
    error = Validate(*k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    // The first value written to a fixed key gives it a row, along with any missing parents, in
    // the same transaction as the value.
    if (k->id == 0) {
        error = Materialize(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    error = k->hive->SetValue(k->id, name, type, data, size);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    return Result(tx.Commit());
}

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) {
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!(k->access & Win32::KEY_SET_VALUE) || k->usersRoot) return Result(Win32::ERROR_ACCESS_DENIED);
    std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
    if (k->hive->fixed() && k->hive->fixed()->IsFixedValue(k->fold, FoldRegistryName(name)))
        return Result(Win32::ERROR_ACCESS_DENIED);
    if (!Writable(*k)) return Result(Win32::ERROR_ACCESS_DENIED);
    HiveTransaction tx(*k->hive, true);
    if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
    error = Validate(*k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    bool found = false;
    // Without a row there are no stored values, so `found` stays false and the value is reported
    // as missing.
    if (k->id != 0) {
        error = k->hive->DeleteValue(k->id, name, found);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    // Nothing was changed, so the write transaction ends without a commit.
    if (!found) return Result(Win32::ERROR_FILE_NOT_FOUND);
    return Result(tx.Commit());
}

// Gathers counts, longest names and the last write time. The lists come from the same helpers as
// the merged enumeration, so a count fits the positions a caller can then ask for.
LONG RegQueryInfoKeyW(HKEY key, char16_t* className, DWORD* classChars, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, Win32::FILETIME* lastWriteTime) {
    (void)reserved;
    KeyPtr k;
    DWORD error = GetKey(key, k);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!(k->access & Win32::KEY_QUERY_VALUE)) return Result(Win32::ERROR_ACCESS_DENIED);

    std::vector<Child> children;
    std::vector<ValueRecord> all;
    int64_t written = 0;
    if (k->usersRoot) {
        error = ListAllChildren(*k, children);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    } else {
        std::vector<ValueRecord> fixed = FixedValuesOf(*k);
        // Sub-keys, values and time are read in one transaction, so they describe the same state
        // of the key.
        HiveTransaction tx(*k->hive, false);
        if (tx.error() != Win32::ERROR_SUCCESS) return Result(tx.error());
        error = Validate(*k);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        error = ListAllChildren(*k, children);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        error = ListAllValues(*k, fixed, all);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        error = k->hive->LastWrite(k->id, written);
        if (error != Win32::ERROR_SUCCESS) return Result(error);
        error = tx.Commit();
        if (error != Win32::ERROR_SUCCESS) return Result(error);
    }
    // Name lengths are in characters without the terminator, data lengths in bytes. With sub-keys
    // A and Run the maximum is 3, and a caller needs a buffer of 4 for RegEnumKeyExW.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& c : children) maxKey = std::max(maxKey, static_cast<DWORD>(c.name.size()));
    for (const auto& v : all) {
        maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
    }
    ClearClass(className, classChars);
    if (subKeys) *subKeys = static_cast<DWORD>(children.size());
    if (maxSubKeyLength) *maxSubKeyLength = maxKey;
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(all.size());
    if (maxValueNameLength) *maxValueNameLength = maxName;
    if (maxValueLength) *maxValueLength = maxData;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    SetFileTime(lastWriteTime, written);
    return Result(Win32::ERROR_SUCCESS);
}

namespace {

// Compares the files first, which sees through links and different spellings but needs both to
// exist. The comparison of resolved paths covers files that are not there yet.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

// Only the two predefined handles are accepted as mount points; an opened handle to the same key
// has another value and is rejected.
DWORD MountRootOf(HKEY key, MountRoot& root) {
    if (key == HKEY_USERS) root = MountRoot::Users;
    else if (key == HKEY_LOCAL_MACHINE) root = MountRoot::Machine;
    else return Win32::ERROR_INVALID_PARAMETER;
    return Win32::ERROR_SUCCESS;
}

}  // namespace

// Mounts a hive file under a name. Conflicts are checked, the file is opened without holding the
// mount lock, and the conflicts are checked again before the mount is added.
LONG RegLoadKeyW(HKEY key, const char16_t* subKey, const char16_t* file) {
    MountRoot root;
    DWORD error = MountRootOf(key, root);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!subKey || !*subKey) return Result(Win32::ERROR_INVALID_PARAMETER);
    std::u16string name(subKey);
    // A mount is a direct child of the root, so the name has to be a single component.
    if (name.find(u'\\') != std::u16string::npos || name.size() > kRegistryMaxKeyNameLength)
        return Result(Win32::ERROR_INVALID_PARAMETER);
    std::u16string fold = FoldRegistryName(name);

    std::filesystem::path path;
    // A path starting with a slash is used as it is; for anything else the mount name is taken as
    // a SID that leads to the file.
    if (file && file[0] == u'/') {
        path = Utf16ToUtf8(file);
    } else {
        // No file, or a Windows-form one (a profile's NTUSER.DAT): a user's
        // hive is that user's own store.
        std::optional<std::filesystem::path> own = RegistryUserStoreFileForSid(name);
        if (!own) return Result(Win32::ERROR_FILE_NOT_FOUND);
        path = *own;
    }
    if (root == MountRoot::Users && fold == FoldRegistryName(RegistryCurrentUserSid()))
        return Result(Win32::ERROR_SHARING_VIOLATION);  // in use as HKEY_CURRENT_USER
    // These two files belong to the default hives, so loading one again would put two Hive objects
    // on the same file.
    if (SameFile(path, RegistryUserStoreFile()) || SameFile(path, RegistryMachineStoreFile()))
        return Result(Win32::ERROR_SHARING_VIOLATION);
    if (root == MountRoot::Machine) {
        HKEY existing = nullptr;
        // SwitchHive prefers mounts to stored keys, so mounting over an existing machine key would
        // hide it. A name already mounted is found here as well and gives the same error.
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, Win32::KEY_QUERY_VALUE, &existing);
        if (rc == 0) {
            RegCloseKey(existing);
            return Result(Win32::ERROR_ALREADY_EXISTS);
        }
    }
    {
        MountTable& table = Mounts();
        // This first check avoids opening a file that is already mounted. Its lock ends with the
        // block, so slow file work does not hold up other registry calls.
        std::lock_guard<std::mutex> lock(table.mutex);
        for (const auto& m : table.mounts)
            if ((m.root == root && m.fold == fold) || SameFile(m.hive->file(), path))
                return Result(Win32::ERROR_SHARING_VIOLATION);
    }
    Hive::OpenOptions options;
    options.kind = HiveKind::Loaded;
    // A missing file has to make the load fail rather than leave a new empty hive behind.
    options.createFile = false;
    options.createFolder = false;
    std::shared_ptr<Hive> hive;
    error = Hive::Open(path, options, hive);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    MountTable& table = Mounts();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& m : table.mounts)
        if ((m.root == root && m.fold == fold) || SameFile(m.hive->file(), path))
            return Result(Win32::ERROR_SHARING_VIOLATION);  // another thread was first
    table.mounts.push_back(Mount{root, std::move(name), std::move(fold), std::move(hive)});
    return Result(Win32::ERROR_SUCCESS);
}

// Removes a mount. The remaining steps only choose the error for a name that is not mounted.
LONG RegUnLoadKeyW(HKEY key, const char16_t* subKey) {
    MountRoot root;
    DWORD error = MountRootOf(key, root);
    if (error != Win32::ERROR_SUCCESS) return Result(error);
    if (!subKey || !*subKey) return Result(Win32::ERROR_INVALID_PARAMETER);
    std::u16string fold = FoldRegistryName(subKey);
    std::shared_ptr<Hive> hive;
    {
        MountTable& table = Mounts();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (auto it = table.mounts.begin(); it != table.mounts.end(); ++it) {
            if (it->root == root && it->fold == fold) {
                // Only taken out of the table here; marking it waits until the mount lock is
                // released, which keeps the lock order described at MountTable.
                hive = std::move(it->hive);
                table.mounts.erase(it);
                break;
            }
        }
    }
    if (hive) {
        // New lookups no longer find the hive, but open handles still hold it. The mark makes
        // their next Validate fail, and the object goes away with its last reference.
        hive->MarkUnloaded();
        return Result(Win32::ERROR_SUCCESS);
    }
    if (root == MountRoot::Users && fold == FoldRegistryName(RegistryCurrentUserSid()))
        return Result(Win32::ERROR_ACCESS_DENIED);
    HKEY existing = nullptr;
    // Tells a missing name, whose error is passed on, from an ordinary key that exists but cannot
    // be unloaded.
    LONG rc = RegOpenKeyExW(key, subKey, 0, Win32::KEY_QUERY_VALUE, &existing);
    if (rc != 0) return rc;
    RegCloseKey(existing);
    return Result(Win32::ERROR_ACCESS_DENIED);  // a key, but not a loaded hive
}

}  // namespace Os
