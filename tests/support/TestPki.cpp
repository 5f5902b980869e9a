/*
 * Makes a throwaway certificate chain with OpenSSL: a self-signed authority, then a server
 * certificate signed by it, written out as PEM files. One helper builds both certificates and
 * another writes either a certificate or a private key. The authority has to come first, since the
 * server certificate takes its issuer name and signature from it.
 */
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace hvtest {

namespace {

// A null issuer gives the self-signed authority, with serial 1 and its own subject as issuer.
// Otherwise the result is a server certificate with serial 2.
X509* Certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer ? 2 : 1);
    // Valid from an hour ago until a day from now, which leaves room for a small clock difference.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, issuer ? NID_subject_alt_name : NID_basic_constraints,
                                              issuer ? "IP:127.0.0.1" : "critical,CA:TRUE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose flushes the buffered text, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

TestPki::TestPki()
    : m_Ca((m_Dir / "ca.pem").string()), m_Cert((m_Dir / "cert.pem").string()), m_Key((m_Dir / "key.pem").string()) {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* caCert = Certificate(caKey, "Halvern Test Authority", nullptr, nullptr);
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    X509* serverCert = Certificate(serverKey, "127.0.0.1", caCert, caKey);
    m_Ok = caKey && caCert && serverKey && serverCert && WritePem(m_Ca, caCert, nullptr) &&
           WritePem(m_Cert, serverCert, nullptr) && WritePem(m_Key, nullptr, serverKey);
    X509_free(caCert);
    X509_free(serverCert);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(serverKey);
}

}  // namespace hvtest
