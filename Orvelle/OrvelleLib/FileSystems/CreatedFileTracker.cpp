#include "OrvelleLib/FileSystems/CreatedFileTracker.h"

#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"

namespace OrvelleLib {

CCreatedFileTracker::CCreatedFileTracker(IFileSystem* fs) : m_fs(fs) {
    if (!fs) HV_THROW(new Base::ArgumentNullException(u"Argument fs is NULL"));
    m_Table = new Base::Dictionary<Key, Base::String>();
}

CCreatedFileTracker::~CCreatedFileTracker() = default;

void CCreatedFileTracker::AddFile(void* handle, const char16_t* path) {
    Base::String text = path ? Base::String(std::u16string_view(path)) : Base::String(nullptr);
    Base::ScopeLock lock(&m_Lock);
    m_Table->set_Item(Key(new Base::Box<void*>(handle)), text);
}

int CCreatedFileTracker::RemoveFile(void* handle) {
    Base::ScopeLock lock(&m_Lock);
    return m_Table->Remove(Key(new Base::Box<void*>(handle))) ? 1 : 0;
}

void CCreatedFileTracker::DeleteIncompleteFiles(const std::function<void(const Base::String& path)>& remove) {
    std::vector<std::pair<void*, Base::String>> entries;
    {
        Base::ScopeLock lock(&m_Lock);
        Base::SmartPtr<Base::IEnumerator<Base::SmartPtr<Base::KeyValuePair<Key, Base::String>>>> e =
            m_Table->GetEnumerator();
        while (e->MoveNext()) {
            Base::SmartPtr<Base::KeyValuePair<Key, Base::String>> pair = e->get_Current();
            entries.emplace_back(pair->Key->Value, pair->Value);
        }
        e = nullptr;
        m_Table->Clear();
        // Closed under the lock: a CloseFile of one of these handles on another
        // thread either ran before (and took its entry out) or fails after.
        for (auto& entry : entries) m_fs->CloseFile(entry.first);
    }
    for (auto& entry : entries) {
        if (entry.second.IsNull()) continue;
        if (remove)
            remove(entry.second);
        else
            m_fs->DeleteFile_(entry.second);
    }
}

bool CCreatedFileTracker::HoldsPath(std::u16string_view path) {
    Base::ScopeLock lock(&m_Lock);
    Base::SmartPtr<Base::IEnumerator<Base::SmartPtr<Base::KeyValuePair<Key, Base::String>>>> e = m_Table->GetEnumerator();
    while (e->MoveNext())
        if (!e->get_Current()->Value.IsNull() && e->get_Current()->Value.View() == path) return true;
    return false;
}

int CCreatedFileTracker::get_Count() {
    Base::ScopeLock lock(&m_Lock);
    return m_Table->get_Count();
}

Base::String CCreatedFileTracker::GetPath(void* handle) {
    Base::ScopeLock lock(&m_Lock);
    Base::String path(nullptr);
    m_Table->TryGetValue(Key(new Base::Box<void*>(handle)), path);
    return path;
}

}  // namespace OrvelleLib
