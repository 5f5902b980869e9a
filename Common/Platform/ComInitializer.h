#pragma once
// CComInitializer: the per-thread guard that code entering the COM
// multithreaded apartment holds for as long as it uses COM objects. There is
// no apartment to enter on this system, so the guard always counts as
// initialised (as S_OK would) and its destruction has nothing to undo; it is
// kept so that the threads that need it on Windows still say so.
//
//   void WorkerLoop() { Platform::CComInitializer com; ... }
//
// Construct it as a local object on the thread it serves.
#include <cstdint>

#include "Base/Object.h"
#include "OsLayer/Win32Values.h"

namespace Platform {

class CComInitializer : public virtual Base::Object {
public:
    CComInitializer();
    ~CComInitializer() override;
    CComInitializer(const CComInitializer&) = delete;
    CComInitializer& operator=(const CComInitializer&) = delete;

    // 1 while the guard holds an initialisation (always, here).
    int IsInitialized() const { return m_Initialized; }
    // What entering the apartment answered: S_OK.
    Win32::HRESULT GetResult() const { return m_Result; }

private:
    int32_t m_Initialized;
    Win32::HRESULT m_Result;
};

}  // namespace Platform
