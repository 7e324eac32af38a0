/*
 * Open-addressing table with linear probing over slots that store each text's full hash and its
 * number in texts_; add searches first so a text keeps its first number, and sets the text's mark
 * bit so find can skip the table.
 */
#include "engine/base/text_index.h"

#include "engine/base/key_hash.h"

namespace quorvane {

std::size_t TextIndex::add(std::string_view text) {
  if (const std::size_t held = find(text); held != npos) return held;
  // Growing before the table passes half full keeps an empty slot, which ends every probe; the
  // first add makes 16 slots.
  if (2 * (texts_.size() + 1) > slots_.size()) grow();
  const auto number = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  place(KeyHash{}(text), number);
  const std::size_t mark = mark_of(text);
  marks_[mark / 64] |= std::uint64_t{1} << (mark % 64);
  return number;
}

std::size_t TextIndex::find_marked(std::string_view text) const {
  if (slots_.empty()) return npos;
  const std::uint64_t hash = KeyHash{}(text);
  for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
    const Slot& slot = slots_[at];
    if (slot.number == kEmpty) return npos;
    if (slot.hash == hash && texts_[slot.number] == text) return slot.number;
  }
}

void TextIndex::place(std::uint64_t hash, std::uint32_t number) {
  std::size_t at = hash & mask();
  while (slots_[at].number != kEmpty) at = (at + 1) & mask();
  slots_[at] = {hash, number};
}

void TextIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
  for (const Slot& slot : old) {
    if (slot.number != kEmpty) place(slot.hash, slot.number);
  }
}

}  // namespace quorvane
