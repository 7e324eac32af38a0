/*
 * Turns the manifest's JSON text into a Release. The text is parsed without exceptions, the
 * version must be non-empty and accepted by parse_semantic_version, notes and date are taken when
 * they are strings, and a date of the wrong shape is dropped. The package is the object under
 * "packages" keyed by platform_key, and it must carry a url.
 */
#include "desktop/update/release_manifest.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "desktop/update/semantic_version.h"
#include "desktop/update/update_error.h"

namespace marrowind::update {

namespace {

std::optional<std::string> optional_text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  // Any non-string value, null included, counts as missing, so "notes": null reads like no notes
  // at all.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_rfc3339(const std::string& text) {
  static const std::regex format(
      R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  return std::regex_match(text, format);
}

}  // namespace

const char* platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no release package is named for this processor"
#endif
}

Release parse_release_manifest(std::string_view json_text) {
  // The third argument turns parse errors into a discarded value instead of an exception.
  const nlohmann::json manifest = nlohmann::json::parse(json_text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    throw UpdateError("the release manifest isn't a JSON object");

  Release release;
  const auto version = optional_text(manifest, "version");
  if (!version || version->empty()) throw UpdateError("the release manifest names no version");
  if (!parse_semantic_version(*version))
    throw UpdateError("the release manifest's version '" + *version + "' isn't a version number");
  release.version = *version;
  release.notes = optional_text(manifest, "notes");
  release.date = optional_text(manifest, "date");
  // A date in any other form is dropped rather than refused.
  if (release.date && !is_rfc3339(*release.date)) release.date.reset();

  const auto packages = manifest.find("packages");
  const bool has_package = packages != manifest.end() && packages->is_object() &&
                           packages->contains(platform_key()) &&
                           packages->at(platform_key()).is_object();
  if (!has_package)
    throw UpdateError(std::string("the release manifest has no package for ") + platform_key());
  const auto& package = packages->at(platform_key());
  const auto url = optional_text(package, "url");
  if (!url || url->empty())
    throw UpdateError(std::string("the release manifest's ") + platform_key() +
                      " package has no url");
  release.url = *url;
  // A package without a signature string gets "", leaving the decision about it to the caller.
  release.signature = optional_text(package, "signature").value_or("");
  return release;
}

}  // namespace marrowind::update
