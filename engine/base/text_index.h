// A small set of texts, each numbered in the order it was first added, found
// by a view in one quick hash and mostly one comparison: the held market and
// token ids a tick looks every scanned market up among. Most texts never
// added are turned away sooner, by a mark of their length and last bytes that
// none of the texts added has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class TextIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Adds `text` unless it is held; its number either way.
  std::size_t add(std::string_view text);
  // The number of `text`, or npos when it was never added.
  std::size_t find(std::string_view text) const {
    return may_hold(text) ? find_marked(text) : npos;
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
  std::size_t find_marked(std::string_view text) const;  // find() past the mark

  // A text's mark: a bit taken from its length and last eight bytes, so that
  // most texts never added are told apart with one multiplication.
  static std::size_t mark_of(std::string_view text) {
    const std::size_t n = text.size();
    std::uint64_t tail = 0;
    if (n >= 8) {
      std::memcpy(&tail, text.data() + n - 8, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        tail |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return static_cast<std::size_t>(((tail ^ n) * 0x9e3779b97f4a7c15ull) >> 54);
  }
  bool may_hold(std::string_view text) const {
    const std::size_t mark = mark_of(text);
    return (marks_[mark / 64] >> (mark % 64)) & 1;
  }
  void place(std::uint64_t hash, std::uint32_t number);
  void grow();

  std::array<std::uint64_t, 16> marks_{};  // the marks of the texts added
  std::vector<std::string> texts_;         // by number
  std::vector<Slot> slots_;                // a power of two of them, at most half taken
};

}  // namespace quorvane
