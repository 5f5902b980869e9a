#pragma once
// CMachineCertificateStore: the machine's store of TLS server certificates,
// a folder of PEM pairs: <stem>.cert.pem (the certificate) beside
// <stem>.key.pem (its private key). The TLS server device finds its
// certificate here by subject text.
//
// The folder is /var/lib/halvern-share/certificates, owned by root; the
// environment variable HV_MACHINE_CERTIFICATES names another one (tests, two
// instances on one machine). A file or the folder is used only when it
// belongs to root or to the user running the process and is not writable by
// the group or others (anyone who may replace a key could impersonate this
// machine); key files must not be readable by others either.
//
// A key pair is made per machine when its subject is missing
// (EnsureCertificate, run by the machine's set-up as root): an EC P-256 key
// and a self-signed certificate whose common name is the subject, valid for
// ten years. Nothing is ever shipped.
#include <memory>
#include <string>

#include "Base/String.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace Transports {

// A certificate with its private key (owned).
struct CertificateKeyPair {
    CertificateKeyPair() = default;
    ~CertificateKeyPair();
    CertificateKeyPair(const CertificateKeyPair&) = delete;
    CertificateKeyPair& operator=(const CertificateKeyPair&) = delete;
    void Reset();

    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    std::string certificatePath;
};

class CMachineCertificateStore {
public:
    static constexpr const char* kFolderVariable = "HV_MACHINE_CERTIFICATES";
    static constexpr const char* kDefaultFolder = "/var/lib/halvern-share/certificates";

    // The store in `folder`; an empty text means DefaultFolder().
    explicit CMachineCertificateStore(std::string folder = std::string());

    // HV_MACHINE_CERTIFICATES when set and not empty, else kDefaultFolder.
    static std::string DefaultFolder();
    const std::string& Folder() const { return m_Folder; }

    // The first pair (in file-name order) whose certificate's subject
    // (RFC 2253 text, e.g. "CN=hvnshare") contains `subject`, compared
    // without case, whose key file passes the checks above and matches the
    // certificate. False when there is none (`why` tells the reason). A null
    // or empty subject finds nothing.
    bool Find(const Base::String& subject, CertificateKeyPair* out, std::string* why = nullptr) const;

    // Find, or else make the folder (0755) when missing and a new key pair
    // for `subject` (key 0600, certificate 0644, written under temporary
    // names and renamed into place). True when a usable pair exists
    // afterwards.
    bool EnsureCertificate(const Base::String& subject, std::string* why = nullptr) const;

    // The file stem for a subject: letters, digits, '.', '-' and '_' kept,
    // every other character as '_'; "certificate" when nothing is left.
    static std::string FileStem(const Base::String& subject);

private:
    std::string m_Folder;
};

}  // namespace Transports
