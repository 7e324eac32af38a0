// Release signing for tests: a minisign key pair made at test time with the minisign
// program (no password), and signatures of files in both of its forms.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::testing {

struct MinisignKeys {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;

  // The updater's form of the public key: base64 of the public-key file.
  std::string pubkey_setting() const;
};

// Makes a key pair in `folder` (minisign -G -W). Throws std::runtime_error.
MinisignKeys make_minisign_keys(const std::filesystem::path& folder);

// The .minisig text of `file` signed with `keys` (minisign -S); `legacy` gives the old
// "Ed" form instead of the prehashed one. Throws std::runtime_error.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment = "marrowind test release",
                          bool legacy = false);

}  // namespace quorvane::testing
