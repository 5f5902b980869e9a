/*
 * Extracts a build number from an ELF program's note segments using bounded positional reads.
 * ReadBuildNote reopens the descriptor, validates the ELF header and walks the program headers.
 * Each acceptable PT_NOTE segment is copied into memory and handed to FindNote, and the first
 * match ends the search.
 */
#include "Updater/BuildNoteReader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/BuildNote.h"

namespace Updater {

namespace {

// The largest note segment looked at.
constexpr uint64_t kMaxNotes = 64 * 1024;

// Loops because pread may return fewer bytes than asked; reaching end of file first gives false,
// so a caller never uses a partly filled structure.
bool ReadAt(int fd, void* into, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(into) + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FindNote(const std::vector<uint8_t>& notes, uint64_t alignment, int32_t& number) {
    // Any alignment but 8, including 0 or 1, counts as 4.
    const uint64_t align = alignment == 8 ? 8 : 4;
    auto up = [&](uint64_t v) { return (v + align - 1) / align * align; };
    // The stored name length includes the terminating NUL.
    const size_t nameLength = std::strlen(Platform::kBuildNoteName) + 1;
    uint64_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        uint64_t name = at + sizeof header;
        // With alignment 4, a note at 0 with a 5-byte name and 4-byte value has its name at 12,
        // value at 20 and successor at 24.
        uint64_t desc = name + up(header.n_namesz);
        uint64_t next = desc + up(header.n_descsz);
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size() || next > notes.size()) return false;
        if (header.n_type == Platform::kBuildNoteType && header.n_namesz == nameLength && header.n_descsz == 4 &&
            std::memcmp(notes.data() + name, Platform::kBuildNoteName, nameLength) == 0) {
            const uint8_t* d = notes.data() + desc;
            // Assembled least significant byte first: 2A 01 00 00 gives 42 + 256 = 298.
            number = static_cast<int32_t>(uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) |
                                          (uint32_t{d[3]} << 24));
            return true;
        }
        at = next;
    }
    return false;
}

}  // namespace

bool ReadBuildNote(int fd, int32_t& buildNumber) {
    if (fd < 0) return false;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int file = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    bool found = false;
    struct stat st {};
    Elf64_Ehdr elf;
    // The table offset is bounded before the table size is added, so the sum cannot wrap.
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(file, &elf, sizeof elf, 0) &&
        std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 && elf.e_ident[EI_CLASS] == ELFCLASS64 &&
        elf.e_ident[EI_DATA] == ELFDATA2LSB && elf.e_phentsize == sizeof(Elf64_Phdr) && elf.e_phnum < 4096 &&
        elf.e_phoff <= static_cast<uint64_t>(st.st_size) &&
        elf.e_phoff + uint64_t{elf.e_phnum} * sizeof(Elf64_Phdr) <= static_cast<uint64_t>(st.st_size)) {
        for (uint16_t i = 0; i < elf.e_phnum && !found; ++i) {
            Elf64_Phdr segment;
            if (!ReadAt(file, &segment, sizeof segment, elf.e_phoff + uint64_t{i} * sizeof segment)) break;
            // An unsuitable segment is skipped, not fatal: a later one may hold the note.
            if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMaxNotes ||
                segment.p_offset > static_cast<uint64_t>(st.st_size) ||
                segment.p_filesz > static_cast<uint64_t>(st.st_size) - segment.p_offset)
                continue;
            std::vector<uint8_t> notes(static_cast<size_t>(segment.p_filesz));
            if (!ReadAt(file, notes.data(), notes.size(), segment.p_offset)) continue;
            int32_t number = 0;
            if (FindNote(notes, segment.p_align, number)) {
                // The caller's variable is written only on success.
                buildNumber = number;
                found = true;
            }
        }
    }
    ::close(file);
    return found;
}

}  // namespace Updater
