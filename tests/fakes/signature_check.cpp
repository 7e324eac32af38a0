/*
 * Checks request signatures with OpenSSL. The constructor parses a PEM public key once and accepts
 * only RSA or Ed25519 keys. verify base64-decodes the signature, then runs either a one-call
 * Ed25519 check or an RSA-PSS check with SHA-256. The key lives in a private struct behind the
 * header's pointer and is freed with the verifier.
 */
#include "tests/fakes/signature_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace quorvane::testing {

// Keeps OpenSSL types out of the header. The destructor frees the key, and EVP_PKEY_free accepts
// null, so a failed parse needs no special case.
struct SignatureVerifier::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SignatureVerifier::SignatureVerifier(const std::string& public_pem)
    : key_(std::make_unique<Key>()) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  if (bio) key_->pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A failed parse leaves errors on OpenSSL's per-thread queue; clearing them keeps them from
  // showing up in later OpenSSL calls on this thread.
  ERR_clear_error();
  if (!key_->pkey) throw std::invalid_argument("not a PEM public key");
  const int type = EVP_PKEY_get_base_id(key_->pkey);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_ED25519)
    throw std::invalid_argument("public key must be RSA or Ed25519");
}

SignatureVerifier::~SignatureVerifier() = default;

bool SignatureVerifier::verify(std::string_view message, std::string_view signature_base64) const {
  std::string signature;
  // A malformed or empty signature fails before any OpenSSL work is done.
  if (!base64_decode(signature_base64, signature) || signature.empty()) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  bool ok = false;
  // Ed25519 has no separate digest step, so it is checked in a single call with a null digest.
  if (EVP_PKEY_get_base_id(key_->pkey) == EVP_PKEY_ED25519) {
    ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
         EVP_DigestVerify(ctx, sig, signature.size(), data, message.size()) == 1;
  } else {
    EVP_PKEY_CTX* pctx = nullptr;
    // For RSA, the padding, MGF1 digest and salt length are set on the key context that
    // DigestVerifyInit hands back, before any data goes in. A signature made with any other salt
    // length fails.
    ok = EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key_->pkey) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
         EVP_DigestVerifyUpdate(ctx, data, message.size()) == 1 &&
         EVP_DigestVerifyFinal(ctx, sig, signature.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  // Failed checks leave errors queued; clearing them keeps a false result from affecting later
  // calls.
  ERR_clear_error();
  return ok;
}

bool base64_decode(std::string_view text, std::string& bytes) {
  // Maps a character to its 6-bit value, or -1 outside the standard alphabet, so the URL-safe '-'
  // and '_' are refused.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  bytes.clear();
  // Padding is required, so the length must be a multiple of 4; "" passes and yields no bytes.
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is accepted only as the third or fourth character of the final group, and once padding
      // starts every later character must also be '='.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = value(c)) < 0) {
        return false;
      }
    }
    // Four 6-bit values make 24 bits, written as up to three bytes, with one byte dropped per '='.
    // For example, "QQ==" gives 16,16,0,0, so n = 0x410000 and pad = 2, and only 0x41 is kept.
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    bytes += static_cast<char>(n >> 16 & 0xFF);
    if (pad < 2) bytes += static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) bytes += static_cast<char>(n & 0xFF);
  }
  return true;
}

}  // namespace quorvane::testing
