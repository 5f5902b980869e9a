/*
 * Finds and makes certificate and key pairs as PEM files in one folder, with nothing cached: each
 * lookup reads the disk again. Find lists the certificate files, sorts them, and takes each
 * through the same path: checked open, parse, subject match, then the key beside it and the test
 * that both belong together. EnsureCertificate calls Find first, makes and writes a new pair when
 * that fails, and calls Find again, so its answer rests on what can really be loaded. OpenSSL
 * objects pass to the caller only through a CertificateKeyPair.
 */
#include "TransportsEx/Tls/MachineCertificateStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Transports {

namespace {

// Must stay an array, not a pointer: Find takes its length as sizeof minus one, 9 characters here.
const char kCertSuffix[] = ".cert.pem";
const char kKeySuffix[] = ".key.pem";

bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Changes ASCII letters only, whatever the locale; bytes of 0x80 and above stay, so UTF-8
// sequences are not damaged.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Owned by root or by this process's user, not writable by the group or
// others; for keys also not readable by others.
bool Trusted(const struct stat& st, bool secret, std::string* why, const std::string& path) {
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me) {
        if (why) *why = path + ": owned by another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (why) *why = path + ": writable by others";
        return false;
    }
    // Only the bit for others counts here: a key of mode 0640 passes and one of 0644 does not,
    // though 0644 is accepted for a certificate.
    if (secret && (st.st_mode & S_IROTH)) {
        if (why) *why = path + ": readable by others";
        return false;
    }
    return true;
}

// Opens a regular file without following a symlink and checks it.
FILE* OpenChecked(const std::string& path, bool secret, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (why) *why = path + ": cannot be opened";
        return nullptr;
    }
    struct stat st;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read afterwards even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st, secret, why, path)) {
        // Trusted may have written a more exact reason, which is kept; this works only if the
        // caller passes in an empty string.
        if (why && why->empty()) *why = path + ": not a regular file";
        ::close(fd);
        return nullptr;
    }
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
    // still ours to close.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

// The data pointer leads into the BIO's own buffer, so the text is copied before BIO_free. A
// failure gives an empty text, which matches no subject because Find refuses an empty one
// beforehand.
std::string SubjectText(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return std::string();
    X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text = n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
    BIO_free(bio);
    return text;
}

// write may take only part of the text, so the loop goes on from `at`. A result of 0 counts as
// failure, or the loop might never end.
bool WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Writes `text` to `path` with `mode` under a temporary name, then renames.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary file lies in the same folder because rename replaces a file in one step only
    // within a file system. A leftover of that name is removed first, since O_EXCL would refuse
    // it.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The umask can take bits from the mode given to open, so fchmod sets it exactly. fsync comes
    // before the rename, so that after a crash the final name does not stand for content that
    // never reached the disk.
    const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string PemOf(int (*writer)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return std::string();
    std::string text;
    if (writer(bio, object) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        if (n > 0 && data) text.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return text;
}

int WriteCertificate(BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); }
// No cipher is given, so the key is stored unencrypted and can be loaded without a passphrase; the
// file mode guards it.
int WriteKey(BIO* bio, void* object) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

CertificateKeyPair::~CertificateKeyPair() { Reset(); }

void CertificateKeyPair::Reset() {
    if (certificate) X509_free(certificate);
    if (key) EVP_PKEY_free(key);
    certificate = nullptr;
    key = nullptr;
    certificatePath.clear();
}

CMachineCertificateStore::CMachineCertificateStore(std::string folder)
    : m_Folder(folder.empty() ? DefaultFolder() : std::move(folder)) {}

std::string CMachineCertificateStore::DefaultFolder() {
    const char* value = std::getenv(kFolderVariable);
    if (value && value[0]) return std::string(value);
    return std::string(kDefaultFolder);
}

std::string CMachineCertificateStore::FileStem(const Base::String& subject) {
    std::string stem;
    const std::string text = subject.IsNull() ? std::string() : subject.ToUtf8String();
    // Works on UTF-8 bytes, so a two-byte letter becomes two underscores. A slash is replaced too
    // ("a/b" gives "a_b"), which keeps the file inside the folder.
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        stem.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (stem.empty() || stem.find_first_not_of('.') == std::string::npos) stem = "certificate";
    return stem;
}

bool CMachineCertificateStore::Find(const Base::String& subject, CertificateKeyPair* out, std::string* why) const {
    if (why) why->clear();
    if (out) out->Reset();
    if (subject.IsNull() || subject.get_Length() == 0) {
        if (why) *why = "no subject";
        return false;
    }
    const std::string wanted = Lower(subject.ToUtf8String());
    struct stat folderStat;
    if (::lstat(m_Folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
        if (why) *why = m_Folder + ": no such folder";
        return false;
    }
    if (!Trusted(folderStat, false, why, m_Folder)) return false;

    std::vector<std::string> names;
    if (DIR* dir = ::opendir(m_Folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (EndsWith(name, kCertSuffix)) names.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the choice the same each time when several
    // certificates match.
    std::sort(names.begin(), names.end());
    std::string reason = "no certificate with that subject";
    for (const std::string& name : names) {
        const std::string certPath = m_Folder + "/" + name;
        std::string fileWhy;
        FILE* f = OpenChecked(certPath, false, &fileWhy);
        if (!f) {
            // Only the last refused file is reported. A certificate with another subject leaves
            // the reason as it was.
            reason = fileWhy;
            continue;
        }
        X509* certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!certificate) {
            // Entries left in the thread's OpenSSL error queue could be taken by a later
            // SSL_get_error for a failure of its own connection.
            ERR_clear_error();
            reason = certPath + ": not a PEM certificate";
            continue;
        }
        // A part of the subject is enough: "share" finds "CN=hvnshare".
        if (Lower(SubjectText(certificate)).find(wanted) == std::string::npos) {
            X509_free(certificate);
            continue;
        }
        // "web.cert.pem" has 12 characters; the first 12 - 9 = 3 give "web", hence "web.key.pem".
        const std::string keyPath = m_Folder + "/" + name.substr(0, name.size() - (sizeof(kCertSuffix) - 1)) + kKeySuffix;
        FILE* k = OpenChecked(keyPath, true, &fileWhy);
        EVP_PKEY* key = nullptr;
        if (k) {
            key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
            std::fclose(k);
            if (!key) fileWhy = keyPath + ": not a PEM private key";
        }
        if (!key || X509_check_private_key(certificate, key) != 1) {
            if (key && fileWhy.empty()) fileWhy = keyPath + ": does not match the certificate";
            ERR_clear_error();
            reason = fileWhy;
            if (key) EVP_PKEY_free(key);
            X509_free(certificate);
            continue;
        }
        // Both objects now belong to `out`, whose Reset frees them. Without `out` they are freed
        // here, so Find can serve as a mere test.
        if (out) {
            out->certificate = certificate;
            out->key = key;
            out->certificatePath = certPath;
        } else {
            X509_free(certificate);
            EVP_PKEY_free(key);
        }
        return true;
    }
    if (why) *why = reason;
    return false;
}

bool CMachineCertificateStore::EnsureCertificate(const Base::String& subject, std::string* why) const {
    if (Find(subject, nullptr, why)) return true;
    if (subject.IsNull() || subject.get_Length() == 0) return false;
    struct stat st;
    if (::lstat(m_Folder.c_str(), &st) != 0) {
        // Makes the last folder level only; a missing parent is a failure. EEXIST means that
        // someone else made it since the lstat, which is fine.
        if (::mkdir(m_Folder.c_str(), 0755) != 0 && errno != EEXIST) {
            if (why) *why = m_Folder + ": cannot be created";
            return false;
        }
    }

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool ok = key && certificate;
    const std::string commonName = subject.ToUtf8String();
    if (ok) {
        // A random positive 64-bit serial number.
        unsigned char serial[8];
        ok = RAND_bytes(serial, sizeof(serial)) == 1;
        serial[0] &= 0x7F;
        BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof(serial), nullptr) : nullptr;
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(certificate)) != nullptr;
        if (bn) BN_free(bn);
    }
    if (ok) {
        X509_NAME* name = X509_get_subject_name(certificate);
        // Version 2 stands for X.509 v3, as the field counts from zero. The start lies 3600
        // seconds back for peers whose clocks run a little late. Signing must stay last: it covers
        // all the fields set before it, and a later change would break the signature.
        ok = X509_set_version(certificate, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) &&
             X509_gmtime_adj(X509_getm_notAfter(certificate), 10L * 365 * 24 * 3600) &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
             X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, key) == 1 &&
             X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    const std::string stem = m_Folder + "/" + FileStem(subject);
    if (ok) {
        const std::string keyPem = PemOf(WriteKey, key);
        const std::string certPem = PemOf(WriteCertificate, certificate);
        // The key goes first because Find starts from certificate files: under a new stem, whoever
        // sees the certificate also finds its key.
        ok = !keyPem.empty() && !certPem.empty() && WriteFileAtomically(stem + kKeySuffix, keyPem, 0600) &&
             WriteFileAtomically(stem + kCertSuffix, certPem, 0644);
        if (!ok && why) *why = stem + ": the key pair cannot be written";
    } else if (why) {
        *why = "the key pair cannot be made";
    }
    ERR_clear_error();
    if (certificate) X509_free(certificate);
    if (key) EVP_PKEY_free(key);
    // When making the pair failed, Find is not called, so the reason set above survives; otherwise
    // Find replaces it.
    return ok && Find(subject, nullptr, why);
}

}  // namespace Transports
