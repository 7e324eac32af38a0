/*
 * Creates minisign key pairs and signatures for tests by running the minisign program as a child
 * process, and turns the public-key file into the base64 setting the updater reads. Each run sends
 * both output streams into a log file, whose text goes into the exception when the run fails.
 * minisign_sign writes its log into the secret key's folder and the signature beside the signed
 * file.
 */
#include "tests/fakes/release_server_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/base/os/child_run.h"

namespace quorvane::testing {

namespace {

// Reads the whole file in binary mode, so bytes come back exactly as stored; throws
// std::runtime_error when the file cannot be opened.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs minisign with `args`, input from the null device and output into `log`.
void run_minisign(const std::vector<std::string>& args, const std::filesystem::path& log) {
  // Truncates the log so a failure message shows only this run's output; one descriptor serves
  // both stdout and stderr.
  const os::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) throw std::runtime_error("cannot write " + log.string());
  os::ChildRun run;
  run.argv = {"minisign"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.out = os::ChildStream::file(out.get());
  run.err = os::ChildStream::file(out.get());
  const os::ChildResult result = os::run_child(run);
  if (!result.started())
    throw std::runtime_error("cannot run minisign (install the minisign package)");
  // args.front() is the mode flag (-G or -S), which names the failed step in the message.
  if (!result.succeeded())
    throw std::runtime_error("minisign " + args.front() + " failed: " + read_text(log));
}

}  // namespace

std::string MinisignKeys::pubkey_setting() const {
  const std::string file = read_text(public_key_file);
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a NUL: a 10-byte file
  // needs 4*4+1 = 17 bytes, and the returned length of 16 drops the NUL.
  std::string encoded(4 * ((file.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(file.data()),
                                     static_cast<int>(file.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

MinisignKeys make_minisign_keys(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  MinisignKeys keys{folder / "minisign.pub", folder / "minisign.key"};
  run_minisign(
      {"-G", "-W", "-f", "-p", keys.public_key_file.string(), "-s", keys.secret_key_file.string()},
      folder / "minisign.log");
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  const std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   keys.secret_key_file.string(),
                                   "-m",
                                   file.string(),
                                   "-x",
                                   signature.string(),
                                   "-t",
                                   trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(args, keys.secret_key_file.parent_path() / "minisign.log");
  return read_text(signature);
}

}  // namespace quorvane::testing
