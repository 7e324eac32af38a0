// Throw-away key pairs for tests, made fresh at run time (never stored in the
// repository): RSA-2048 and Ed25519 as PEM text.
#pragma once

#include <string>

namespace quorvane::testing {

struct TestKeyPair {
  std::string private_pem;  // PKCS#8 "BEGIN PRIVATE KEY"
  std::string public_pem;   // SubjectPublicKeyInfo "BEGIN PUBLIC KEY"
};

// Generated once per process and cached (RSA generation takes a moment).
const TestKeyPair& test_rsa_key();
const TestKeyPair& test_ed25519_key();

// A fresh RSA-2048 pair on every call.
TestKeyPair generate_rsa_key();
TestKeyPair generate_ed25519_key();

// `private_pem` re-written as an encrypted PKCS#8 PEM ("BEGIN ENCRYPTED
// PRIVATE KEY", AES-256-CBC) under `passphrase`.
std::string encrypt_private_pem(const std::string& private_pem, const std::string& passphrase);

// An EC P-256 private key (a kind that loads but cannot sign exchange calls).
std::string generate_ec_private_pem();

}  // namespace quorvane::testing
