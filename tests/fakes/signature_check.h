// Verifies exchange request signatures the way the exchange does: RSA-PSS
// (SHA-256, MGF1-SHA-256, salt exactly 32 bytes) or Ed25519 over
// timestamp + METHOD + path, base64 with padding.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvane::testing {

class SignatureVerifier {
 public:
  // Reads a public key (PEM "BEGIN PUBLIC KEY"). Throws std::invalid_argument.
  explicit SignatureVerifier(const std::string& public_pem);
  ~SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  // True when `signature_base64` signs `message`. Thread-safe.
  bool verify(std::string_view message, std::string_view signature_base64) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// Strict standard base64 (padding required); false on any other character.
bool base64_decode(std::string_view text, std::string& bytes);

}  // namespace quorvane::testing
