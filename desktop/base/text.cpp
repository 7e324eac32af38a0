/*
 * Trims by narrowing a view over the caller's bytes, so the result lives only as long as they do;
 * only the six ASCII white-space characters count.
 */
#include "desktop/base/text.h"

namespace marrowind {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace marrowind
