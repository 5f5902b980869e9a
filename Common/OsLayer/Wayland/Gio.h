#pragma once
// GIO as this folder reaches it: opened by the first call (see
// OsLayer/LazyLibrary.h). Its functions are reached through the opened
// library only; none is defined under its own name, so nothing else in the
// process that uses GLib is affected.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "OsLayer/LazyLibrary.h"

namespace Os {
LazyLibrary& WaylandGio();
}  // namespace Os

#define HV_GIO(name) HV_LAZY_CALL(::Os::WaylandGio(), name)
