#include "UILib/Kit/Cursor.h"

namespace UILib {

namespace {

CCursor& Instance() {
    static CCursor cursors;
    return cursors;
}
[[maybe_unused]] CCursor& g_cursors = Instance();

}  // namespace

CCursor& CCursor::get_Instance() {
    return Instance();
}

}  // namespace UILib
