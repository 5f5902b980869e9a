// The OpenSSL functions this code calls, forwarded to libssl.so.3 and
// libcrypto.so.3, which are opened on the first of them (see
// OsLayer/LazyLibrary.h): a run that makes no TLS connection, hash or
// certificate never loads OpenSSL, and a start does not pay for its
// relocations. The prototypes are the library's own (its headers declare
// each of these functions).
#include <cstdarg>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ocsp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "OsLayer/LazyLibrary.h"

namespace {
Os::LazyLibrary g_Ssl("libssl.so.3");
Os::LazyLibrary g_Crypto("libcrypto.so.3");
}  // namespace

#define HV_SSL(name) HV_LAZY_CALL(g_Ssl, name)
#define HV_CRYPTO(name) HV_LAZY_CALL(g_Crypto, name)

extern "C" {

// libssl
uint16_t SSL_CIPHER_get_protocol_id(const SSL_CIPHER* a0) { return HV_SSL(SSL_CIPHER_get_protocol_id)(a0); }
long SSL_CTX_callback_ctrl(SSL_CTX* a0, int a1, void (*a2)(void)) { return HV_SSL(SSL_CTX_callback_ctrl)(a0, a1, a2); }
int SSL_CTX_check_private_key(const SSL_CTX* a0) { return HV_SSL(SSL_CTX_check_private_key)(a0); }
long SSL_CTX_ctrl(SSL_CTX* a0, int a1, long a2, void* a3) { return HV_SSL(SSL_CTX_ctrl)(a0, a1, a2, a3); }
void SSL_CTX_free(SSL_CTX* a0) { HV_SSL(SSL_CTX_free)(a0); }
X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* a0) { return HV_SSL(SSL_CTX_get_cert_store)(a0); }
SSL_CTX* SSL_CTX_new(const SSL_METHOD* a0) { return HV_SSL(SSL_CTX_new)(a0); }
int SSL_CTX_set_num_tickets(SSL_CTX* a0, size_t a1) { return HV_SSL(SSL_CTX_set_num_tickets)(a0, a1); }
uint64_t SSL_CTX_set_options(SSL_CTX* a0, uint64_t a1) { return HV_SSL(SSL_CTX_set_options)(a0, a1); }
void SSL_CTX_set_verify(SSL_CTX* a0, int a1, SSL_verify_cb a2) { HV_SSL(SSL_CTX_set_verify)(a0, a1, a2); }
void SSL_CTX_set_keylog_callback(SSL_CTX* a0, SSL_CTX_keylog_cb_func a1) { HV_SSL(SSL_CTX_set_keylog_callback)(a0, a1); }
int SSL_CTX_use_PrivateKey(SSL_CTX* a0, EVP_PKEY* a1) { return HV_SSL(SSL_CTX_use_PrivateKey)(a0, a1); }
int SSL_CTX_use_certificate(SSL_CTX* a0, X509* a1) { return HV_SSL(SSL_CTX_use_certificate)(a0, a1); }
long SSL_ctrl(SSL* a0, int a1, long a2, void* a3) { return HV_SSL(SSL_ctrl)(a0, a1, a2, a3); }
int SSL_export_keying_material(SSL* a0, unsigned char* a1, size_t a2, const char* a3, size_t a4,
                               const unsigned char* a5, size_t a6, int a7) {
    return HV_SSL(SSL_export_keying_material)(a0, a1, a2, a3, a4, a5, a6, a7);
}
int SSL_do_handshake(SSL* a0) { return HV_SSL(SSL_do_handshake)(a0); }
void SSL_free(SSL* a0) { HV_SSL(SSL_free)(a0); }
X509* SSL_get0_peer_certificate(const SSL* a0) { return HV_SSL(SSL_get0_peer_certificate)(a0); }
X509* SSL_get_certificate(const SSL* a0) { return HV_SSL(SSL_get_certificate)(a0); }
struct stack_st_X509* SSL_get0_verified_chain(const SSL* a0) { return HV_SSL(SSL_get0_verified_chain)(a0); }
SSL_CTX* SSL_get_SSL_CTX(const SSL* a0) { return HV_SSL(SSL_get_SSL_CTX)(a0); }
const SSL_CIPHER* SSL_get_current_cipher(const SSL* a0) { return HV_SSL(SSL_get_current_cipher)(a0); }
int SSL_get_error(const SSL* a0, int a1) { return HV_SSL(SSL_get_error)(a0, a1); }
void* SSL_get_ex_data(const SSL* a0, int a1) { return HV_SSL(SSL_get_ex_data)(a0, a1); }
struct stack_st_X509* SSL_get_peer_cert_chain(const SSL* a0) { return HV_SSL(SSL_get_peer_cert_chain)(a0); }
const char* SSL_get_version(const SSL* a0) { return HV_SSL(SSL_get_version)(a0); }
int SSL_has_pending(const SSL* a0) { return HV_SSL(SSL_has_pending)(a0); }
int SSL_is_init_finished(const SSL* a0) { return HV_SSL(SSL_is_init_finished)(a0); }
SSL* SSL_new(SSL_CTX* a0) { return HV_SSL(SSL_new)(a0); }
int SSL_read(SSL* a0, void* a1, int a2) { return HV_SSL(SSL_read)(a0, a1, a2); }
void SSL_set_accept_state(SSL* a0) { HV_SSL(SSL_set_accept_state)(a0); }
void SSL_set_bio(SSL* a0, BIO* a1, BIO* a2) { HV_SSL(SSL_set_bio)(a0, a1, a2); }
void SSL_set_connect_state(SSL* a0) { HV_SSL(SSL_set_connect_state)(a0); }
int SSL_set_ex_data(SSL* a0, int a1, void* a2) { return HV_SSL(SSL_set_ex_data)(a0, a1, a2); }
void SSL_set_msg_callback(SSL* a0, void (*a1)(int, int, int, const void*, size_t, SSL*, void*)) {
    HV_SSL(SSL_set_msg_callback)(a0, a1);
}
int SSL_version(const SSL* a0) { return HV_SSL(SSL_version)(a0); }
int SSL_write(SSL* a0, const void* a1, int a2) { return HV_SSL(SSL_write)(a0, a1, a2); }
const SSL_METHOD* TLS_client_method() { return HV_SSL(TLS_client_method)(); }
const SSL_METHOD* TLS_server_method() { return HV_SSL(TLS_server_method)(); }

// libcrypto
long BIO_ctrl(BIO* a0, int a1, long a2, void* a3) { return HV_CRYPTO(BIO_ctrl)(a0, a1, a2, a3); }
size_t BIO_ctrl_pending(BIO* a0) { return HV_CRYPTO(BIO_ctrl_pending)(a0); }
int BIO_free(BIO* a0) { return HV_CRYPTO(BIO_free)(a0); }
BIO* BIO_new(const BIO_METHOD* a0) { return HV_CRYPTO(BIO_new)(a0); }
int BIO_read(BIO* a0, void* a1, int a2) { return HV_CRYPTO(BIO_read)(a0, a1, a2); }
const BIO_METHOD* BIO_s_mem() { return HV_CRYPTO(BIO_s_mem)(); }
int BIO_write(BIO* a0, const void* a1, int a2) { return HV_CRYPTO(BIO_write)(a0, a1, a2); }
BIGNUM* BN_bin2bn(const unsigned char* a0, int a1, BIGNUM* a2) { return HV_CRYPTO(BN_bin2bn)(a0, a1, a2); }
void BN_free(BIGNUM* a0) { HV_CRYPTO(BN_free)(a0); }
ASN1_INTEGER* BN_to_ASN1_INTEGER(const BIGNUM* a0, ASN1_INTEGER* a1) { return HV_CRYPTO(BN_to_ASN1_INTEGER)(a0, a1); }
void ERR_clear_error() { HV_CRYPTO(ERR_clear_error)(); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* a0) { HV_CRYPTO(EVP_CIPHER_CTX_free)(a0); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return HV_CRYPTO(EVP_CIPHER_CTX_new)(); }
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* a0, int a1, int a2, void* a3) {
    return HV_CRYPTO(EVP_CIPHER_CTX_ctrl)(a0, a1, a2, a3);
}
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    return HV_CRYPTO(EVP_DecryptFinal_ex)(a0, a1, a2);
}
int EVP_DecryptInit_ex(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, ENGINE* a2, const unsigned char* a3,
                       const unsigned char* a4) {
    return HV_CRYPTO(EVP_DecryptInit_ex)(a0, a1, a2, a3, a4);
}
int EVP_DecryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    return HV_CRYPTO(EVP_DecryptUpdate)(a0, a1, a2, a3, a4);
}
int EVP_DigestFinal_ex(EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2) {
    return HV_CRYPTO(EVP_DigestFinal_ex)(a0, a1, a2);
}
int EVP_DigestInit_ex(EVP_MD_CTX* a0, const EVP_MD* a1, ENGINE* a2) { return HV_CRYPTO(EVP_DigestInit_ex)(a0, a1, a2); }
int EVP_DigestUpdate(EVP_MD_CTX* a0, const void* a1, size_t a2) { return HV_CRYPTO(EVP_DigestUpdate)(a0, a1, a2); }
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    return HV_CRYPTO(EVP_EncryptFinal_ex)(a0, a1, a2);
}
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, ENGINE* a2, const unsigned char* a3,
                       const unsigned char* a4) {
    return HV_CRYPTO(EVP_EncryptInit_ex)(a0, a1, a2, a3, a4);
}
int EVP_EncryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    return HV_CRYPTO(EVP_EncryptUpdate)(a0, a1, a2, a3, a4);
}
void EVP_MAC_CTX_free(EVP_MAC_CTX* a0) { HV_CRYPTO(EVP_MAC_CTX_free)(a0); }
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* a0) { return HV_CRYPTO(EVP_MAC_CTX_new)(a0); }
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    return HV_CRYPTO(EVP_MAC_fetch)(a0, a1, a2);
}
int EVP_MAC_final(EVP_MAC_CTX* a0, unsigned char* a1, size_t* a2, size_t a3) {
    return HV_CRYPTO(EVP_MAC_final)(a0, a1, a2, a3);
}
void EVP_MAC_free(EVP_MAC* a0) { HV_CRYPTO(EVP_MAC_free)(a0); }
int EVP_MAC_init(EVP_MAC_CTX* a0, const unsigned char* a1, size_t a2, const OSSL_PARAM a3[]) {
    return HV_CRYPTO(EVP_MAC_init)(a0, a1, a2, a3);
}
int EVP_MAC_update(EVP_MAC_CTX* a0, const unsigned char* a1, size_t a2) {
    return HV_CRYPTO(EVP_MAC_update)(a0, a1, a2);
}
void EVP_MD_CTX_free(EVP_MD_CTX* a0) { HV_CRYPTO(EVP_MD_CTX_free)(a0); }
EVP_MD_CTX* EVP_MD_CTX_new() { return HV_CRYPTO(EVP_MD_CTX_new)(); }
EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) { return HV_CRYPTO(EVP_MD_fetch)(a0, a1, a2); }
void EVP_MD_free(EVP_MD* a0) { HV_CRYPTO(EVP_MD_free)(a0); }
const char* EVP_MD_get0_name(const EVP_MD* a0) { return HV_CRYPTO(EVP_MD_get0_name)(a0); }
int EVP_MD_get_block_size(const EVP_MD* a0) { return HV_CRYPTO(EVP_MD_get_block_size)(a0); }
int EVP_MD_get_size(const EVP_MD* a0) { return HV_CRYPTO(EVP_MD_get_size)(a0); }
void EVP_PKEY_free(EVP_PKEY* a0) { HV_CRYPTO(EVP_PKEY_free)(a0); }
const EVP_MD* EVP_sha256() { return HV_CRYPTO(EVP_sha256)(); }
const EVP_MD* EVP_sha384() { return HV_CRYPTO(EVP_sha384)(); }
const EVP_CIPHER* EVP_aes_128_gcm() { return HV_CRYPTO(EVP_aes_128_gcm)(); }
const EVP_CIPHER* EVP_aes_256_gcm() { return HV_CRYPTO(EVP_aes_256_gcm)(); }
const EVP_CIPHER* EVP_chacha20_poly1305() { return HV_CRYPTO(EVP_chacha20_poly1305)(); }
unsigned char* HMAC(const EVP_MD* a0, const void* a1, int a2, const unsigned char* a3, size_t a4, unsigned char* a5,
                    unsigned int* a6) {
    return HV_CRYPTO(HMAC)(a0, a1, a2, a3, a4, a5, a6);
}
void OCSP_BASICRESP_free(OCSP_BASICRESP* a0) { HV_CRYPTO(OCSP_BASICRESP_free)(a0); }
void OCSP_CERTID_free(OCSP_CERTID* a0) { HV_CRYPTO(OCSP_CERTID_free)(a0); }
void OCSP_RESPONSE_free(OCSP_RESPONSE* a0) { HV_CRYPTO(OCSP_RESPONSE_free)(a0); }
int OCSP_basic_verify(OCSP_BASICRESP* a0, struct stack_st_X509* a1, X509_STORE* a2, unsigned long a3) {
    return HV_CRYPTO(OCSP_basic_verify)(a0, a1, a2, a3);
}
OCSP_CERTID* OCSP_cert_to_id(const EVP_MD* a0, const X509* a1, const X509* a2) {
    return HV_CRYPTO(OCSP_cert_to_id)(a0, a1, a2);
}
int OCSP_resp_find_status(OCSP_BASICRESP* a0, OCSP_CERTID* a1, int* a2, int* a3, ASN1_GENERALIZEDTIME** a4, ASN1_GENERALIZEDTIME** a5, ASN1_GENERALIZEDTIME** a6) {
    return HV_CRYPTO(OCSP_resp_find_status)(a0, a1, a2, a3, a4, a5, a6);
}
OCSP_BASICRESP* OCSP_response_get1_basic(OCSP_RESPONSE* a0) { return HV_CRYPTO(OCSP_response_get1_basic)(a0); }
int OCSP_response_status(OCSP_RESPONSE* a0) { return HV_CRYPTO(OCSP_response_status)(a0); }
void OPENSSL_cleanse(void* a0, size_t a1) { HV_CRYPTO(OPENSSL_cleanse)(a0, a1); }
int OPENSSL_sk_num(const OPENSSL_STACK* a0) { return HV_CRYPTO(OPENSSL_sk_num)(a0); }
void* OPENSSL_sk_value(const OPENSSL_STACK* a0, int a1) { return HV_CRYPTO(OPENSSL_sk_value)(a0, a1); }
OSSL_PARAM OSSL_PARAM_construct_end() { return HV_CRYPTO(OSSL_PARAM_construct_end)(); }
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* a0, char* a1, size_t a2) {
    return HV_CRYPTO(OSSL_PARAM_construct_utf8_string)(a0, a1, a2);
}
EVP_PKEY* PEM_read_PrivateKey(FILE* a0, EVP_PKEY** a1, pem_password_cb* a2, void* a3) {
    return HV_CRYPTO(PEM_read_PrivateKey)(a0, a1, a2, a3);
}
X509* PEM_read_X509(FILE* a0, X509** a1, pem_password_cb* a2, void* a3) {
    return HV_CRYPTO(PEM_read_X509)(a0, a1, a2, a3);
}
int PEM_write_bio_PrivateKey(BIO* a0, const EVP_PKEY* a1, const EVP_CIPHER* a2, const unsigned char* a3, int a4, pem_password_cb* a5, void* a6) {
    return HV_CRYPTO(PEM_write_bio_PrivateKey)(a0, a1, a2, a3, a4, a5, a6);
}
int PEM_write_bio_X509(BIO* a0, const X509* a1) { return HV_CRYPTO(PEM_write_bio_X509)(a0, a1); }
int RAND_bytes(unsigned char* a0, int a1) { return HV_CRYPTO(RAND_bytes)(a0, a1); }
int X509_NAME_add_entry_by_txt(X509_NAME* a0, const char* a1, int a2, const unsigned char* a3, int a4, int a5, int a6) {
    return HV_CRYPTO(X509_NAME_add_entry_by_txt)(a0, a1, a2, a3, a4, a5, a6);
}
int X509_NAME_print_ex(BIO* a0, const X509_NAME* a1, int a2, unsigned long a3) {
    return HV_CRYPTO(X509_NAME_print_ex)(a0, a1, a2, a3);
}
void X509_STORE_CTX_free(X509_STORE_CTX* a0) { HV_CRYPTO(X509_STORE_CTX_free)(a0); }
int X509_STORE_CTX_get1_issuer(X509** a0, X509_STORE_CTX* a1, X509* a2) {
    return HV_CRYPTO(X509_STORE_CTX_get1_issuer)(a0, a1, a2);
}
int X509_STORE_CTX_init(X509_STORE_CTX* a0, X509_STORE* a1, X509* a2, struct stack_st_X509* a3) {
    return HV_CRYPTO(X509_STORE_CTX_init)(a0, a1, a2, a3);
}
X509_STORE_CTX* X509_STORE_CTX_new() { return HV_CRYPTO(X509_STORE_CTX_new)(); }
int X509_check_private_key(const X509* a0, const EVP_PKEY* a1) { return HV_CRYPTO(X509_check_private_key)(a0, a1); }
int X509_digest(const X509* a0, const EVP_MD* a1, unsigned char* a2, unsigned int* a3) {
    return HV_CRYPTO(X509_digest)(a0, a1, a2, a3);
}
void X509_free(X509* a0) { HV_CRYPTO(X509_free)(a0); }
ASN1_INTEGER* X509_get_serialNumber(X509* a0) { return HV_CRYPTO(X509_get_serialNumber)(a0); }
X509_NAME* X509_get_subject_name(const X509* a0) { return HV_CRYPTO(X509_get_subject_name)(a0); }
ASN1_TIME* X509_getm_notAfter(const X509* a0) { return HV_CRYPTO(X509_getm_notAfter)(a0); }
ASN1_TIME* X509_getm_notBefore(const X509* a0) { return HV_CRYPTO(X509_getm_notBefore)(a0); }
ASN1_TIME* X509_gmtime_adj(ASN1_TIME* a0, long a1) { return HV_CRYPTO(X509_gmtime_adj)(a0, a1); }
X509* X509_new() { return HV_CRYPTO(X509_new)(); }
int X509_set_issuer_name(X509* a0, const X509_NAME* a1) { return HV_CRYPTO(X509_set_issuer_name)(a0, a1); }
int X509_set_pubkey(X509* a0, EVP_PKEY* a1) { return HV_CRYPTO(X509_set_pubkey)(a0, a1); }
int X509_set_version(X509* a0, long a1) { return HV_CRYPTO(X509_set_version)(a0, a1); }
int X509_sign(X509* a0, EVP_PKEY* a1, const EVP_MD* a2) { return HV_CRYPTO(X509_sign)(a0, a1, a2); }
OCSP_RESPONSE* d2i_OCSP_RESPONSE(OCSP_RESPONSE** a0, const unsigned char** a1, long a2) {
    return HV_CRYPTO(d2i_OCSP_RESPONSE)(a0, a1, a2);
}

// One argument after the key type, as EVP_PKEY_Q_keygen itself reads it: the
// curve's name for "EC", the modulus bits for "RSA", none for the others.
EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* a0, const char* a1, const char* a2, ...) {
    const auto keygen = HV_CRYPTO(EVP_PKEY_Q_keygen);
    va_list args;
    va_start(args, a2);
    EVP_PKEY* key;
    if (a2 && std::strcmp(a2, "EC") == 0) key = keygen(a0, a1, a2, va_arg(args, char*));
    else if (a2 && std::strcmp(a2, "RSA") == 0) key = keygen(a0, a1, a2, va_arg(args, size_t));
    else key = keygen(a0, a1, a2);
    va_end(args);
    return key;
}

}  // extern "C"
