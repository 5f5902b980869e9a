// updater_bench: installing a signed 50 MB update cabinet over the folder of
// the previous version, as the Updater does it (the signature check, then
// CCabFile::Extract with its staging folder, journal and commit), against a
// plain baseline in the same run: "gcab -x" into a fresh folder, "cp -a" of
// that over a copy of the install folder and "sync" of every file and
// folder of the copy (the Updater syncs its files and folders around the
// commit, so the baseline is on disk too). Best of 3 of each, taken in
// turn. Run it in a Release build:
//
//   scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release && build-rel/bench/updater_bench
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CabWriter.h"
#include "Updater/CabFile.h"
#include "Updater/PackageSignature.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Run(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Random(size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 4) {
        uint32_t v = rng();
        std::memcpy(&s[i], &v, std::min<size_t>(4, n - i));
    }
    return s;
}

// Text that compresses about 5:1.
std::string Text(size_t n, std::mt19937& rng) {
    static const char* words[] = {"halvern ", "share ", "cable ", "update ", "folder ", "sync ", "migration ",
                                  "remote ", "screen ", "transfer\n"};
    std::string s;
    while (s.size() < n) s += words[rng() % 10];
    s.resize(n);
    return s;
}

// The package: its files, about 50 MB in the cabinet.
std::vector<updatertest::CabEntry> Package(uint32_t seed, int version) {
    std::mt19937 rng(seed);
    std::vector<updatertest::CabEntry> entries;
    auto add = [&](const std::string& name, std::string data) {
        updatertest::CabEntry e;
        e.name = name;
        e.data = std::move(data);
        entries.push_back(std::move(e));
    };
    add("HVShare", "\x7f" "ELF" + Random(12 << 20, rng));
    add("HVService", "\x7f" "ELF" + Random(2 << 20, rng));
    add("Updater", "\x7f" "ELF" + Random(3 << 20, rng));
    for (int i = 0; i < 24; ++i) add("lib\\libpart" + std::to_string(i) + ".so", Random(1 << 20, rng));
    for (int i = 0; i < 40; ++i) add("share\\doc\\page" + std::to_string(i) + ".txt", Text(256 << 10, rng));
    for (int i = 0; i < 400; ++i)
        add("share\\icons\\icon" + std::to_string(i) + ".png", Random(8192 + (rng() % 16384), rng));
    add("version.txt", "version " + std::to_string(version) + "\n");
    return entries;
}

// The installed previous version: the same names, older bytes.
void WriteFolder(const fs::path& root, const std::vector<updatertest::CabEntry>& entries) {
    for (const updatertest::CabEntry& e : entries) {
        std::string rel = e.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(e.data.data(), 1, e.data.size(), f);
        std::fclose(f);
    }
}

// An Ed25519 key, and the 68-byte signature file of the package.
bool SignPackage(const std::string& cab, uint32_t version, std::string& publicPem, std::vector<uint8_t>& signature) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) return false;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    publicPem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    uint8_t message[76];
    std::memcpy(message, "HVUPDATE", 8);
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<uint8_t>(version >> (8 * i));
    bool ok = Updater::Sha512OfFile(cab, message + 12);
    signature.assign(68, 0);
    std::memcpy(signature.data(), message + 8, 4);
    size_t length = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = ok && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestSign(ctx, signature.data() + 4, &length, message, sizeof message) == 1 && length == 64;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

int main() {
    fs::path work = fs::temp_directory_path() / ("updater_bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::string cab = (work / "v65.cab").string();
    std::vector<updatertest::CabEntry> next = Package(65, 65);
    if (!updatertest::WriteCabinet(cab, next)) {
        std::fprintf(stderr, "updater_bench: the cabinet could not be written\n");
        return 1;
    }
    WriteFolder(work / "template", Package(64, 64));
    std::string publicPem;
    std::vector<uint8_t> signature;
    if (!SignPackage(cab, 65, publicPem, signature)) {
        std::fprintf(stderr, "updater_bench: the package could not be signed\n");
        return 1;
    }
    uint64_t payload = 0;
    for (const auto& e : next) payload += e.data.size();
    std::printf("cabinet %.1f MB (%zu files, %.1f MB unpacked) over an install folder of the previous version\n",
                fs::file_size(cab) / 1e6, next.size(), payload / 1e6);

    double best = 1e9, bestBaseline = 1e9, bestVerify = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Ours: signature, then the installation.
        fs::path install = work / "install";
        fs::remove_all(install);
        fs::copy(work / "template", install, fs::copy_options::recursive);
        Clock::time_point start = Clock::now();
        Updater::SignatureCheck check = Updater::VerifyPackageSignature(publicPem, cab, signature, 65, 64);
        double verify = Since(start);
        std::u16string cabWide(cab.begin(), cab.end());
        std::string folder = install.string();
        std::u16string folderWide(folder.begin(), folder.end());
        Updater::CCabFile file(cabWide.c_str());
        bool ok = check == Updater::SignatureCheck::Valid && file.Extract(folderWide.c_str(), nullptr);
        double ours = Since(start);
        if (!ok) {
            std::fprintf(stderr, "updater_bench: the installation failed\n");
            return 1;
        }
        // The baseline: gcab -x into a fresh folder, cp -a over a copy of the install folder.
        fs::path copy = work / "copy", fresh = work / "fresh";
        fs::remove_all(copy);
        fs::remove_all(fresh);
        fs::copy(work / "template", copy, fs::copy_options::recursive);
        fs::create_directories(fresh);
        start = Clock::now();
        bool baseOk = Run({"gcab", "-x", "-C", fresh.string(), cab}) == 0 &&
                      Run({"cp", "-a", fresh.string() + "/.", copy.string()}) == 0;
        // On disk as the Updater leaves it: every file and folder synced.
        std::vector<std::string> synced = {"sync", copy.string()};
        for (const auto& e : fs::recursive_directory_iterator(copy)) synced.push_back(e.path().string());
        baseOk = baseOk && Run(synced) == 0;
        double baseline = Since(start);
        if (!baseOk) {
            std::fprintf(stderr, "updater_bench: gcab, cp or sync failed\n");
            return 1;
        }
        std::printf("round %d: updater %.3f s (signature %.3f s), gcab -x + cp -a + sync %.3f s\n", round + 1, ours, verify,
                    baseline);
        best = std::min(best, ours);
        bestVerify = std::min(bestVerify, verify);
        bestBaseline = std::min(bestBaseline, baseline);
    }
    double ratio = best / bestBaseline;
    std::printf("best: updater %.3f s (signature %.3f s), baseline %.3f s, ratio %.2f (goal <= 1.25: %s)\n", best,
                bestVerify, bestBaseline, ratio, ratio <= 1.25 ? "met" : "missed");
    if (!std::getenv("HV_BENCH_KEEP")) fs::remove_all(work);
    return 0;
}
