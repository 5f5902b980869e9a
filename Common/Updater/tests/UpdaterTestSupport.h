#pragma once
// Shared pieces of the updater tests: folder snapshots, signing with the
// maker's script, the test key material, and a recording progress sink.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NetNamespace.h"  // RunProgram
#include "TempDir.h"
#include "Updater/Progress.h"

namespace updatertest {

namespace fs = std::filesystem;

inline std::string Pki(const std::string& name) { return std::string(HV_TEST_PKI) + "/" + name; }

// Every entry below `root`: relative path -> kind and bytes ("d" for a
// folder, "l:<target>" for a symlink, else the file's bytes).
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "d";
        else out[rel] = hvtest::ReadFile(it->path());
        if (it->is_symlink()) it.disable_recursion_pending();
    }
    return out;
}

// scripts/sign-update.sh KEY VERSION CAB; true when it wrote CAB.sig.
inline bool Sign(const std::string& key, int version, const std::string& cab) {
    std::string out;
    return hvtest::RunProgram({HV_SIGN_UPDATE, key, std::to_string(version), cab}, &out) == 0;
}

// The install folder as the tests begin with: "a" and "b" of the old version
// and nothing else.
inline void FreshInstall(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    hvtest::WriteFile(folder / "a", "old a");
    hvtest::WriteFile(folder / "b", "old b");
}

inline mode_t ModeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Records every progress call, and can set a cancel event on a given text.
class RecordingProgress : public Updater::IProgress {
public:
    void SetRange(int max) override { Add("range " + std::to_string(max)); }
    void SetPos(int position) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_LastPos = position;
    }
    void SetText(const char16_t* text) override {
        std::u16string t(text);
        std::string narrow;
        for (char16_t c : t) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        Add("text " + narrow);
        if (m_CancelOn && narrow.rfind(m_CancelPrefix, 0) == 0) m_CancelOn->Set();
    }
    void Done() override { Add("done"); }

    // Sets `event` as soon as a text beginning with `prefix` is shown.
    void CancelOnText(Os::Event* event, const std::string& prefix) {
        m_CancelOn = event;
        m_CancelPrefix = prefix;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Calls;
    }
    int LastPos() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_LastPos;
    }
    bool Saw(const std::string& call) {
        std::lock_guard<std::mutex> g(m_Lock);
        for (const std::string& c : m_Calls)
            if (c.rfind(call, 0) == 0) return true;
        return false;
    }

private:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Calls.push_back(call);
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    int m_LastPos = -1;
    Os::Event* m_CancelOn = nullptr;
    std::string m_CancelPrefix;
};

}  // namespace updatertest
