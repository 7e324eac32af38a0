/*
 * Parses minisign public keys and signatures, and checks a package against them with libsodium's
 * Ed25519. Both parsers decode base64 lines into fixed arrays and check exact lengths and the
 * two-byte algorithm tag. A signature tagged "ED" is prehashed: it signs the BLAKE2b hash of the
 * package rather than the package itself. Each verification checks the key id and the global
 * signature over signature and trusted comment before the package signature, and any mismatch
 * throws UpdateError. need_sodium runs at each public entry because any of them may be the first
 * to use the library.
 */
#include "desktop/update/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "desktop/update/update_error.h"

namespace marrowind::update {

namespace {

// Algorithm tag (2), key id (8), then the 32-byte Ed25519 public key.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// Algorithm tag (2), key id (8), then the 64-byte signature of the package or of its hash.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init may be called repeatedly; only a negative result means the library is unusable.
void need_sodium() {
  if (sodium_init() < 0) throw UpdateError("the signature library couldn't start");
}

// Splits on '\n' and strips one trailing '\r'. A final newline adds no empty last line, but blank
// lines in between are kept, so line positions match the file.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// Decodes standard base64 (padding required, nothing else allowed); false when it isn't.
bool decode_base64(std::string_view text, std::vector<unsigned char>& bytes) {
  if (text.empty()) return false;  // libsodium takes no null buffers
  // Decoded output is never longer than its input, so text.size() bytes is always enough room.
  bytes.assign(text.size(), 0);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and `end` must reach the end of the text: decoding that stops early
  // at a stray character fails instead of giving a shorter result.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  bytes.resize(length);
  return true;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, const std::vector<unsigned char>& from,
               std::size_t offset) {
  // Callers have already checked the vector's exact size, so offset + N stays in bounds.
  std::memcpy(to.data(), from.data() + offset, N);
}

// The global signature covers the 64-byte package signature followed by the trusted comment text.
// A changed comment or a swapped signature therefore fails here, before any package bytes are
// checked.
void check_key_and_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id)
    throw UpdateError("the update was signed with another key (key id " +
                      key_id_text(signature.key_id) + ", not this app's " +
                      key_id_text(key.key_id) + ")");
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    throw UpdateError("the update's trusted comment doesn't match its signature");
}

void check_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const unsigned char* message, std::size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0)
    throw UpdateError("the update's signature doesn't match the package");
}

}  // namespace

// The setting is base64 of a whole key file: it is decoded, split into lines, and its second line
// is decoded again. A first line without the comment prefix, or a key line that decodes to 41
// bytes, both fail with the same message.
MinisignPublicKey parse_minisign_public_key(std::string_view setting) {
  need_sodium();
  const auto fail = [] {
    return UpdateError("the update signing key isn't a minisign public key in base64");
  };
  std::vector<unsigned char> file;
  if (!decode_base64(setting, file)) throw fail();
  const std::string text(file.begin(), file.end());
  const auto lines = lines_of(text);
  std::vector<unsigned char> bytes;
  // rfind at position 0 tests only whether the line starts with the prefix.
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      !decode_base64(lines[1], bytes) || bytes.size() != kPublicKeyBytes || bytes[0] != 'E' ||
      bytes[1] != 'd')
    throw fail();
  MinisignPublicKey key;
  copy_into(key.key_id, bytes, 2);
  copy_into(key.key, bytes, 10);
  return key;
}

MinisignSignature parse_minisign_signature(std::string_view text) {
  need_sodium();
  const auto fail = [] { return UpdateError("the update's signature isn't a minisign signature"); };
  const auto lines = lines_of(text);
  // Needs four lines: untrusted comment, signature, trusted comment and global signature. Only the
  // trusted comment's text after its prefix is kept.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    throw fail();
  std::vector<unsigned char> bytes, global;
  if (!decode_base64(lines[1], bytes) || bytes.size() != kSignatureBytes ||
      !decode_base64(lines[3], global) || global.size() != 64)
    throw fail();
  MinisignSignature signature;
  // Tag "Ed" means the raw package and "ED" means its hash. Any other tag throws a message
  // distinct from the format error.
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.prehashed = false;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.prehashed = true;
  } else {
    throw UpdateError("the update's signature uses an algorithm this app doesn't know");
  }
  copy_into(signature.key_id, bytes, 2);
  copy_into(signature.signature, bytes, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, global, 0);
  return signature;
}

// Bytes are written in reverse order as uppercase hex, so key id bytes 01 02 … 08 print as
// "0807060504030201".
std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += digits[*it >> 4];
    text += digits[*it & 0xF];
  }
  return text;
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view message) {
  need_sodium();
  check_key_and_comment(key, signature);
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // Legacy signatures are checked over the raw bytes, prehashed ones over the 64-byte BLAKE2b hash
  // of them.
  if (!signature.prehashed) return check_signature(key, signature, bytes, message.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  check_signature(key, signature, hash.data(), hash.size());
}

// Works on an open descriptor, so the package is never copied whole into a buffer.
void verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          int fd) {
  need_sodium();
  check_key_and_comment(key, signature);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw_os_error("couldn't read the downloaded update", errno);
  const auto size = static_cast<std::size_t>(status.st_size);

  if (!signature.prehashed) {
    // The legacy form signs the message itself: map the file rather than copy it.
    if (size == 0) return check_signature(key, signature, nullptr, 0);
    // mmap rejects a zero length, which is why the empty file is checked above with a null
    // pointer.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) throw_os_error("couldn't read the downloaded update", errno);
    // The mapping is released on both the throwing and the returning path.
    try {
      check_signature(key, signature, static_cast<const unsigned char*>(mapped), size);
    } catch (...) {
      ::munmap(mapped, size);
      throw;
    }
    ::munmap(mapped, size);
    return;
  }

  // The prehashed form streams the file in 64 KiB chunks into one hash state, so memory use stays
  // the same for any package size.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  while (true) {
    // pread with an explicit offset leaves the descriptor's own position untouched; on EINTR the
    // same offset is read again.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_os_error("couldn't read the downloaded update", errno);
    }
    // Stops at end of file, not at the size fstat reported.
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  check_signature(key, signature, hash.data(), hash.size());
}

}  // namespace marrowind::update
