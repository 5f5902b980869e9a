/*
 * Polls the borrowed event; a null one never reports cancellation.
 */
#include "Platform/Canceled.h"

namespace Platform {

int CCanceledEventClient::IsCanceled() {
    return m_Event != nullptr && m_Event->IsSignalled() ? 1 : 0;
}

}  // namespace Platform
