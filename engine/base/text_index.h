// A small set of texts, each numbered in the order it was first added, found
// by a view in one quick hash and mostly one comparison: the held market and
// token ids a tick looks every scanned market up among.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/key_hash.h"

namespace quorvane {

class TextIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Adds `text` unless it is held; its number either way.
  std::size_t add(std::string_view text);
  // The number of `text`, or npos when it was never added.
  std::size_t find(std::string_view text) const {
    if (slots_.empty()) return npos;
    const std::uint64_t hash = KeyHash{}(text);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.number == kEmpty) return npos;
      if (slot.hash == hash && texts_[slot.number] == text) return slot.number;
    }
  }
  bool contains(std::string_view text) const { return find(text) != npos; }
  std::size_t size() const { return texts_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = kEmpty;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::uint64_t hash, std::uint32_t number);
  void grow();

  std::vector<std::string> texts_;  // by number
  std::vector<Slot> slots_;         // a power of two of them, at most half taken
};

}  // namespace quorvane
