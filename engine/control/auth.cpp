/*
 * The constructor hashes "Bearer " and the token as one stream into a 32-byte BLAKE2b digest once;
 * accepts hashes the header the same way, since feeding two parts equals feeding their
 * concatenation, and compares the digests with sodium_memcmp.
 */
#include "engine/control/auth.h"

#include <sodium.h>

#include <stdexcept>

namespace quorvane::control {

namespace {

// The assertion ties the library's default digest size to the fixed 32-byte arrays used here.
static_assert(crypto_generichash_BYTES == 32);

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

void hash_into(std::array<unsigned char, 32>& out, std::string_view head, std::string_view tail) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                            head.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(tail.data()),
                            tail.size());
  crypto_generichash_final(&state, out.data(), out.size());
}

}  // namespace

TokenCheck::TokenCheck(std::string_view token) {
  ensure_sodium();
  hash_into(expected_, "Bearer ", token);
}

bool TokenCheck::accepts(std::string_view authorization) const {
  std::array<unsigned char, 32> given{};
  hash_into(given, authorization, {});
  return sodium_memcmp(given.data(), expected_.data(), given.size()) == 0;
}

}  // namespace quorvane::control
