/*
 * Generates throw-away keys with OpenSSL and turns them into PEM text. Each generator hands its
 * fresh EVP_PKEY to pem_pair, which writes the private key unencrypted and the public key into
 * memory BIOs, frees the key and copies the text out through bio_text. The cached accessors keep
 * one pair per process in function-local statics. encrypt_private_pem reads a PEM back through
 * read_private and rewrites it under a passphrase.
 */
#include "tests/fakes/test_keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace quorvane::testing {

namespace {

// Copies the BIO's memory buffer into a string and frees the BIO, so the caller must not touch
// that BIO again.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

TestKeyPair pem_pair(EVP_PKEY* pkey) {
  if (!pkey) throw std::runtime_error("test key generation failed");
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  const bool ok =
      PEM_write_bio_PrivateKey(priv, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      PEM_write_bio_PUBKEY(pub, pkey) == 1;
  // The key is freed and both BIOs are drained before `ok` is checked, so a failed write throws
  // without leaking either.
  EVP_PKEY_free(pkey);
  TestKeyPair pair{bio_text(priv), bio_text(pub)};
  if (!ok) throw std::runtime_error("test key PEM writing failed");
  return pair;
}

EVP_PKEY* read_private(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pkey) throw std::invalid_argument("not an unencrypted PEM private key");
  return pkey;
}

}  // namespace

TestKeyPair generate_rsa_key() { return pem_pair(EVP_RSA_gen(2048)); }

TestKeyPair generate_ed25519_key() {
  return pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

const TestKeyPair& test_rsa_key() {
  static const TestKeyPair key = generate_rsa_key();
  return key;
}

const TestKeyPair& test_ed25519_key() {
  static const TestKeyPair key = generate_ed25519_key();
  return key;
}

// Throws std::invalid_argument through read_private when the input is not an unencrypted PEM
// private key.
std::string encrypt_private_pem(const std::string& private_pem, const std::string& passphrase) {
  EVP_PKEY* pkey = read_private(private_pem);
  BIO* out = BIO_new(BIO_s_mem());
  const int ok = PEM_write_bio_PKCS8PrivateKey(
      out, pkey, EVP_aes_256_cbc(), const_cast<char*>(passphrase.data()),
      static_cast<int>(passphrase.size()), nullptr, nullptr);
  EVP_PKEY_free(pkey);
  std::string text = bio_text(out);
  if (ok != 1) throw std::runtime_error("encrypting the test key failed");
  return text;
}

std::string generate_ec_private_pem() {
  return pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")).private_pem;
}

}  // namespace quorvane::testing
