// The engine's libcrypto (OpenSSL) calls, loading libcrypto at the first of them
// (late_library.h). Only an exchange key uses them (venue/kalshi/kalshi_signing.cpp: read the
// key, sign a request), so a paper engine without a key never loads the library itself (libcurl's
// TLS brings it at the first request).
//
// Without the library no key can be read: each call answers as OpenSSL does when it fails (no
// object, 0), and the reason is logged once.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "engine/app/late_library.h"

#pragma GCC visibility push(hidden)

namespace {

// One pointer per OpenSSL function forwarded below, each typed by decltype of the library's own
// declaration, so a signature mismatch fails to compile. `loaded` holds what the LateLibrary
// reported as ready.
struct CryptoCalls {
  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_PrivateKey) pem_read_bio_private_key;
  decltype(&ERR_peek_last_error) err_peek_last_error;
  decltype(&ERR_clear_error) err_clear_error;
  decltype(&ERR_reason_error_string) err_reason_error_string;
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_PKEY_free) pkey_free;
  decltype(&EVP_PKEY_get_base_id) pkey_get_base_id;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestSignInit) digest_sign_init;
  decltype(&EVP_DigestSignUpdate) digest_sign_update;
  decltype(&EVP_DigestSignFinal) digest_sign_final;
  decltype(&EVP_DigestSign) digest_sign;
  decltype(&EVP_PKEY_CTX_set_rsa_padding) pkey_ctx_set_rsa_padding;
  decltype(&EVP_PKEY_CTX_set_rsa_mgf1_md) pkey_ctx_set_rsa_mgf1_md;
  decltype(&EVP_PKEY_CTX_set_rsa_pss_saltlen) pkey_ctx_set_rsa_pss_saltlen;
  bool loaded;
};

// Looks up each symbol by name in libcrypto.so.3; the second constructor argument states what is
// lost when the library can't be loaded.
CryptoCalls load() {
  quorvane::LateLibrary library("libcrypto.so.3", "no exchange key can be read or used");
  // Value-initialized, so every pointer starts null and loaded starts false.
  CryptoCalls calls{};
  library.take("BIO_new_mem_buf", calls.bio_new_mem_buf);
  library.take("BIO_free", calls.bio_free);
  library.take("PEM_read_bio_PrivateKey", calls.pem_read_bio_private_key);
  library.take("ERR_peek_last_error", calls.err_peek_last_error);
  library.take("ERR_clear_error", calls.err_clear_error);
  library.take("ERR_reason_error_string", calls.err_reason_error_string);
  library.take("EVP_MD_CTX_new", calls.md_ctx_new);
  library.take("EVP_MD_CTX_free", calls.md_ctx_free);
  library.take("EVP_PKEY_free", calls.pkey_free);
  library.take("EVP_PKEY_get_base_id", calls.pkey_get_base_id);
  library.take("EVP_sha256", calls.sha256);
  library.take("EVP_DigestSignInit", calls.digest_sign_init);
  library.take("EVP_DigestSignUpdate", calls.digest_sign_update);
  library.take("EVP_DigestSignFinal", calls.digest_sign_final);
  library.take("EVP_DigestSign", calls.digest_sign);
  library.take("EVP_PKEY_CTX_set_rsa_padding", calls.pkey_ctx_set_rsa_padding);
  library.take("EVP_PKEY_CTX_set_rsa_mgf1_md", calls.pkey_ctx_set_rsa_mgf1_md);
  library.take("EVP_PKEY_CTX_set_rsa_pss_saltlen", calls.pkey_ctx_set_rsa_pss_saltlen);
  // Callers check only loaded before using any pointer, so no individual pointer is tested.
  calls.loaded = library.ready();
  return calls;
}

// The library's calls, loaded by the first caller; nothing when it cannot be loaded.
const CryptoCalls* crypto() {
  // As a function-local static, the load runs once, at the first call, and concurrent first
  // callers wait for it to finish.
  static const CryptoCalls calls = load();
  return calls.loaded ? &calls : nullptr;
}

}  // namespace

extern "C" {

// These define the OpenSSL names themselves with C linkage, so the engine's calls bind here;
// hidden visibility keeps the definitions unexported. Each one forwards to the loaded function, or
// else gives OpenSSL's failure value.
BIO* BIO_new_mem_buf(const void* buf, int len) {
  const CryptoCalls* c = crypto();
  return c ? c->bio_new_mem_buf(buf, len) : nullptr;
}

int BIO_free(BIO* bio) {
  const CryptoCalls* c = crypto();
  // 0 is BIO_free's failure result.
  return c ? c->bio_free(bio) : 0;
}

EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bio, EVP_PKEY** key, pem_password_cb* cb, void* u) {
  const CryptoCalls* c = crypto();
  return c ? c->pem_read_bio_private_key(bio, key, cb, u) : nullptr;
}

unsigned long ERR_peek_last_error() {
  const CryptoCalls* c = crypto();
  // 0 means no error is queued, so callers see none without the library.
  return c ? c->err_peek_last_error() : 0;
}

void ERR_clear_error() {
  // There is nothing to clear when the library never loaded.
  if (const CryptoCalls* c = crypto()) c->err_clear_error();
}

const char* ERR_reason_error_string(unsigned long e) {
  const CryptoCalls* c = crypto();
  return c ? c->err_reason_error_string(e) : nullptr;
}

EVP_MD_CTX* EVP_MD_CTX_new() {
  const CryptoCalls* c = crypto();
  return c ? c->md_ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  // A null pointer returns before crypto(), so freeing nothing never triggers the library load.
  if (ctx == nullptr) return;
  if (const CryptoCalls* c = crypto()) c->md_ctx_free(ctx);
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
  // Same early return as EVP_MD_CTX_free, for the same reason.
  if (pkey == nullptr) return;
  if (const CryptoCalls* c = crypto()) c->pkey_free(pkey);
}

int EVP_PKEY_get_base_id(const EVP_PKEY* pkey) {
  const CryptoCalls* c = crypto();
  // EVP_PKEY_NONE is the answer for a key of no known type.
  return c ? c->pkey_get_base_id(pkey) : EVP_PKEY_NONE;
}

const EVP_MD* EVP_sha256() {
  const CryptoCalls* c = crypto();
  return c ? c->sha256() : nullptr;
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                       EVP_PKEY* pkey) {
  const CryptoCalls* c = crypto();
  // 0 is the failure return of every EVP sign and context-setting call here, as in OpenSSL itself.
  return c ? c->digest_sign_init(ctx, pctx, type, e, pkey) : 0;
}

int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t dsize) {
  const CryptoCalls* c = crypto();
  return c ? c->digest_sign_update(ctx, data, dsize) : 0;
}

int EVP_DigestSignFinal(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen) {
  const CryptoCalls* c = crypto();
  return c ? c->digest_sign_final(ctx, sigret, siglen) : 0;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs,
                   size_t tbslen) {
  const CryptoCalls* c = crypto();
  return c ? c->digest_sign(ctx, sigret, siglen, tbs, tbslen) : 0;
}

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int pad_mode) {
  const CryptoCalls* c = crypto();
  return c ? c->pkey_ctx_set_rsa_padding(ctx, pad_mode) : 0;
}

int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  const CryptoCalls* c = crypto();
  return c ? c->pkey_ctx_set_rsa_mgf1_md(ctx, md) : 0;
}

int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int saltlen) {
  const CryptoCalls* c = crypto();
  return c ? c->pkey_ctx_set_rsa_pss_saltlen(ctx, saltlen) : 0;
}

}  // extern "C"

#pragma GCC visibility pop
