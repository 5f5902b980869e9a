// Reads random bytes as the recovery journal a run that died left in its
// staging folder. Nothing may crash or hang; a journal that is accepted
// names only targets that pass the cabinet's name rules, staged names of
// this program and backups of their own targets, and writes back to the
// same journal; one that is refused yields no plan at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Updater/CabFile.h"

namespace {

using Updater::CCabFile;
using Updater::CJournal;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsDigits(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// A name below the install folder, as the journal writes it: the rules of
// the cabinet's names, "/" between components.
void CheckTarget(const std::string& target, std::string* leaf) {
    std::vector<std::string> parts;
    Check(CCabFile::SplitName(target, parts) && !parts.empty());
    std::string joined;
    for (const std::string& p : parts) {
        Check(p.find('/') == std::string::npos && p.find('\\') == std::string::npos);
        joined += (joined.empty() ? "" : "/") + p;
    }
    Check(joined == target);
    if (leaf) *leaf = parts.back();
}

bool SameJournal(const CJournal& a, const CJournal& b) {
    if (a.folders != b.folders || a.files.size() != b.files.size()) return false;
    for (size_t i = 0; i < a.files.size(); ++i)
        if (a.files[i].target != b.files[i].target || a.files[i].staged != b.files[i].staged ||
            a.files[i].backup != b.files[i].backup)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CJournal journal;
    if (!CCabFile::ReadJournal(text, journal)) {
        Check(journal.folders.empty() && journal.files.empty());
        return 0;
    }
    for (const std::string& folder : journal.folders) CheckTarget(folder, nullptr);
    for (const CJournal::File& f : journal.files) {
        std::string leaf;
        CheckTarget(f.target, &leaf);
        Check(f.staged.size() >= 7 && f.staged[0] == 'f' && IsDigits(f.staged, 1));
        if (!f.backup.empty()) {
            std::string stem = leaf + ".old";
            Check(f.backup.compare(0, stem.size(), stem) == 0);
            Check(f.backup.size() == stem.size() ||
                  (f.backup.size() <= stem.size() + 2 && IsDigits(f.backup, stem.size())));
        }
    }
    std::string written = CCabFile::WriteJournal(journal);
    CJournal back;
    Check(CCabFile::ReadJournal(written, back));
    Check(SameJournal(journal, back));
    Check(CCabFile::WriteJournal(back) == written);
    return 0;
}
