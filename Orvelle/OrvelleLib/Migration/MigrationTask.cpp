/*
 * Holds the base behaviour shared by the migration's tasks: checking and keeping identity, taking
 * the two systems and the error handler, and ordering. Initialize stores its borrowed pointers
 * before it calls the virtual Prepare. The default Prepare, PerformEstimation and Run succeed
 * without doing work, so a plain CMigrationTask can serve as a group node.
 */
#include "OrvelleLib/Migration/MigrationTask.h"

#include "Base/Exception.h"
#include "Platform/Platform.h"

namespace OrvelleLib {

namespace {
bool NullOrEmpty(const Base::String& s) { return s.IsNull() || s.get_Length() == 0; }
}  // namespace

CMigrationTask::CMigrationTask(Base::String id, Base::String parentId, Base::String displayName, unsigned int) {
    if (NullOrEmpty(id)) HV_THROW(new Base::ArgumentNullException(u"Argument id is NULL or empty"));
    if (NullOrEmpty(displayName)) HV_THROW(new Base::ArgumentNullException(u"Argument displayName is NULL or empty"));
    // An empty parent id and a null one both mean a root, so only the null form is kept.
    if (!parentId.IsNull() && parentId.get_Length() == 0) parentId = Base::String(nullptr);
    m_ID = id;
    m_ParentID = parentId;
    m_Name = displayName;
    m_Icon = SystemIcon(1);
}

CMigrationTask::~CMigrationTask() = default;

Base::SmartPtr<Platform::CIcon> CMigrationTask::SystemIcon(int id) {
    Base::SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    if (!platform) return nullptr;
    Base::SmartPtr<Platform::CIconCache> cache = platform->get_IconCache();
    Base::SmartPtr<Platform::CIcon> icon;
    if (cache && cache->TryGetValue(id, icon)) return icon;
    return nullptr;
}

int CMigrationTask::Initialize(ISystem* pSourceSystem, ISystem* pDestSystem, IMigrationErrorHandler* pErrorHandler) {
    if (!pSourceSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pSourceSystem is NULL"));
    if (!pDestSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pDestSystem is NULL"));
    if (!pErrorHandler) HV_THROW(new Base::ArgumentNullException(u"Argument pErrorHandler is NULL"));
    m_SourceSystem = pSourceSystem;
    m_DestSystem = pDestSystem;
    m_ErrorHandler = pErrorHandler;
    // Comes last because an override of Prepare may use the three pointers just stored.
    return Prepare();
}

int CMigrationTask::PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator>, Platform::ICanceled*) {
    bytes = 0;
    return 1;
}

int CMigrationTask::Run(Platform::ISimpleProgress*, Platform::ICanceled*) { return 1; }

int CMigrationTask::Prepare() { return 1; }

int CMigrationTask::CompareTo(Base::Object* other) {
    CMigrationTask* task = dynamic_cast<CMigrationTask*>(other);
    if (!task) return 0;
    // Compared, not subtracted: the values are unsigned, so 5 - 1000 would wrap to a large number
    // instead of sorting 5 first.
    if (SortOrder != task->SortOrder) return SortOrder < task->SortOrder ? -1 : 1;
    return Base::String::CompareNoCase(get_ID(), task->get_ID());
}

}  // namespace OrvelleLib
