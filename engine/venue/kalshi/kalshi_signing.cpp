#include "engine/venue/kalshi/kalshi_signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

namespace quorvane {

namespace {

// Refuses at once instead of prompting on the terminal for a passphrase.
int no_passphrase(char*, int, int, void*) { return -1; }

// The latest OpenSSL reason, without anything from the input.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "OpenSSL error " + std::to_string(code);
}

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct KalshiSigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

KalshiSigningKey::KalshiSigningKey(Key* key) : key_(key) {}
KalshiSigningKey::~KalshiSigningKey() { delete key_; }

std::shared_ptr<const KalshiSigningKey> KalshiSigningKey::from_pem(std::string_view pem) {
  if (pem.find("-----BEGIN ENCRYPTED") != std::string_view::npos ||
      pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
    throw KalshiKeyError(
        "the key is protected by a passphrase; export it without one (unencrypted PEM)");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw KalshiKeyError("out of memory");
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr);
  BIO_free(bio);
  if (!pkey) {
    const std::string reason = openssl_reason();
    if (pem.find("PUBLIC KEY-----") != std::string_view::npos)
      throw KalshiKeyError("this is a public key; the private key is needed");
    if (pem.find("-----BEGIN") == std::string_view::npos)
      throw KalshiKeyError("no PEM block found (expected -----BEGIN PRIVATE KEY-----)");
    throw KalshiKeyError("not a readable private key (" + reason + ")");
  }
  auto* key = new Key{pkey};
  return std::shared_ptr<const KalshiSigningKey>(new KalshiSigningKey(key));
}

std::string KalshiSigningKey::sign_base64(std::string_view message) const {
  const int type = EVP_PKEY_get_base_id(key_->pkey);
  MdCtx md;
  if (!md.ctx) throw KalshiKeyError("out of memory");
  std::vector<unsigned char> signature;
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());

  if (type == EVP_PKEY_ED25519) {
    if (EVP_DigestSignInit(md.ctx, nullptr, nullptr, nullptr, key_->pkey) != 1 ||
        EVP_DigestSign(md.ctx, nullptr, &length, data, message.size()) != 1)
      throw KalshiKeyError("Ed25519 signing failed (" + openssl_reason() + ")");
    signature.resize(length);
    if (EVP_DigestSign(md.ctx, signature.data(), &length, data, message.size()) != 1)
      throw KalshiKeyError("Ed25519 signing failed (" + openssl_reason() + ")");
  } else if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md.ctx
    if (EVP_DigestSignInit(md.ctx, &pctx, EVP_sha256(), nullptr, key_->pkey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) != 1 ||
        EVP_DigestSignUpdate(md.ctx, data, message.size()) != 1 ||
        EVP_DigestSignFinal(md.ctx, nullptr, &length) != 1)
      throw KalshiKeyError("RSA-PSS signing failed (" + openssl_reason() + ")");
    signature.resize(length);
    if (EVP_DigestSignFinal(md.ctx, signature.data(), &length) != 1)
      throw KalshiKeyError("RSA-PSS signing failed (" + openssl_reason() + ")");
  } else {
    throw KalshiKeyError("unsupported key type for Kalshi signing (use an RSA or Ed25519 key)");
  }
  signature.resize(length);
  return base64_encode(
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

std::string base_path_of(std::string_view base_url) {
  std::string_view rest = base_url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

std::string kalshi_signed_path(std::string_view base_path, std::string_view call_path) {
  std::string path(base_path);
  path.append(call_path.substr(0, call_path.find('?')));
  return path;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += two ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quorvane
