#pragma once
// The order in which the process-wide static objects of the lower libraries
// are built and destroyed.
//
// Rule: every process-wide object of these libraries is a namespace-scope
// global defined with an init_priority from the table below, in the one .cpp
// file that implements its class:
//
//   Base::SmartPtr<CWorkerParallelPool> g_ImageWorkerPool
//       HV_STATIC_ORDER(HV_STATIC_ORDER_WORKER_POOLS) = new CWorkerParallelPool();
//
// GCC and Clang run prioritised initialisers of the whole program in
// ascending priority before any unprioritised one, and destroy static objects
// in the reverse order of their construction. So an object built with a
// lower number exists before, and still exists after, every object with a
// higher number, and all of them outlive the program's ordinary globals.
// Objects of the same priority must not use one another in their constructors
// or destructors.
//
//   101  Base::g_Log                          (Base/Log.cpp; fixed there)
//   200  the platform lock
//   210  Platform::g_MemoryCopier
//   220  Platform::g_FileCopyWorkerPool, Platform::g_ImageWorkerPool
//   230  Platform::g_TempDirectoryPool
//
// The log is thus built before, and destroyed after, the memory copier, the
// worker pools and the temporary-folder pool, and a pool being stopped by its
// destructor at exit may still write to the log. A new process-wide object
// takes a number above those it uses and below those that use it.

#define HV_STATIC_ORDER(priority) __attribute__((init_priority(priority)))

#define HV_STATIC_ORDER_PLATFORM_LOCK 200
#define HV_STATIC_ORDER_MEMORY_COPIER 210
#define HV_STATIC_ORDER_WORKER_POOLS 220
#define HV_STATIC_ORDER_TEMP_DIRECTORY_POOL 230
