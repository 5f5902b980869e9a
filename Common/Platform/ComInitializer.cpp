/*
 * Derives the initialized flag in the constructor body, once m_Result already holds S_OK, giving
 * 1.
 */
#include "Platform/ComInitializer.h"

namespace Platform {

CComInitializer::CComInitializer() : m_Initialized(0), m_Result(Win32::S_OK) {
    m_Initialized = (m_Result == Win32::S_OK || m_Result == Win32::S_FALSE) ? 1 : 0;
}

CComInitializer::~CComInitializer() { m_Initialized = 0; }

}  // namespace Platform
