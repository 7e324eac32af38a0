// Request signing for the exchange's account-scoped calls: a private key read
// once from PEM, the signed message and its base64 signature.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

// A key that cannot be read or cannot sign. The message is a short reason and
// never contains key material.
class KalshiKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KalshiSigningKey {
 public:
  // Reads an unencrypted private key (PKCS#8 or PKCS#1) from PEM text. Never
  // asks for a passphrase. Throws KalshiKeyError.
  static std::shared_ptr<const KalshiSigningKey> from_pem(std::string_view pem);
  ~KalshiSigningKey();
  KalshiSigningKey(const KalshiSigningKey&) = delete;
  KalshiSigningKey& operator=(const KalshiSigningKey&) = delete;

  // Ed25519 signs plainly; RSA with PSS (SHA-256, MGF1-SHA-256, 32-byte
  // salt). Standard base64 with padding. Throws KalshiKeyError for other key
  // kinds. Safe to call from several threads at once.
  std::string sign_base64(std::string_view message) const;

 private:
  struct Key;
  explicit KalshiSigningKey(Key* key);
  Key* key_;
};

// The path component of a base address without any trailing "/":
// "https://host/trade-api/v2/" -> "/trade-api/v2".
std::string base_path_of(std::string_view base_url);

// The path that is signed: base path + call path, cut at the first "?".
std::string kalshi_signed_path(std::string_view base_path, std::string_view call_path);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace quorvane
