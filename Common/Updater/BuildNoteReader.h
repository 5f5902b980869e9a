#pragma once
// The build number a program file carries (Platform/BuildNote.h), read from
// the file, never by running it.
#include <cstdint>

namespace Updater {

// Reads the note of the 64-bit little-endian ELF program open at `fd` (any
// descriptor of it, O_PATH too; the file is read through /proc/self/fd).
// False when the file is no such program, has no such note, or holds a
// note that is not whole; every size and offset is checked against the file.
bool ReadBuildNote(int fd, int32_t& buildNumber);

}  // namespace Updater
