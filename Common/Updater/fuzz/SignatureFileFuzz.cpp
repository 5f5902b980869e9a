// Reads random bytes as a package's signature file with the versions and
// the package digest it is checked with:
//
//   latest version (4 bytes LE) | running version (4) | SHA-512 (64) | the signature file
//
// against a fixed key (its private half signed the seeds and is kept
// nowhere). Nothing may crash; the outcome must agree with the file's size
// and versions, and a valid one must stay valid only for its very bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Updater/PackageSignature.h"

namespace {

constexpr const char* kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA3D+P8pMIrecIbHAq+5+y/ulfBLd+y7Zrd5Gc64t0c8o=\n"
    "-----END PUBLIC KEY-----\n";

void Check(bool condition) {
    if (!condition) std::abort();
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 72) return 0;
    uint32_t latest = Le32(data), current = Le32(data + 4);
    const uint8_t* digest = data + 8;
    std::vector<uint8_t> file(data + 72, data + size);
    using Updater::SignatureCheck;
    SignatureCheck check = Updater::VerifySignedDigest(kPublicKey, digest, file, latest, current);

    uint32_t version = 0;
    const uint8_t* signature = nullptr;
    bool readable = Updater::ReadSignatureFile(file, version, signature);
    Check(readable == (file.size() == Updater::kSignatureFileSize));
    switch (check) {
        case SignatureCheck::BadSize: Check(!readable); break;
        case SignatureCheck::WrongVersion: Check(readable && version != latest); break;
        case SignatureCheck::NotNewer: Check(readable && version == latest && version <= current); break;
        case SignatureCheck::Mismatch:
        case SignatureCheck::Valid: Check(readable && version == latest && version > current); break;
        default: Check(false);  // the key is a good one and the digest is there
    }
    // Without the digest: never valid.
    Check(Updater::VerifySignedDigest(kPublicKey, nullptr, file, latest, current) != SignatureCheck::Valid);
    if (check == SignatureCheck::Valid) {
        // One bit of the signature or of the digest changed: refused.
        std::vector<uint8_t> changed = file;
        changed[4 + (size % 64)] ^= 0x01;
        Check(Updater::VerifySignedDigest(kPublicKey, digest, changed, latest, current) == SignatureCheck::Mismatch);
        uint8_t other[64];
        for (int i = 0; i < 64; ++i) other[i] = digest[i];
        other[size % 64] ^= 0x80;
        Check(Updater::VerifySignedDigest(kPublicKey, other, file, latest, current) == SignatureCheck::Mismatch);
    }
    return 0;
}
