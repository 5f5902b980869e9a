// app_stub: a stand-in for a program that the code under test starts. Each
// run writes one record of what it was started with into a records folder
// and exits 0:
//
//   exe <path>      the program file that ran (/proc/self/exe)
//   arg <text>      one line per argument, argv[0] first
//   uid, euid, gid  the real and effective user and the real group
//   pid, sid        its process id and session id
//   cwd <path>      the working folder
//   env <entry>     one line per environment entry ("NAME=value")
//
// Fields are separated from their key by a tab; a backslash, tab or line end
// inside a value is written as \\, \t or \n. The record is written to a
// temporary name and renamed to "<pid>-<n>.rec", so a reader never sees a
// partial one.
//
// The records folder is named by HV_APP_STUB_RECORDS, else by the first line
// of the file "<program file>.records" beside the program (so that a copy
// started with another environment, e.g. as another user, still finds it).
// Without one the stub exits 3 and writes nothing. Its file carries the
// application's build note (Platform/BuildNote.h).
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/BuildNote.h"

// It stands in for the application, so its file carries the application's
// build note (what the Updater reads as the installed version).
HV_BUILD_NOTE();

extern char** environ;

namespace {

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string OwnProgram() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string RecordsFolder(const std::string& exe) {
    const char* named = std::getenv("HV_APP_STUB_RECORDS");
    if (named && *named) return named;
    std::ifstream in(exe + ".records");
    std::string line;
    if (in && std::getline(in, line)) return line;
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = OwnProgram();
    std::string folder = RecordsFolder(exe);
    if (folder.empty()) return 3;

    std::string text = "exe\t" + Escape(exe) + "\n";
    for (int i = 0; i < argc; ++i) text += "arg\t" + Escape(argv[i]) + "\n";
    text += "uid\t" + std::to_string(::getuid()) + "\n";
    text += "euid\t" + std::to_string(::geteuid()) + "\n";
    text += "gid\t" + std::to_string(::getgid()) + "\n";
    text += "pid\t" + std::to_string(::getpid()) + "\n";
    text += "sid\t" + std::to_string(::getsid(0)) + "\n";
    char cwd[PATH_MAX];
    text += "cwd\t" + Escape(::getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    for (char** e = environ; *e; ++e) text += "env\t" + Escape(*e) + "\n";

    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::string name = std::to_string(::getpid()) + "-" +
                       std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::string temporary = folder + "/." + name + ".tmp";
    std::string final = folder + "/" + name + ".rec";
    ::umask(022);
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return 4;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), final.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 4;
    }
    return 0;
}
