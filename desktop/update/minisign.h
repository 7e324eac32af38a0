// Checking minisign signatures (Ed25519 through libsodium), in both of minisign's forms:
// the legacy "Ed" signature over the message itself and the "ED" signature over its
// BLAKE2b-512 hash. A signature counts only when its key id is the key's, it verifies
// against the message, and its global signature verifies over the signature and the
// trusted comment (so the comment can't be changed either).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace marrowind::update {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// From the updater's setting: base64 of a minisign public-key file (its comment line and
// its key line). Throws UpdateError.
MinisignPublicKey parse_minisign_public_key(std::string_view setting);

// From the text of a .minisig file. Throws UpdateError.
MinisignSignature parse_minisign_signature(std::string_view text);

// minisign's way of writing a key id: 16 hexadecimal digits.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// Throws UpdateError saying what doesn't hold.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view message);

// The same for the whole content of an open file, read from its start with pread (the
// file offset is left alone).
void verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

}  // namespace marrowind::update
