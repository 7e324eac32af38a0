/*
 * Exercises minisign key and signature parsing and verification. Helpers convert between raw bytes
 * and base64 and split or rejoin signature and key files line by line, so a test can take a
 * known-good fixture, change one field and reassemble it. verdict runs parse_minisign_public_key,
 * parse_minisign_signature and verify_minisign and reduces the outcome to one error string, so
 * each case can check the exact message. The public-key setting is the whole .pub file
 * base64-encoded, while a signature is passed as its multi-line text. The last test signs a
 * generated file with keys made by the minisign program, in both legacy and prehashed forms, and
 * checks verify_minisign_file against a file descriptor.
 */
#include "desktop/update/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "desktop/update/update_error.h"
#include "engine/base/os/unique_fd.h"
#include "tests/fakes/release_server_signing.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"

namespace marrowind::update {
namespace {

using quorvane::os::UniqueFd;
using quorvane::testing::read_fixture;

std::string base64(const std::string& bytes) {
  // sodium_base64_ENCODED_LEN counts a terminating NUL, so the buffer is one byte longer than the
  // text.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL so the string holds only base64 characters; for example, 3 bytes become exactly
  // 4 characters.
  text.resize(text.size() - 1);
  return text;
}

std::string unbase64(const std::string& text) {
  // Decoded bytes never outnumber the input characters, so text.size() is enough room; length
  // reports how many bytes were written.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

// Splits on '\n' and drops the separators. A trailing newline gives no empty last element because
// the loop stops once begin reaches the end: "a\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the
// empty middle line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    out.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

// Undoes lines for text that ends in a newline: every part gets a '\n', so joined(lines(x)) == x
// when x ends with one.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& p : parts) text += p + "\n";
  return text;
}

// The error text of verifying, or "" when it verifies.
std::string verdict(const std::string& pubkey_setting, const std::string& signature_text,
                    const std::string& message) {
  try {
    verify_minisign(parse_minisign_public_key(pubkey_setting),
                    parse_minisign_signature(signature_text), message);
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

// The same message signed once in each form; the first test uses "prehashed" in the name to tell
// which form to expect.
const char* kForms[] = {"message.txt.legacy_Ed.minisig", "message.txt.prehashed_ED.minisig"};

TEST(Minisign, BothFormsOfThePublishedTestVectorVerify) {
  const std::string key = base64(read_fixture("minisign/minisign.pub"));
  const std::string message = read_fixture("minisign/message.txt");
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const std::string signature = read_fixture(std::string("minisign/") + form);
    EXPECT_EQ(verdict(key, signature, message), "");
    EXPECT_EQ(parse_minisign_signature(signature).prehashed,
              std::string(form).find("prehashed") != std::string::npos);
    // rfind(..., 0) can only match at position 0, so this checks that the trusted comment starts
    // with "timestamp:".
    EXPECT_EQ(parse_minisign_signature(signature).trusted_comment.rfind("timestamp:", 0), 0u);
  }
  EXPECT_EQ(key_id_text(parse_minisign_public_key(key).key_id), "E7620F1842B4E81F");
}

TEST(Minisign, AnyChangeToMessageCommentKeyIdOrKeyFails) {
  const std::string pub = read_fixture("minisign/minisign.pub");
  const std::string key = base64(pub);
  const std::string message = read_fixture("minisign/message.txt");

  // The public key with one bit of the key itself flipped (key id unchanged).
  auto pub_lines = lines(pub);
  std::string key_bytes = unbase64(pub_lines[1]);
  key_bytes[20] ^= 0x01;
  pub_lines[1] = base64(key_bytes);
  const std::string other_key = base64(joined(pub_lines));

  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const std::string signature = read_fixture(std::string("minisign/") + form);
    // The signature lines are: 0 the untrusted comment, 1 the base64 algorithm, key id and
    // signature, 2 the trusted comment, and 3 the global signature.
    auto parts = lines(signature);

    EXPECT_EQ(verdict(key, signature, "tesT"), "the update's signature doesn't match the package");
    // A single appended byte is enough to break the signature over the message.
    EXPECT_EQ(verdict(key, signature, message + "\n"),
              "the update's signature doesn't match the package");

    auto comment = parts;
    // Changing only the trusted comment leaves the message signature valid, so the failure has to
    // come from the comment's own signature, which has its own message.
    comment[2] += "x";
    EXPECT_EQ(verdict(key, joined(comment), message),
              "the update's trusted comment doesn't match its signature");

    auto key_id = parts;
    std::string signature_bytes = unbase64(key_id[1]);
    // Byte 2 is the first key-id byte after the two algorithm bytes; the expected text shows that
    // key_id_text prints it as the last pair, turning 1F into 1E.
    signature_bytes[2] ^= 0x01;
    key_id[1] = base64(signature_bytes);
    EXPECT_EQ(verdict(key, joined(key_id), message),
              "the update was signed with another key (key id E7620F1842B4E81E, not this app's "
              "E7620F1842B4E81F)");

    // This only requires some failure: the key id still matches, and the message for a wrong key
    // with a matching id isn't pinned here.
    EXPECT_NE(verdict(other_key, signature, message), "");
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  const std::string signature = read_fixture("minisign/message.txt.prehashed_ED.minisig");
  // Refused settings: text that isn't base64, a comment with no key line, a key line too short, a
  // bare key line with no comment line, and an empty string.
  for (const std::string& setting :
       {std::string("not base64!"), base64("untrusted comment: x\n"),
        base64("untrusted comment: x\nRWQf6LRC\n"),
        base64(lines(read_fixture("minisign/minisign.pub"))[1] + "\n"), std::string()}) {
    SCOPED_TRACE(setting);
    EXPECT_THROW(parse_minisign_public_key(setting), UpdateError);
  }
  auto parts = lines(signature);
  std::string bytes = unbase64(parts[1]);
  // Byte 1 is the second algorithm byte, so replacing it gives an algorithm tag the parser doesn't
  // know.
  bytes[1] = 'x';
  auto unknown = parts;
  unknown[1] = base64(bytes);
  try {
    parse_minisign_signature(joined(unknown));
    ADD_FAILURE();
  } catch (const UpdateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the update's signature uses an algorithm this app doesn't know");
  }
  // Refused signature texts: empty text, text missing the global signature line, a trusted comment
  // without its prefix, and a signature line with its first four base64 characters (three bytes)
  // removed.
  for (const std::string& text :
       {std::string(), joined({parts[0], parts[1], parts[2]}),
        joined({parts[0], parts[1], "comment without its prefix", parts[3]}),
        joined({parts[0], parts[1].substr(4), parts[2], parts[3]})}) {
    EXPECT_THROW(parse_minisign_signature(text), UpdateError) << text;
  }
}

TEST(Minisign, FilesSignedByTheMinisignProgramVerifyInBothForms) {
  quorvane::testing::TempDir dir;
  const auto keys = quorvane::testing::make_minisign_keys(dir / "keys");
  const auto other_keys = quorvane::testing::make_minisign_keys(dir / "other");
  // Three MiB plus 17 bytes, filled with a pattern that depends on position, so the flip of the
  // middle byte below really changes the content.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 5);
  const auto path = dir / "package.tar.gz";
  quorvane::testing::write_file(path, content);
  const UniqueFd file(::open(path.c_str(), O_RDONLY));

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto signature =
        parse_minisign_signature(quorvane::testing::minisign_sign(keys, path, "v0.1.12", legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "v0.1.12");
    // The next pass of the loop verifies through the same descriptor again, so these checks need
    // each verification to work wherever an earlier one left the file offset.
    EXPECT_NO_THROW(verify_minisign_file(parse_minisign_public_key(keys.pubkey_setting()),
                                         signature, file.get()));
    EXPECT_THROW(verify_minisign_file(parse_minisign_public_key(other_keys.pubkey_setting()),
                                      signature, file.get()),
                 UpdateError);
  }

  // One flipped byte anywhere fails both forms.
  const auto legacy =
      parse_minisign_signature(quorvane::testing::minisign_sign(keys, path, "c", true));
  const auto prehashed =
      parse_minisign_signature(quorvane::testing::minisign_sign(keys, path, "c", false));
  // Flips bit 0x40 of the middle byte after both signatures were made, rewrites the file and opens
  // a fresh descriptor on it.
  content[content.size() / 2] ^= 0x40;
  quorvane::testing::write_file(path, content);
  const UniqueFd changed(::open(path.c_str(), O_RDONLY));
  const auto key = parse_minisign_public_key(keys.pubkey_setting());
  EXPECT_THROW(verify_minisign_file(key, legacy, changed.get()), UpdateError);
  EXPECT_THROW(verify_minisign_file(key, prehashed, changed.get()), UpdateError);
}

}  // namespace
}  // namespace marrowind::update
