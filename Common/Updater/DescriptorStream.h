#pragma once
// A seekable GInputStream over an open descriptor, read with pread from the
// stream's own position: what libgcab reads is the open file itself, never
// the path it was opened by. Closing the stream leaves the descriptor open
// (it stays the caller's, who keeps it open while the stream is used).
#include <gio/gio.h>

namespace Updater {

GInputStream* NewDescriptorInputStream(int fd);

}  // namespace Updater
