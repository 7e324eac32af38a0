// The fast reader of the exchange's "/markets" pages: one pass of an on-demand
// JSON parser straight into the row fields the scanner converts and filters.
// Nothing else of a row is kept.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Reads text as a number the lenient way the exchange's numeric texts need
// ("0.4500", " 12 ", "1e3"); nothing for anything else, non-finite values
// ("NaN", "inf", "1e400") included.
std::optional<double> parse_number_text(std::string_view text);

// Number fields are kept as their JSON tokens, as sent (with any blanks after
// them): a number, or a text holding one; empty when the field is absent.
// The token's value, when it reads as a number.
std::optional<double> token_number(std::string_view token);
// The value of the first token that reads as a number; 0 when none does.
double first_token_number(std::initializer_list<std::string_view> tokens);

// One price as a row carries it: "{base}_dollars" in dollars (number or text)
// and "{base}" in cents, as tokens.
struct KalshiRawPrice {
  std::string_view dollars;
  std::string_view cents;
};

// The price rule: dollars p with 0 < p < 1, else cents c with 0 < c/100 < 1,
// else nothing (exactly 0 or 1 counts as no price).
std::optional<double> kalshi_price(std::optional<double> dollars, std::optional<double> cents);
std::optional<double> kalshi_price(const KalshiRawPrice& price);
// The same price, NaN when there is none, for the loop over every row: a
// double comes back in a register, an optional<double> through memory.
double kalshi_price_or_nan(const KalshiRawPrice& price);

// What the scanner uses of one market row, read lazily: texts are views into
// the page text, or into the reader for the rare text with escapes; number
// fields are tokens. All stay valid while the page text lives and until the
// reader's next clear().
struct KalshiMarketRow {
  std::string_view ticker;
  std::string_view event_ticker;
  std::string_view series_ticker;
  std::string_view category;
  std::string_view title;
  std::string_view subtitle;
  std::string_view yes_sub_title;
  std::string_view status;
  bool has_status = false;
  std::string_view close_time;
  std::string_view expiration_time;
  KalshiRawPrice yes_ask, yes_bid, no_ask, no_bid, last_price;
  std::string_view volume_24h_fp, volume_24h, volume_fp, volume;
  std::string_view open_interest_fp, open_interest, liquidity_dollars, liquidity;
  // Read through a sports series (skips the row-level sports test).
  bool from_sports_series = false;
};

// Reads pages; keeps its parser's buffers between pages. One per thread.
class KalshiMarketPageReader {
 public:
  KalshiMarketPageReader();
  ~KalshiMarketPageReader();
  KalshiMarketPageReader(const KalshiMarketPageReader&) = delete;
  KalshiMarketPageReader& operator=(const KalshiMarketPageReader&) = delete;

  // Appends the rows of the page's "markets" list to `rows` and returns its
  // "cursor" ("" when none). An empty text is an empty page. `text` gets spare
  // capacity for the parser and must outlive the rows. Throws
  // KalshiParseError (nothing appended) when the text is not a JSON object.
  std::string read(std::string& text, std::vector<KalshiMarketRow>& rows);

  // Forgets the unescaped texts kept for earlier rows (start of a scan).
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
