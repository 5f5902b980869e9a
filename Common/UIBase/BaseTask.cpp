/*
 * Starts every task with its own empty list, never null.
 */
#include "UIBase/BaseTask.h"

namespace UIBase {

CBaseTask::CBaseTask() : m_StringList(new Base::List<Base::String>()) {}

CBaseTask::~CBaseTask() = default;

}  // namespace UIBase
