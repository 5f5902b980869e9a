#pragma once
// CMigrationTaskDetector: runs the migration's agents (the user-profile
// agent, then the data-folders agent) over the source and destination
// systems and joins their task lists, the profile tasks first. The engine
// makes one for each detection.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/Migration/MigrationAgent.h"

namespace OrvelleLib {

class ISystem;

class CMigrationTaskDetector : public virtual Base::Object {
public:
    CMigrationTaskDetector();
    ~CMigrationTaskDetector() override;

    // New agents, each initialised in turn; the first that returns 0 ends
    // with 0 (the later ones stay uninitialised).
    virtual int Initialize(Base::SmartPtr<ISystem> source, Base::SmartPtr<ISystem> destination);
    // Every agent's tasks in agent order; never null.
    virtual Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> DetectTasks();

    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationAgent>>> get_Agents() const { return m_Agents; }

private:
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationAgent>>> m_Agents;
};

}  // namespace OrvelleLib
