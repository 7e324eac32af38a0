/*
 * Checks parse_release_manifest, which reads the JSON release manifest and takes the package for
 * this platform's key. A full manifest gives version, notes, date, URL and signature, and unknown
 * keys and other platforms are ignored. Notes and date become empty when they are missing, null or
 * of the wrong type, and a date also does when it isn't a full timestamp. Each failure is an
 * UpdateError whose text the tests compare exactly through error_of.
 */
#include "desktop/update/release_manifest.h"

#include <gtest/gtest.h>

#include "desktop/update/update_error.h"

namespace marrowind::update {
namespace {

// Returns "" on success, else the UpdateError text.
std::string error_of(const std::string& json) {
  try {
    parse_release_manifest(json);
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

TEST(ReleaseManifest, AFullManifestGivesItsRelease) {
  const Release release = parse_release_manifest(R"({
    "version": "0.1.12", "notes": "Faster fills.", "date": "2026-03-14T09:30:00+01:00",
    "packages": {"linux-x86_64": {"url": "https://example.com/m.tar.gz", "signature": "sig"},
                 "darwin-aarch64": {"url": "https://example.com/m.app.tar.gz"}},
    "extra": true})");
  EXPECT_EQ(release.version, "0.1.12");
  EXPECT_EQ(release.notes, "Faster fills.");
  EXPECT_EQ(release.date, "2026-03-14T09:30:00+01:00");
  EXPECT_EQ(release.url, "https://example.com/m.tar.gz");
  EXPECT_EQ(release.signature, "sig");
  // The checks above read the linux-x86_64 package, so they hold only where platform_key names it.
  EXPECT_STREQ(platform_key(), "linux-x86_64");
}

TEST(ReleaseManifest, NotesAndDateMayBeMissing) {
  const std::string package = R"("packages": {"linux-x86_64": {"url": "https://e/p"}})";
  // A missing or null value, a number for notes, and dates that aren't full timestamps
  // ("yesterday", or a date with no time) all give nullopt; a package without a signature gives an
  // empty signature.
  for (const std::string& extra : {std::string(), std::string(R"("notes": null, "date": null,)"),
                                   std::string(R"("notes": 5, "date": "yesterday",)"),
                                   std::string(R"("date": "2026-03-14",)")}) {
    SCOPED_TRACE(extra);
    const Release release =
        parse_release_manifest("{\"version\": \"1.0.0\", " + extra + package + "}");
    EXPECT_EQ(release.notes, std::nullopt);
    EXPECT_EQ(release.date, std::nullopt);
    EXPECT_EQ(release.signature, "");
  }
  // A timestamp with fractional seconds and a Z offset is kept as written.
  EXPECT_EQ(parse_release_manifest(R"({"version": "1.0.0", "date": "2026-03-14T09:30:00.123Z",)" +
                                   package + "}")
                .date,
            "2026-03-14T09:30:00.123Z");
}

TEST(ReleaseManifest, AMissingVersionPackageOrUrlIsAnError) {
  // Cases: JSON that isn't an object, a missing or non-string version, a version with a "v"
  // prefix, no packages or no entry for this platform, an entry that isn't an object, and a
  // missing or empty url.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"not json", "the release manifest isn't a JSON object"},
      {"[1, 2]", "the release manifest isn't a JSON object"},
      {R"({"packages": {"linux-x86_64": {"url": "https://e/p"}}})",
       "the release manifest names no version"},
      {R"({"version": 12, "packages": {"linux-x86_64": {"url": "https://e/p"}}})",
       "the release manifest names no version"},
      {R"({"version": "v0.1.12", "packages": {"linux-x86_64": {"url": "https://e/p"}}})",
       "the release manifest's version 'v0.1.12' isn't a version number"},
      {R"({"version": "0.1.12"})", "the release manifest has no package for linux-x86_64"},
      {R"({"version": "0.1.12", "packages": {"darwin-x86_64": {"url": "https://e/p"}}})",
       "the release manifest has no package for linux-x86_64"},
      {R"({"version": "0.1.12", "packages": {"linux-x86_64": "https://e/p"}})",
       "the release manifest has no package for linux-x86_64"},
      {R"({"version": "0.1.12", "packages": {"linux-x86_64": {"signature": "s"}}})",
       "the release manifest's linux-x86_64 package has no url"},
      {R"({"version": "0.1.12", "packages": {"linux-x86_64": {"url": ""}}})",
       "the release manifest's linux-x86_64 package has no url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(c.json), c.error);
  }
}

}  // namespace
}  // namespace marrowind::update
