/*
 * Reads back the record files that stub runs left in a folder and points a program copy at such a
 * folder. Each file name supplies the sort key; each line is split at its first tab, unescaped and
 * stored in the field its key names. The line format and the ".records" name must stay in step
 * with AppStub.cpp, which writes the one and reads the other.
 */
#include "AppStubRecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hvtest {

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Scanning left to right keeps an escaped backslash apart from a following letter: \\n
        // gives a backslash and an n, not a line end. A lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "<pid>-<monotonic ns>.rec": ordered by the time part.
long long TimeOf(const std::string& name) {
    size_t dash = name.find('-');
    if (dash == std::string::npos) return 0;
    return std::strtoll(name.c_str() + dash + 1, nullptr, 10);
}

}  // namespace

std::string AppStubRecord::Env(const std::string& name) const {
    for (const std::string& e : environment)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return std::string();
}

bool AppStubRecord::HasEnv(const std::string& name) const {
    for (const std::string& e : environment)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') return true;
    return false;
}

std::vector<AppStubRecord> ReadAppStubRecords(const std::string& folder) {
    std::vector<std::pair<long long, std::filesystem::path>> files;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no entries, so the result
    // is empty instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rec") == 0 && name[0] != '.')
            files.emplace_back(TimeOf(name), entry.path());
    }
    // Pairs compare by time first; equal times fall back to the path.
    std::sort(files.begin(), files.end());
    std::vector<AppStubRecord> records;
    for (const auto& file : files) {
        std::ifstream in(file.second);
        AppStubRecord r;
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::string key = line.substr(0, tab);
            std::string value = Unescape(line.substr(tab + 1));
            if (key == "exe") r.exe = value;
            else if (key == "arg") r.argv.push_back(value);
            else if (key == "uid") r.uid = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "euid") r.euid = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "gid") r.gid = static_cast<gid_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "pid") r.pid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
            else if (key == "sid") r.sid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
            else if (key == "cwd") r.cwd = value;
            else if (key == "env") r.environment.push_back(value);
        }
        records.push_back(std::move(r));
    }
    return records;
}

bool SetAppStubRecordsFolder(const std::string& exePath, const std::string& folder) {
    std::string path = exePath + ".records";
    {
        std::ofstream out(path, std::ios::trunc);
        out << folder << "\n";
        if (!out) return false;
    }
    // Set explicitly because the umask may have narrowed the mode, and a copy running as another
    // user must read the file.
    return ::chmod(path.c_str(), 0644) == 0;
}

}  // namespace hvtest
