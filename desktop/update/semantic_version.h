// Release versions ("0.1.11", "1.0.0-rc.2+build.5") and which of two is newer, by
// semantic-version precedence: numbers compare as numbers, a pre-release comes before
// its release, build metadata is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowind::update {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
};

// None unless `text` is MAJOR.MINOR.PATCH[-PRE][+BUILD] as semantic versioning 2.0.0
// writes it (no leading zeros, no "v" in front).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` comes before, with or after `b`.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace marrowind::update
