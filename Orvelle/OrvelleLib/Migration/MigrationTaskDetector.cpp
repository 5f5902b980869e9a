/*
 * Builds the migration's agents, initialises them with the same two systems and joins the tasks
 * they find into one list. Initialize has to come before DetectTasks, since the agent list is
 * empty until then.
 */
#include "OrvelleLib/Migration/MigrationTaskDetector.h"

#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OrvelleLib/Migration/UserProfileAgent.h"

namespace OrvelleLib {

CMigrationTaskDetector::CMigrationTaskDetector() : m_Agents(new Base::List<Base::SmartPtr<CMigrationAgent>>()) {}

CMigrationTaskDetector::~CMigrationTaskDetector() = default;

int CMigrationTaskDetector::Initialize(Base::SmartPtr<ISystem> source, Base::SmartPtr<ISystem> destination) {
    // Emptied first, so that a repeated call does not list each agent, and its tasks, twice.
    m_Agents->Clear();
    m_Agents->Add(new CUserProfileAgent());
    m_Agents->Add(new CDataFoldersAgent());
    for (int i = 0; i < m_Agents->get_Count(); ++i)
        if (!m_Agents->get_Item(i)->Initialize(source, destination)) return 0;
    return 1;
}

Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> CMigrationTaskDetector::DetectTasks() {
    Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> result = new Base::List<Base::SmartPtr<CMigrationTask>>();
    for (int i = 0; i < m_Agents->get_Count(); ++i) {
        // An agent may answer null, as CUserProfileAgent does while uninitialised; it then adds
        // nothing.
        Base::SmartPtr<Base::List<Base::SmartPtr<CMigrationTask>>> tasks = m_Agents->get_Item(i)->DetectTasks();
        if (tasks) result->AddRange(tasks.Get());
    }
    return result;
}

}  // namespace OrvelleLib
