// The bearer-token check of the control interface.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::control {

class TokenCheck {
 public:
  explicit TokenCheck(std::string_view token);

  // True when `authorization` (the header's value; empty when missing) is
  // exactly "Bearer " followed by the token: no trimming, no case folding.
  // Both texts are hashed and the digests compared in constant time, so the
  // time taken does not depend on where or whether the texts differ.
  bool accepts(std::string_view authorization) const;

 private:
  std::array<unsigned char, 32> expected_{};
};

}  // namespace quorvane::control
