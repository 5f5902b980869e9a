#pragma once
// Migration tasks: the units a migration is made of (a user profile, a data
// folder, a drive, a root folder of a drive, a folder the user added). Each
// is a node of the selection tree (a UIBase::CBaseTask, linked to its parent
// by id) and a unit of work whose operations the migration run calls in this
// order: Initialize (which ends with Prepare), PerformEstimation, Run.
//
// - IMigrationErrorHandler: what a task reaches of the migration engine (the
//   conflict policy, the conflict resolver, the transfer log).
// - CMigrationTask: the base of every task; its own bodies copy nothing and
//   never fail, so a task that keeps them (a drive or a group node) only
//   groups other tasks.
//
// Tasks are ordered by SortOrder (unsigned, smaller first), then by id
// without regard to case (a null id first).
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"
#include "Platform/Icon.h"
#include "UIBase/BaseTask.h"

namespace Platform {
class ISimpleProgress;
class ICanceled;
}  // namespace Platform

namespace OrvelleLib {

class ISystem;
class CDiskSpaceEstimator;
class CConflictResolver;
class CMigrationLog;

class IMigrationErrorHandler : public virtual Base::Object {
public:
    // The ConflictResolution the folder tasks copy with.
    virtual int get_ConflictResolution() = 0;
    // Asked when the policy is "ask"; null when none is installed.
    virtual Base::SmartPtr<CConflictResolver> get_ConflictResolver() = 0;
    // The transfer log every folder task records into.
    virtual Base::SmartPtr<CMigrationLog> get_Log() = 0;
};

class CMigrationTask : public virtual UIBase::CBaseTask, public virtual UIBase::IBaseTask, public virtual Base::Object {
public:
    // Null or empty id: ArgumentNullException "Argument id is NULL or empty";
    // then null or empty displayName: "Argument displayName is NULL or
    // empty". An empty parent id becomes null (a root of the tree). The
    // icon is the platform icon cache's icon 1 when there is one. The last
    // argument is not kept.
    CMigrationTask(Base::String id, Base::String parentId, Base::String displayName, unsigned int);
    ~CMigrationTask() override;

    // Null arguments: ArgumentNullException "Argument pSourceSystem is NULL",
    // "Argument pDestSystem is NULL", "Argument pErrorHandler is NULL" (in
    // that order, nothing stored). Stores the three borrowed pointers and
    // returns Prepare.
    virtual int Initialize(ISystem* pSourceSystem, ISystem* pDestSystem, IMigrationErrorHandler* pErrorHandler);
    // Base: bytes 0, nothing booked, 1.
    virtual int PerformEstimation(uint64_t& bytes, Base::SmartPtr<CDiskSpaceEstimator> estimator,
                                  Platform::ICanceled* canceled);
    // Base: 1.
    virtual int Run(Platform::ISimpleProgress* progress, Platform::ICanceled* canceled);
    // Base: 1.
    virtual int Prepare();

    // 0 against anything that is not a migration task; otherwise SortOrder,
    // then the ids as above.
    int CompareTo(Base::Object* other) override;

    // The icon; null without one.
    UIBase::HICON get_SmallIcon() override { return m_Icon; }
    // The same icon (an icon here has one form for every size).
    UIBase::HICON get_LargeIcon() override { return m_Icon; }

    Base::SmartPtr<Platform::CIcon> get_Icon() const { return m_Icon; }
    void set_Icon(Base::SmartPtr<Platform::CIcon> icon) { m_Icon = icon; }
    // The icon of that number in the platform's icon cache; null when there
    // is no platform instance or the cache has no such icon.
    static Base::SmartPtr<Platform::CIcon> SystemIcon(int id);

    ISystem* get_SourceSystem() const { return m_SourceSystem; }
    ISystem* get_DestSystem() const { return m_DestSystem; }
    IMigrationErrorHandler* get_ErrorHandler() const { return m_ErrorHandler; }

    // Whether the selection page offers a properties dialog, and whether
    // that dialog may change the destination; set by the agents.
    int HasProperties = 0;
    int CanChangeDestination = 0;
    // First key of the task order.
    unsigned int SortOrder = 1000;

protected:
    ISystem* m_SourceSystem = nullptr;
    ISystem* m_DestSystem = nullptr;
    IMigrationErrorHandler* m_ErrorHandler = nullptr;
    Base::SmartPtr<Platform::CIcon> m_Icon;
};

}  // namespace OrvelleLib
