/*
 * Turns market text and player names into comparable lower-case a-z strings and decides whether a
 * market names both sides of a match. Question words pass through split_words, a stop-word filter
 * and normalized_name to become tokens. Each dash-separated ticker part after the first loses a
 * leading date token and becomes a letter code. market_names folds both into long tokens and
 * three-letter chunks. name_key prepares a side's name once, and name_hit looks for a long token
 * inside the whole name or a chunk at the start of a word; nothing is shared between calls.
 */
#include "engine/signals/player_names.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "engine/base/text.h"

namespace quorvane {

namespace {

using std::string_view_literals::operator""sv;

// All entries are lower-case and is_stop_word compares exactly, so callers must lower-case a word
// before the lookup.
constexpr std::array kStopWords = {
    "a"sv,     "v"sv,     "an"sv,     "at"sv,     "by"sv,     "in"sv,     "of"sv,      "or"sv,
    "to"sv,    "vs"sv,    "and"sv,    "cup"sv,    "the"sv,    "who"sv,    "win"sv,     "won"sv,
    "beat"sv,  "bout"sv,  "game"sv,   "over"sv,   "will"sv,   "wins"sv,   "beats"sv,   "fight"sv,
    "match"sv, "their"sv, "defeat"sv, "series"sv, "versus"sv, "winner"sv, "against"sv, "defeats"sv};

bool is_stop_word(std::string_view lower) {
  return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Keeps the ASCII letters of `text`, lower-cased.
std::string ascii_letters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      out += c;
    }
  }
  return out;
}

// Digits, hyphens, spaces and other punctuation all end a word, so "O'Neil" stays one word while
// "Jean-Luc" becomes "Jean" and "Luc".
bool is_word_code_point(utf8proc_int32_t cp) {
  return (cp < 128 && is_ascii_letter(static_cast<char>(cp))) || cp == '\'' ||
         (cp >= 0x00C0 && cp <= 0x024F);
}

struct Word {
  std::string text;  // as written
  // Counts code points, not bytes: "Émi" is 3 although it takes 4 bytes.
  std::size_t code_points = 0;
};

// Splits at every run of characters that are not word characters.
std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  Word current;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  auto flush = [&] {
    // The word is reset after the move so the next word starts from a known empty state rather
    // than a moved-from string.
    if (!current.text.empty()) words.push_back(std::move(current));
    current = Word{};
  };
  // Each pass decodes one code point; an invalid sequence is consumed one byte at a time, so the
  // loop always advances and never reads past `left`.
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // invalid byte: a separator
      n = 1;
      cp = -1;
    }
    if (cp >= 0 && is_word_code_point(cp)) {
      // The original bytes are kept, not a re-encoding, so normalisation later sees the word as
      // written.
      current.text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      current.code_points += 1;
    } else {
      flush();
    }
    p += n;
    left -= n;
  }
  flush();
  return words;
}

// Linear search keeps the list in order of first appearance.
void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// "26MAR14" and the like at the start of `part`: its length, or 0.
std::size_t date_token_length(std::string_view part) {
  // "26MAR14ABC" gives 7 (two trailing digits); "26MAR1" is too short and gives 0;
  // "26MAR1412345678" counts only six trailing digits and gives 11, leaving the remaining digits
  // in the part.
  if (part.size() < 7 || !is_digit(part[0]) || !is_digit(part[1]) || !is_upper(part[2]) ||
      !is_upper(part[3]) || !is_upper(part[4]))
    return 0;
  std::size_t digits = 0;
  while (5 + digits < part.size() && digits < 6 && is_digit(part[5 + digits])) ++digits;
  return digits >= 2 ? 5 + digits : 0;
}

}  // namespace

// Pure-ASCII text skips utf8proc. Otherwise utf8proc_map returns a newly allocated buffer, freed
// on both paths below: "Müller" decomposes to "Mu" plus a combining mark, the mark is stripped,
// and ascii_letters gives "muller".
std::string normalized_name(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 128; });
  if (ascii) return ascii_letters(text);
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK));
  // On a decoding error, only the raw ASCII letters survive; std::free of a null pointer does
  // nothing.
  if (n < 0 || mapped == nullptr) {
    std::free(mapped);
    return ascii_letters(text);
  }
  std::string out = ascii_letters(
      std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n)));
  std::free(mapped);
  return out;
}

// "Will Müller win the match?" splits into five words; will, win, the and match are stop words,
// leaving {"muller"}.
std::vector<std::string> question_name_tokens(std::string_view question) {
  std::vector<std::string> tokens;
  for (const Word& w : split_words(question)) {
    // This counts code points, while the later check counts normalised letters: "O'N" passes here,
    // becomes "on" and is dropped at the second check.
    if (w.code_points < 3) continue;
    if (is_stop_word(to_lower(w.text))) continue;
    std::string norm = normalized_name(w.text);
    if (norm.size() >= 3) add_once(tokens, std::move(norm));
  }
  return tokens;
}

std::vector<std::string> ticker_name_codes(std::string_view ticker) {
  std::vector<std::string> codes;
  const std::vector<std::string> parts = split(to_upper(ticker), '-');
  // The first part is never turned into a code.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view body = parts[i];
    if (const std::size_t date = date_token_length(body); date > 0) {
      if (date == body.size()) continue;  // a date with nothing behind it
      body.remove_prefix(date);
    }
    std::string letters = ascii_letters(body);
    // ascii_letters lower-cases again, so codes come out in lower case although the ticker was
    // upper-cased for the date test.
    if (letters.size() >= 3 && letters.size() <= 8) codes.push_back(std::move(letters));
  }
  return codes;
}

// "Jean-Luc Martin" gives whole "jeanlucmartin" and words {"jean", "luc", "martin"}.
NameKey name_key(std::string_view name) {
  NameKey key;
  key.whole = normalized_name(name);
  for (const Word& w : split_words(name)) {
    std::string norm = normalized_name(w.text);
    if (norm.size() >= 3) key.words.push_back(std::move(norm));
  }
  return key;
}

// Three-letter tokens are dropped here. Code "abcxyz" gives chunks "abc" and "xyz"; "abcd" gives
// only "abc"; letters after the sixth are never used.
MarketNames market_names(const std::vector<std::string>& tokens,
                         const std::vector<std::string>& codes) {
  MarketNames m;
  for (const std::string& t : tokens)
    if (t.size() >= 4) add_once(m.long_tokens, t);
  for (const std::string& code : codes) {
    if (code.size() >= 3) add_once(m.chunks, code.substr(0, 3));
    if (code.size() >= 6) add_once(m.chunks, code.substr(3, 3));
  }
  return m;
}

MarketNames market_names(std::string_view question, std::string_view ticker) {
  return market_names(question_name_tokens(question), ticker_name_codes(ticker));
}

// A token matches anywhere inside the whole name, so "muller" hits "thomasmuller". Chunk "xyz"
// hits the one-word name "abcxyz" by its ending but not "abcxyz" inside a two-word name.
bool name_hit(const MarketNames& market, const NameKey& name) {
  if (name.whole.empty()) return false;
  for (const std::string& token : market.long_tokens)
    if (name.whole.find(token) != std::string::npos) return true;
  const bool one_word = name.words.size() == 1;
  for (const std::string& chunk : market.chunks) {
    for (const std::string& word : name.words) {
      if (starts_with(word, chunk)) return true;
      if (one_word && ends_with(word, chunk)) return true;
    }
  }
  return false;
}

// The same token or chunk may satisfy both sides.
bool sides_match(const MarketNames& market, const NameKey& a, const NameKey& b) {
  return name_hit(market, a) && name_hit(market, b);
}

}  // namespace quorvane
