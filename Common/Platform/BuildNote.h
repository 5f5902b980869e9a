#pragma once
// The build number of this system's programs, and the note that carries it
// in a program file, so that the Updater reads the version of the
// application installed beside it from the file itself (nothing is run).
//
// The note is an ELF note (section ".note.halvern.build", in a PT_NOTE
// segment): name "Halvern", type 1, and the build number as a 32-bit
// little-endian value. A program puts it in with HV_BUILD_NOTE() once, at
// namespace scope of one of its own source files (the application's main).
#include <cstdint>

#define HV_BUILD_NUMBER 64

namespace Platform {

// The build number ("64"): the current version the application gives the
// Updater (Platform::CUpdaterInfo), and the one its file carries.
inline constexpr int32_t kBuildNumber = HV_BUILD_NUMBER;
inline constexpr const char* kBuildNoteName = "Halvern";
inline constexpr uint32_t kBuildNoteType = 1;

}  // namespace Platform

#define HV_BUILD_NOTE_TEXT_(x) #x
#define HV_BUILD_NOTE_TEXT(x) HV_BUILD_NOTE_TEXT_(x)
#define HV_BUILD_NOTE()                                         \
    __asm__(".pushsection .note.halvern.build,\"a\",@note\n"    \
            ".balign 4\n"                                       \
            ".long 8\n"                                         \
            ".long 4\n"                                         \
            ".long 1\n"                                         \
            ".asciz \"Halvern\"\n"                              \
            ".balign 4\n"                                       \
            ".long " HV_BUILD_NOTE_TEXT(HV_BUILD_NUMBER) "\n"   \
            ".balign 4\n"                                       \
            ".popsection\n")
