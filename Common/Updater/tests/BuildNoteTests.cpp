// The build number read from a program file: the application's stand-in
// carries it; other programs, other files and damaged copies give none.
#include "Updater/BuildNoteReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/BuildNote.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Opens with O_PATH unless told otherwise: plain read calls fail on such a descriptor, so
// ReadBuildNote has to reach the contents another way.
bool ReadFrom(const fs::path& file, int32_t& number, int flags = O_PATH) {
    int fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = Updater::ReadBuildNote(fd, number);
    ::close(fd);
    return ok;
}

TEST(BuildNote, TheApplicationsFileCarriesItsBuildNumber) {
    int32_t number = 0;
    EXPECT_TRUE(ReadFrom(HV_APP_STUB_PATH, number));
    EXPECT_EQ(number, Platform::kBuildNumber);
    number = 0;
    EXPECT_TRUE(ReadFrom(HV_APP_STUB_PATH, number, O_RDONLY));
    // The literal pins the number as well, so changing kBuildNumber alone fails here.
    EXPECT_EQ(number, 64);
}

TEST(BuildNote, OtherFilesCarryNone) {
    hvtest::TempDir dir;
    const std::string stub = hvtest::ReadFile(HV_APP_STUB_PATH);
    // Guards the cases below, which cut the stub or patch bytes up to offset 54.
    ASSERT_GT(stub.size(), 4096u);
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
    } const cases[] = {
        {"another program", [] { return hvtest::ReadFile("/bin/true"); }},
        {"text", [] { return std::string("#!/bin/sh\necho 64\n"); }},
        {"empty", [] { return std::string(); }},
        {"its first bytes only", [&] { return stub.substr(0, 40); }},
        {"cut inside its note", [&] { return stub.substr(0, stub.find(std::string("Halvern\0", 8)) + 8); }},
        {"a 32-bit class", [&] {
             // Byte 4 of an ELF file is its class; 1 means 32-bit.
             std::string s = stub;
             s[4] = 1;
             return s;
         }},
        {"a wrong program header size", [&] {
             // Offset 54 holds the low byte of e_phentsize, 56 in a 64-bit file; here it becomes
             // 1.
             std::string s = stub;
             s[54] = 1;
             return s;
         }},
        {"program headers past the end", [&] {
             // The field is 8 little-endian bytes from offset 32, so byte 39 is the highest; 0x7f
             // there keeps the offset positive even when read as signed.
             std::string s = stub;
             s[32 + 7] = 0x7f;  // e_phoff's top byte
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "program";
        hvtest::WriteFile(file, c.bytes());
        // A marker value: a failed read must leave the caller's number as it was.
        int32_t number = -7;
        EXPECT_FALSE(ReadFrom(file, number));
        EXPECT_EQ(number, -7);
    }
    int32_t number = -7;
    EXPECT_FALSE(Updater::ReadBuildNote(-1, number));
    EXPECT_FALSE(ReadFrom(dir.path(), number));  // a folder
}

}  // namespace
