#pragma once
// CMigrationAgent: the base of the agents that find migration tasks (the
// user-profile agent and the data-folders agent). The task detector makes
// each agent, initialises it with the source and destination systems and
// asks it for its tasks.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/Migration/MigrationTask.h"

namespace OrvelleLib {

class ISystem;

class CMigrationAgent : public virtual Base::Object {
public:
    CMigrationAgent();
    ~CMigrationAgent() override;

    // Null sourceSystem: ArgumentNullException "Argument sourceSystem is
    // NULL"; null destSystem: "Argument destSystem is NULL". Sets the
    // initialised flag, stores both systems and returns OnInitialize.
    virtual int Initialize(Base::SmartPtr<ISystem> sourceSystem, Base::SmartPtr<ISystem> destSystem);
    // The tasks this agent offers; null when it has none to offer.
    virtual Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> DetectTasks() = 0;
    // The last step of Initialize; 1 in the base.
    virtual int OnInitialize();

    int get_Initialized() const { return m_Initialized; }

protected:
    int m_Initialized = 0;
    Base::SmartPtr<ISystem> m_SourceSystem;
    Base::SmartPtr<ISystem> m_DestSystem;
};

}  // namespace OrvelleLib
