// The compiled-in configuration: the manifest address's form, the release
// key (a minisign Ed25519 public key), the one version the updater reports,
// the window icon's pixels (32 x 32 RGBA, those of the bundle icon), the
// bundle icons as the bundle carries them, and that nothing the build ships
// (the window, the bundle, an install) has a way to another release address or
// key.
#include "desktop/app_config/app_config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "desktop/update/minisign.h"
#include "desktop/update/update_settings.h"
#include "tests/desktop/platform/window/window_process.h"
#include "tests/desktop/support/installed_app.h"
#include "tests/support/temp_dir.h"

namespace marrowind::config {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the file's bytes hold `name`, read a block at a time (the debug build's programs are
// hundreds of megabytes): each block is searched with the end of the one before it.
bool file_holds(const fs::path& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  std::string window;
  std::vector<char> block(std::size_t{1} << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const std::size_t kept = std::min(window.size(), name.size() - 1);
    window.erase(0, window.size() - kept);
    window.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(AppConfig, TheManifestAddressIsAnHttpsAddressOfTheNewestReleasesManifest) {
  const std::string address = app_config().updater.endpoint;
  EXPECT_EQ(address.size(), 85u) << address;
  // https://<host>/<account path>/releases/latest/download/latest.json
  static const std::regex kForm(
      R"(https://[a-z0-9.-]+\.[a-z]{2,}(/[A-Za-z0-9._~-]+)+/releases/latest/download/latest\.json)");
  EXPECT_TRUE(std::regex_match(address, kForm)) << address;
  EXPECT_TRUE(address.ends_with(kManifestPathEnding));
}

TEST(AppConfig, TheReleaseKeyIsAMinisignEd25519PublicKeyFile) {
  const std::string setting = app_config().updater.pubkey;
  EXPECT_EQ(setting.size(), 152u);

  // The public-key file: its comment naming the key id, then the key line.
  const std::vector<unsigned char> file = base64_decode(setting);
  const std::string text(file.begin(), file.end());
  std::smatch lines;
  static const std::regex kFile(
      "untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n");
  ASSERT_TRUE(std::regex_match(text, lines, kFile)) << text;

  // The key line: "Ed", the key id (8 bytes, little-endian), the Ed25519 key (32 bytes).
  const std::vector<unsigned char> key = base64_decode(lines[2].str());
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  char id[17];
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[9 - i]);
  EXPECT_EQ(std::string(id), lines[1].str());
  // A point on the curve (sodium refuses a malformed or small-order key here).
  unsigned char curve[crypto_scalarmult_curve25519_BYTES];
  EXPECT_EQ(crypto_sign_ed25519_pk_to_curve25519(curve, key.data() + 10), 0);

  // And the updater reads it as such.
  const update::MinisignPublicKey parsed = update::parse_minisign_public_key(setting);
  EXPECT_EQ(update::key_id_text(parsed.key_id), lines[1].str());
  EXPECT_TRUE(std::equal(parsed.key.begin(), parsed.key.end(), key.begin() + 10));
}

TEST(AppConfig, TheUpdaterReportsTheOneVersion) {
  EXPECT_EQ(std::string(app_config().version), "0.1.11");
  EXPECT_EQ(update::app_version(), app_config().version);
  const update::UpdateSettings built_in = update::built_in_update_settings();
  EXPECT_EQ(built_in.version, app_config().version);
  EXPECT_EQ(built_in.endpoint, app_config().updater.endpoint);
  EXPECT_EQ(built_in.pubkey, app_config().updater.pubkey);
}

TEST(AppConfig, TheWindowIconIsThe32PixelBundleIconAsRawRgba) {
  const RgbaImage& icon = app_config().window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.pixels.size(), 32u * 32u * 4u);

  GError* error = nullptr;
  const fs::path png = fs::path(QUORVANE_SOURCE_DIR) / "desktop/icons/32x32.png";
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(picture, nullptr) << error->message;
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) {
      if (pixels[y * stride + x] != icon.pixels[(y * 32 * 4) + x]) ++differing;
    }
  }
  g_object_unref(picture);
  EXPECT_EQ(differing, 0);

  const auto alpha = [&](int x, int y) { return icon.pixels[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);      // the tile's rounded corner
  EXPECT_EQ(alpha(16, 16), 255);  // the mascot
}

TEST(AppConfig, TheBundleCarriesItsIcons) {
  const fs::path bundle = marrowind::testing::marrowind_binary().parent_path();
  std::vector<std::string> names;
  for (const char* icon : app_config().bundle_icons) names.emplace_back(icon);
  EXPECT_EQ(names, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"}));

  const std::vector<std::pair<std::string, int>> pngs = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [name, size] : pngs) {
    int width = 0, height = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info((bundle / name).c_str(), &width, &height), nullptr) << name;
    EXPECT_EQ(width, size) << name;
    EXPECT_EQ(height, size) << name;
  }

  // icon.ico: reserved 0, type 1 (icon), then the number of images.
  const std::string ico = file_bytes(bundle / "icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_GE(static_cast<unsigned char>(ico[4]), 1);

  // icon.icns: "icns" and the file's length, then entries of a type and a length each, which
  // add up to the file.
  const std::string icns = file_bytes(bundle / "icons/icon.icns");
  const auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(icns[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(icns[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(icns[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(icns[at + 3]));
  };
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(4), icns.size());
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    types.push_back(icns.substr(at, 4));
    EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG") << types.back();
    const std::uint32_t length = be32(at + 4);
    ASSERT_GE(length, 8u) << types.back();
    at += length;
  }
  EXPECT_EQ(at, icns.size());
  for (const std::string type : {"icp5", "ic07", "ic08", "ic09", "ic13"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
}

// The variables the test programs take another release address and key from are not in the
// shipped window at all (a positive control: the driver, a test program, has them).
TEST(AppConfig, TheShippedWindowReadsNoOtherReleaseAddressOrKey) {
  for (const std::string name : {"QUORVANE_UPDATE_ENDPOINT", "QUORVANE_UPDATE_PUBKEY"}) {
    EXPECT_FALSE(file_holds(testing::marrowind_binary(), name)) << name;
    EXPECT_TRUE(file_holds(MARROWIND_DRIVER_BIN, name)) << name;
  }
}

// The files below `folder` (links not followed) whose bytes hold `name`, by relative path.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink() && file_holds(entry.path(), name)) {
      found.push_back(fs::relative(entry.path(), folder).string());
    }
  }
  return found;
}

// No program the build ships, in its bundle folder or anywhere `cmake --install` puts one,
// takes another release address or key: the test driver, which does, is in neither.
TEST(AppConfig, NothingInTheBundleOrAnInstallTakesAnotherReleaseAddressOrKey) {
  const fs::path bundle = testing::marrowind_binary().parent_path();
  const quorvane::testing::TempDir prefix;
  testing::install_build(prefix.path());
  for (const fs::path& folder : {bundle, prefix.path()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(files_holding(folder, "QUORVANE_UPDATE"), std::vector<std::string>{});
  }
  // What was looked through holds the programs.
  EXPECT_TRUE(fs::exists(bundle / "binaries/quorvane-engine"));
  EXPECT_TRUE(fs::exists(prefix / MARROWIND_INSTALL_FOLDER / "marrowind"));
  EXPECT_TRUE(fs::exists(prefix / "bin/quorvane-engine"));
}

}  // namespace
}  // namespace marrowind::config
