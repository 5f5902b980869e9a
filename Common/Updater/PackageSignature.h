#pragma once
// The signature of an update package: a detached file of exactly 68 bytes,
// the package's version as a 32-bit little-endian number followed by an
// Ed25519 signature over the 76 bytes
//
//   "HVUPDATE" | version (4 bytes, little-endian) | SHA-512 of the package
//
// made with the maker's key (scripts/sign-update.sh). A package is accepted
// only when the signature verifies against the pinned public key, the signed
// version is the one the update information names and it is greater than
// the running version (compared as unsigned numbers); so an older signed
// package offered by a changed information file is refused too.
#include <cstdint>
#include <string>
#include <vector>

namespace Updater {

constexpr size_t kSignatureFileSize = 68;

enum class SignatureCheck {
    Valid,
    NoKey,            // no pinned key was built in
    BadKey,           // the pinned key is not an Ed25519 public key
    BadSize,          // the signature file is not 68 bytes
    WrongVersion,     // signed for another version than the information file names
    NotNewer,         // the signed version is not greater than the running one
    Unreadable,       // the package could not be read
    Mismatch,         // the signature does not verify
};

const char* SignatureCheckName(SignatureCheck check);

// Checks the package file at `packagePath` (native).
SignatureCheck VerifyPackageSignature(const std::string& publicKeyPem, const std::string& packagePath,
                                      const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                      uint32_t currentVersion);
// Checks the package open at `fd`, read with pread from its start (what is
// hashed is the open file, whatever its path names by then).
SignatureCheck VerifyPackageSignature(const std::string& publicKeyPem, int fd,
                                      const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                      uint32_t currentVersion);
// The check itself, on the package's SHA-512 (`digest`, null when the
// package could not be read: Unreadable once the rest has passed).
SignatureCheck VerifySignedDigest(const std::string& publicKeyPem, const uint8_t* digest,
                                  const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                  uint32_t currentVersion);

// The parts of a signature file; false unless it is exactly 68 bytes.
bool ReadSignatureFile(const std::vector<uint8_t>& signatureFile, uint32_t& version, const uint8_t*& signature);

// The SHA-512 of a file, or of the file open at `fd` from its start; false
// when it cannot be read.
bool Sha512OfFile(const std::string& path, uint8_t digest[64]);
bool Sha512OfDescriptor(int fd, uint8_t digest[64]);

}  // namespace Updater
