/*
 * Decides whether an update package is acceptable and reports the outcome as one SignatureCheck
 * value. The path overload opens the file and passes its descriptor to the other overload, which
 * hashes the contents and hands the digest, or null when hashing failed, to VerifySignedDigest.
 * That function checks the key, the signature file's size, its version and finally the signature,
 * and the first failing check determines the result. Hashing comes before all of these, so even a
 * missing key is reported only after the package has been read.
 */
#include "Updater/PackageSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Updater {

const char* SignatureCheckName(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Valid: return "valid";
        case SignatureCheck::NoKey: return "no key";
        case SignatureCheck::BadKey: return "bad key";
        case SignatureCheck::BadSize: return "bad size";
        case SignatureCheck::WrongVersion: return "wrong version";
        case SignatureCheck::NotNewer: return "not newer";
        case SignatureCheck::Unreadable: return "unreadable";
        case SignatureCheck::Mismatch: return "mismatch";
    }
    return "?";
}

bool Sha512OfDescriptor(int fd, uint8_t digest[64]) {
    if (fd < 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1;
    // One 1 MiB buffer per thread, kept between calls; the contents are streamed through it, so
    // memory use does not grow with the package.
    static thread_local std::vector<uint8_t> buffer(1 << 20);
    off_t at = 0;
    while (ok) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Zero is the end of the file and leaves ok true, while an error has just cleared it. An
        // empty file therefore succeeds with the SHA-512 of no bytes.
        if (n <= 0) break;
        at += n;
        ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
    }
    unsigned int length = 0;
    // The digest is meaningful only when this function returns true.
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 64;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool Sha512OfFile(const std::string& path, uint8_t digest[64]) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = Sha512OfDescriptor(fd, digest);
    ::close(fd);
    return ok;
}

bool ReadSignatureFile(const std::vector<uint8_t>& signatureFile, uint32_t& version, const uint8_t*& signature) {
    if (signatureFile.size() != kSignatureFileSize) return false;
    // Each byte is widened before its shift, so a high byte of 0x80 or more does not land in the
    // sign bit of an int. Bytes 02 01 00 00 give 258.
    version = static_cast<uint32_t>(signatureFile[0]) | (static_cast<uint32_t>(signatureFile[1]) << 8) |
              (static_cast<uint32_t>(signatureFile[2]) << 16) | (static_cast<uint32_t>(signatureFile[3]) << 24);
    // Points into the caller's vector, so it holds only while that vector lives and is not
    // resized.
    signature = signatureFile.data() + 4;
    return true;
}

SignatureCheck VerifySignedDigest(const std::string& publicKeyPem, const uint8_t* digest,
                                  const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                  uint32_t currentVersion) {
    if (publicKeyPem.empty()) return SignatureCheck::NoKey;
    // The BIO reads the string's own memory without copying it, so the key text must outlive the
    // BIO, which is freed right after parsing.
    BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return SignatureCheck::BadKey;
    }
    // Starting from Mismatch means that a failure inside OpenSSL below, such as a context that
    // cannot be allocated, refuses the package as well.
    SignatureCheck result = SignatureCheck::Mismatch;
    uint32_t signedVersion = 0;
    const uint8_t* signature = nullptr;
    if (!ReadSignatureFile(signatureFile, signedVersion, signature)) {
        result = SignatureCheck::BadSize;
    } else if (signedVersion != latestVersion) {
        // With 7 announced and 5 running, a file signed for 6 ends here. With 5 announced and 5
        // running, a file signed for 5 passes this test and ends at the next one.
        result = SignatureCheck::WrongVersion;
    } else if (signedVersion <= currentVersion) {
        result = SignatureCheck::NotNewer;
    } else if (!digest) {
        result = SignatureCheck::Unreadable;
    } else {
        // 8 bytes of prefix, 4 of version and 64 of digest. The version bytes are copied as they
        // stand in the file, so the host's byte order plays no part.
        uint8_t message[76];
        std::memcpy(message, "HVUPDATE", 8);
        std::memcpy(message + 8, signatureFile.data(), 4);
        std::memcpy(message + 12, digest, 64);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest type, hence the null, and verifies the whole message in
        // one call. OpenSSL can also return negative values for errors, so only exactly 1 counts
        // as success.
        if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature, 64, message, sizeof message) == 1)
            result = SignatureCheck::Valid;
        EVP_MD_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
    return result;
}

SignatureCheck VerifyPackageSignature(const std::string& publicKeyPem, int fd,
                                      const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                      uint32_t currentVersion) {
    uint8_t digest[64];
    bool read = Sha512OfDescriptor(fd, digest);
    // The array is uninitialised when hashing failed, so null is passed instead of it.
    return VerifySignedDigest(publicKeyPem, read ? digest : nullptr, signatureFile, latestVersion, currentVersion);
}

SignatureCheck VerifyPackageSignature(const std::string& publicKeyPem, const std::string& packagePath,
                                      const std::vector<uint8_t>& signatureFile, uint32_t latestVersion,
                                      uint32_t currentVersion) {
    int fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open goes on with a negative descriptor, which the hash function refuses; the
    // result is Unreadable unless the key, size or version is rejected first.
    SignatureCheck result = VerifyPackageSignature(publicKeyPem, fd, signatureFile, latestVersion, currentVersion);
    if (fd >= 0) ::close(fd);
    return result;
}

}  // namespace Updater
