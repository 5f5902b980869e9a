#include "OrvelleLib/Migration/MigrationAgent.h"

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/System.h"

namespace OrvelleLib {

CMigrationAgent::CMigrationAgent() = default;

CMigrationAgent::~CMigrationAgent() = default;

int CMigrationAgent::Initialize(Base::SmartPtr<ISystem> sourceSystem, Base::SmartPtr<ISystem> destSystem) {
    if (!sourceSystem) HV_THROW(new Base::ArgumentNullException(u"Argument sourceSystem is NULL"));
    if (!destSystem) HV_THROW(new Base::ArgumentNullException(u"Argument destSystem is NULL"));
    m_Initialized = 1;
    m_SourceSystem = sourceSystem;
    m_DestSystem = destSystem;
    return OnInitialize();
}

int CMigrationAgent::OnInitialize() { return 1; }

}  // namespace OrvelleLib
