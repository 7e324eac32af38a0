// The release manifest, the JSON document at the update address that names the newest
// release:
//
//   {"version": "0.1.12", "notes": "...", "date": "2026-03-14T09:30:00Z",
//    "packages": {"linux-x86_64": {"url": "https://...tar.gz",
//                                  "signature": "<the package's .minisig text>"}}}
//
// "notes" and "date" (RFC 3339) may be missing or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowind::update {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // as the manifest writes it
  std::string url;                  // of this platform's package
  std::string signature;            // its .minisig text ("" when the manifest has none)
};

// The key of this build's package in "packages": "linux-x86_64" here.
const char* platform_key();

// Throws UpdateError when the text isn't a JSON object, or lacks a version (a semantic
// version), this platform's package or its url. A date that isn't RFC 3339 counts as none.
Release parse_release_manifest(std::string_view json_text);

}  // namespace marrowind::update
