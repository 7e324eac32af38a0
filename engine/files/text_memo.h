// The texts the values of a document's list were written with at its last
// write, found again by the values they were written from: the state file's
// open positions, history points and recent events mostly come back unchanged
// from one write to the next, and their texts are copied instead of written
// anew. A kept text may hold one number that is written anew every time (a
// position's age). The copy is byte for byte what writing the value gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/files/json_scalar_text.h"
#include "engine/files/pretty_json_writer.h"

namespace quorvane {

// A number of a value that changes from one write to the next while the rest
// of it stays (a position's age): a kept text has it written anew.
class LiveNumber {
 public:
  explicit LiveNumber(double number) : number_(number) {}

  // Writes the number as the next value of `out`.
  void write(JsonOut& out) {
    if (text_) from_ = text_->size();
    out.value(number_);
    if (text_) to_ = text_->size();
  }

 private:
  template <class Key, class Hash>
  friend class TextMemo;
  LiveNumber(double number, const std::string* text) : number_(number), text_(text) {}

  double number_;
  const std::string* text_ = nullptr;  // the text it is written into, to find it there
  std::size_t from_ = std::string::npos;
  std::size_t to_ = 0;
};

// `Key` holds everything a value's text depends on but its live number.
// One writer at a time.
template <class Key, class Hash = std::hash<Key>>
class TextMemo {
 public:
  // Writes a value as the next one of `out`: the text kept under `key` (its
  // live number written anew), or what `write(writer, live)` writes through
  // a writer at out's depth, kept for the next write when its numbers are
  // all finite.
  template <class Write>
  void write(PrettyJsonWriter& out, const Key& key, std::optional<double> live, Write&& write) {
    if (out.depth() != depth_) {
      texts_.clear();
      depth_ = out.depth();
    }
    if (const auto kept = texts_.find(key);
        kept != texts_.end() && (kept->second.live_from != std::string::npos) == live.has_value()) {
      Text& text = kept->second;
      text.written = writes_;
      bool finite = true;
      if (live) {
        std::string number;
        finite = json_scalar_text::append_number(number, *live);
        text.text.replace(text.live_from, text.live_to - text.live_from, number);
        text.live_to = text.live_from + number.size();
      }
      out.value_text(text.text, finite);
      return;
    }
    Text fresh;
    PrettyJsonWriter writer(fresh.text, out.indent(), depth_);
    LiveNumber number(live.value_or(0.0), &fresh.text);
    write(static_cast<JsonOut&>(writer), number);
    out.value_text(fresh.text, writer.finite());
    if (!writer.finite() || live.has_value() != (number.from_ != std::string::npos)) return;
    fresh.live_from = number.from_;
    fresh.live_to = number.to_;
    fresh.written = writes_;
    texts_.insert_or_assign(key, std::move(fresh));
  }

  // Ends one write of the list: the texts of values it did not have go.
  void finish() {
    std::erase_if(texts_, [this](const auto& kept) { return kept.second.written != writes_; });
    ++writes_;
  }

 private:
  struct Text {
    std::string text;
    std::size_t live_from = std::string::npos;  // the live number's place, when it has one
    std::size_t live_to = 0;
    std::uint64_t written = 0;  // the last write that had it
  };

  std::unordered_map<Key, Text, Hash> texts_;
  std::uint64_t writes_ = 0;  // the lists written (finished) before this one
  unsigned depth_ = 0;
};

}  // namespace quorvane
