// What the credential store's tests share: a scripted keychain, a file's
// permission bits, a folder's names.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/credentials/keychain.h"
#include "tests/support/scoped_env.h"

namespace quorvane::testing {

// A keychain held in memory that fails where a test says.
class StubKeychain : public Keychain {
 public:
  bool answers = true;      // what available() says
  int fail_write_call = 0;  // the n-th write() throws (1-based); 0: none
  bool fail_reads = false;
  bool fail_erases = false;
  std::map<std::string, std::string> entries;
  int probes = 0, reads = 0, writes = 0, erases = 0;

  bool available() override {
    ++probes;
    return answers;
  }
  std::optional<std::string> read(const std::string& user) override {
    ++reads;
    if (fail_reads) throw KeychainError("stub: read refused");
    const auto it = entries.find(user);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& user, const std::string& secret) override {
    if (++writes == fail_write_call) throw KeychainError("stub: write refused");
    entries[user] = secret;
  }
  void erase(const std::string& user) override {
    ++erases;
    if (fail_erases) throw KeychainError("stub: delete refused");
    entries.erase(user);
  }
  int calls() const { return probes + reads + writes + erases; }
};

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvane::testing
