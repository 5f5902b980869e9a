#pragma once
// CHalvernSyncServiceInstaller: installs, removes and (re)starts the systemd
// unit of HVService (Platform::CServiceControlManager holds the unit's form).
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

class CHalvernSyncServiceInstaller : public virtual Base::Object {
public:
    // Writes the unit for this program (CreateService), then the recovery
    // drop-in whenever the unit exists, reloads the manager and enables a new
    // unit. True only when the unit was created.
    bool Install();
    // Stops the service (result unused), disables it, removes the unit and
    // its drop-in and reloads the manager. False when there is no unit.
    bool Uninstall();
    // Installs when the service is unknown, stops it when it runs or starts,
    // then starts it and waits: true only when it reached RUNNING.
    bool Start(Base::SmartPtr<Base::List<Base::String>> args);

    // The program path the unit names: this program's own file.
    static Base::String ProgramPath();
};
