#include "engine/credentials/credential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "engine/base/atomic_file.h"
#include "engine/base/text.h"
#include "engine/credentials/user_dir.h"
#include "engine/model/json.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> member(const ReadJson& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string value = trim(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

CredentialPair read_credential_file(const fs::path& dir) {
  const auto text = read_text(dir / kCredentialFileName);
  if (!text) return {};
  const ReadJson doc = ReadJson::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  return {member(doc, "api_key_id"), member(doc, "private_key_pem")};
}

void write_credential_file(const fs::path& dir, const std::string& api_key_id,
                           const std::string& private_key_pem) {
  ensure_user_dir(dir);
  Json doc = Json::object();
  doc["api_key_id"] = api_key_id;
  doc["private_key_pem"] = private_key_pem;
  write_secret_file_atomic(dir / kCredentialFileName, doc.dump(2), ".creds");
}

void remove_credential_file(const fs::path& dir) {
  std::error_code ignored;
  fs::remove(dir / kCredentialFileName, ignored);
}

std::optional<std::string> read_marker(const fs::path& dir) {
  const auto text = read_text(dir / kMarkerFileName);
  if (!text) return std::nullopt;
  std::string content = trim(*text);
  if (content.empty()) return std::nullopt;
  return content;
}

void write_marker(const fs::path& dir, const std::string& backend) {
  ensure_user_dir(dir);
  const fs::path file = dir / kMarkerFileName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) fail("could not open", file, errno);
  std::size_t written = 0;
  while (written < backend.size()) {
    const ssize_t n = ::write(fd, backend.data() + written, backend.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail("could not write", file, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail("could not close", file, errno);
}

void remove_marker(const fs::path& dir) {
  const fs::path file = dir / kMarkerFileName;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail("could not delete", file, errno);
}

}  // namespace quorvane
