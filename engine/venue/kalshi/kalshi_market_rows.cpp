#include "engine/venue/kalshi/kalshi_market_rows.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane {

namespace od = simdjson::ondemand;

namespace {

bool in_price_range(double p) { return p > 0.0 && p < 1.0; }

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// i / 100 for whole cents up to 1.99 dollars, each the correctly rounded
// quotient (as any division of the same value gives).
struct CentsTable {
  double of[200];
  CentsTable() {
    for (int i = 0; i < 200; ++i) of[i] = i / 100.0;
  }
};
const CentsTable kCents;

// The value of an ASCII digit; above 9 for any other byte.
unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// Inside this file a number that is not there is NaN (every number read is
// finite), so the hot paths pass plain doubles around.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// The plain decimal at the start of `text` ("0.4500", "-12", "759.00": an
// optional minus, digits with at most one point, at most 15 digits) and the
// bytes it takes: the digits as an exact integer divided by an exact power of
// ten, which rounds once and so gives the correctly rounded value.
double leading_decimal(std::string_view text, std::size_t& length) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  p += negative;
  // The digits, wrapping past 19 of them (which are refused anyway).
  std::uint64_t digits = 0;
  auto read_digits = [&] {
    const char* const from = p;
    for (unsigned d; p < end && (d = digit_of(*p)) <= 9; ++p) digits = digits * 10 + d;
    return p - from;
  };
  long count = read_digits(), fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    fraction = read_digits();
    count += fraction;
  }
  if (count == 0 || count > 15) return kNoNumber;
  length = static_cast<std::size_t>(p - text.data());
  const double value = static_cast<double>(digits) / kPowersOfTen[fraction];
  return negative ? -value : value;
}

// A whole text that is a plain decimal; anything else: nothing.
std::optional<double> plain_decimal(std::string_view text) {
  std::size_t length = 0;
  const double value = leading_decimal(text, length);
  if (std::isnan(value) || length != text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_number_text(std::string_view text) {
  if (auto quick = plain_decimal(text)) return quick;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return std::nullopt;
  char buffer[65];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  // strtod would also take hexadecimal; numeric texts of the exchange never are.
  if (std::strchr(buffer, 'x') || std::strchr(buffer, 'X')) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(buffer, &end);
  if (end != buffer + text.size()) return std::nullopt;
  // "NaN", "inf" and texts beyond a double's range carry no usable number.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A string token's text between its quotes, when it holds no escape. A token
// runs from its opening quote up to the next structural byte, so its closing
// quote is its last byte but blanks.
bool plain_text(std::string_view token, std::string_view& text) {
  std::size_t end = token.size();
  while (end > 0 && json_space(token[end - 1])) --end;
  if (end < 2 || token.front() != '"' || token[end - 1] != '"') return false;
  const std::string_view inner = token.substr(1, end - 2);
  if (std::memchr(inner.data(), '\\', inner.size()) != nullptr) return false;
  text = inner;
  return true;
}

}  // namespace

namespace {

// The exchange's count text ("12345.00": 3 to 7 digits, a point, two digits,
// the closing quote) as its token ends, or NaN: its digits read all at once
// from one word (no loop, whose end by the count of digits is hard to
// foresee), the same value as leading_decimal's.
double exchange_count(std::string_view token) {
  static_assert(std::endian::native == std::endian::little,
                "the word holds the text's bytes in order");
  const std::size_t size = token.size();
  if (size < 8 || size > 12 || token[size - 1] != '"' || token[size - 4] != '.') return kNoNumber;
  const unsigned digits = static_cast<unsigned>(size - 5);
  const unsigned tenths = digit_of(token[size - 3]), hundredths = digit_of(token[size - 2]);
  if ((tenths | hundredths) > 9) return kNoNumber;
  // The digits' values (a digit's byte with the bits of '0' taken off, which
  // leaves 0 to 9 for a digit and only for one), moved up so that they fill
  // the word's top bytes (the first digit lowest), zeros below them.
  std::uint64_t word;
  std::memcpy(&word, token.data(), sizeof word);
  word ^= 0x3030303030303030;
  word <<= 8 * (7 - digits);
  word &= ~std::uint64_t{0} << 8 * (8 - digits);
  if ((((word + 0x7676767676767676) | word) & 0x8080808080808080) != 0) return kNoNumber;
  // Pairs of digits, then fours, then the eight.
  word = ((word & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  const std::uint64_t whole = ((word & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
  const unsigned fraction = tenths * 10 + hundredths;
  if (fraction == 0) return static_cast<double>(whole);
  return static_cast<double>(whole * 100 + fraction) / 100.0;
}

double token_value(std::string_view token) {
  if (token.empty()) return kNoNumber;
  const char c = token.front();
  if (c == '"') {
    // The exchange's dollar text, "0.4500": one digit, a point, four digits.
    if (token.size() >= 8 && token[2] == '.' && token[7] == '"') {
      const unsigned d[] = {digit_of(token[1]), digit_of(token[3]), digit_of(token[4]),
                            digit_of(token[5]), digit_of(token[6])};
      if ((d[0] | d[1] | d[2] | d[3] | d[4]) <= 9) {
        // Whole cents (nearly every price): their quotient from the table.
        const unsigned cents = d[0] * 100 + d[1] * 10 + d[2];
        if ((d[3] | d[4]) == 0 && cents < 200) return kCents.of[cents];
        return static_cast<double>(cents * 100 + d[3] * 10 + d[4]) / 1e4;
      }
    }
    if (const double count = exchange_count(token); !std::isnan(count)) return count;
    // Any other plain decimal straight up to the closing quote.
    std::size_t length = 0;
    const double quick = leading_decimal(token.substr(1), length);
    if (!std::isnan(quick) && 1 + length < token.size() && token[1 + length] == '"') return quick;
    // Numeric texts hold no escapes.
    std::string_view inner;
    if (!plain_text(token, inner)) return kNoNumber;
    return parse_number_text(inner).value_or(kNoNumber);
  }
  if (c != '-' && (c < '0' || c > '9')) return kNoNumber;  // null, true, false, {, [
  std::size_t end = 1;
  while (end < token.size() && !std::isspace(static_cast<unsigned char>(token[end]))) ++end;
  return parse_number_text(token.substr(0, end)).value_or(kNoNumber);
}

}  // namespace

std::optional<double> token_number(std::string_view token) {
  const double value = token_value(token);
  if (std::isnan(value)) return std::nullopt;
  return value;
}

double first_token_number(std::initializer_list<std::string_view> tokens) {
  for (std::string_view token : tokens)
    if (const double value = token_value(token); !std::isnan(value)) return value;
  return 0.0;
}

double kalshi_price_or_nan(const KalshiRawPrice& price) {
  // The cents field is read only when the dollars field gives no price.
  if (const double dollars = token_value(price.dollars); in_price_range(dollars)) return dollars;
  if (const double cents = token_value(price.cents); in_price_range(cents / 100.0))
    return cents / 100.0;
  return kNoNumber;
}

std::optional<double> kalshi_price(const KalshiRawPrice& price) {
  const double value = kalshi_price_or_nan(price);
  if (std::isnan(value)) return std::nullopt;
  return value;
}

std::optional<double> kalshi_price(std::optional<double> dollars, std::optional<double> cents) {
  if (dollars && in_price_range(*dollars)) return *dollars;
  if (cents && in_price_range(*cents / 100.0)) return *cents / 100.0;
  return std::nullopt;
}

namespace {

// Texts that held escapes, unescaped; stable addresses for the rows' views.
using TextArena = std::deque<std::string>;

// Whether the key at `p` (just after its opening quote) is `name`: the name's
// bytes followed by the closing quote. The page's padding makes the read safe.
template <std::size_t N>
bool key_is(const char* p, const char (&name)[N]) {
  return std::memcmp(p, name, N - 1) == 0 && p[N - 1] == '"';
}

// Steps past a string value whose token was taken (the field loop then goes
// on from the next key at once; a value left unread is skipped there, which
// costs more). Always inlined: called apart, the parser's place would go
// through memory at every field, which costs far more still.
[[gnu::always_inline]] inline void pass_string(od::value& v) { (void)v.get_raw_json_string(); }

// A text field; anything but a string leaves it empty. Texts without escapes
// (nearly all) are viewed straight in the page; `is_string` tells a string
// from any other value. `escapes`: whether the page holds any backslash.
void read_text(od::value& v, std::string_view& out, TextArena& arena, bool escapes,
               bool& is_string) {
  const std::string_view token = v.raw_json_token();
  std::size_t end = token.size();
  while (end > 0 && json_space(token[end - 1])) --end;
  if (end >= 2 && token.front() == '"' && token[end - 1] == '"' &&
      !(escapes && std::memchr(token.data() + 1, '\\', end - 2) != nullptr)) {
    out = token.substr(1, end - 2);
    is_string = true;
    pass_string(v);
  } else if (v.type() == od::json_type::string) {
    out = arena.emplace_back(std::string_view(v.get_string()));
    is_string = true;
  }
}

// `escapes`: whether the page holds any backslash at all.
void read_row(od::object object, KalshiMarketRow& row, TextArena& arena, bool escapes) {
  for (auto field : object) {
    const char* k = field.key().raw();
    // Picks the row slot for this key; unknown keys are passed over unread.
    std::string_view* text = nullptr;
    std::string_view* token = nullptr;
    bool status = false;
    switch (k[0]) {
      case 't':
        if (key_is(k, "ticker"))
          text = &row.ticker;
        else if (key_is(k, "title"))
          text = &row.title;
        break;
      case 'e':
        if (key_is(k, "event_ticker"))
          text = &row.event_ticker;
        else if (key_is(k, "expiration_time"))
          text = &row.expiration_time;
        break;
      case 's':
        if (key_is(k, "series_ticker"))
          text = &row.series_ticker;
        else if (key_is(k, "subtitle"))
          text = &row.subtitle;
        else if (key_is(k, "status"))
          text = &row.status, status = true;
        break;
      case 'c':
        if (key_is(k, "close_time"))
          text = &row.close_time;
        else if (key_is(k, "category"))
          text = &row.category;
        break;
      case 'y':
        if (k[1] != 'e' || k[2] != 's' || k[3] != '_') break;
        if (key_is(k, "yes_ask_dollars"))
          token = &row.yes_ask.dollars;
        else if (key_is(k, "yes_bid_dollars"))
          token = &row.yes_bid.dollars;
        else if (key_is(k, "yes_ask"))
          token = &row.yes_ask.cents;
        else if (key_is(k, "yes_bid"))
          token = &row.yes_bid.cents;
        else if (key_is(k, "yes_sub_title"))
          text = &row.yes_sub_title;
        break;
      case 'n':
        if (k[1] != 'o' || k[2] != '_') break;
        if (key_is(k, "no_ask_dollars"))
          token = &row.no_ask.dollars;
        else if (key_is(k, "no_bid_dollars"))
          token = &row.no_bid.dollars;
        else if (key_is(k, "no_ask"))
          token = &row.no_ask.cents;
        else if (key_is(k, "no_bid"))
          token = &row.no_bid.cents;
        break;
      case 'l':
        if (key_is(k, "last_price_dollars"))
          token = &row.last_price.dollars;
        else if (key_is(k, "last_price"))
          token = &row.last_price.cents;
        else if (key_is(k, "liquidity_dollars"))
          token = &row.liquidity_dollars;
        else if (key_is(k, "liquidity"))
          token = &row.liquidity;
        break;
      case 'v':
        if (k[1] != 'o' || k[2] != 'l') break;
        if (key_is(k, "volume_24h_fp"))
          token = &row.volume_24h_fp;
        else if (key_is(k, "volume_fp"))
          token = &row.volume_fp;
        else if (key_is(k, "volume_24h"))
          token = &row.volume_24h;
        else if (key_is(k, "volume"))
          token = &row.volume;
        break;
      case 'o':
        if (key_is(k, "open_interest_fp"))
          token = &row.open_interest_fp;
        else if (key_is(k, "open_interest"))
          token = &row.open_interest;
        break;
      default:
        break;
    }
    if (token) {
      od::value v = field.value();
      *token = v.raw_json_token();
      if (token->front() == '"') pass_string(v);
    } else if (text) {
      od::value v = field.value();
      bool is_string = false;
      read_text(v, *text, arena, escapes, is_string);
      if (status) row.has_status = is_string;
    }
  }
}

// Rows are added as copies of these blank ones, a batch at a time: one copy
// of the batch costs less than half as much as a copy of each row, and
// either much less than clearing a row field by field.
const std::array<KalshiMarketRow, 16> kBlankRows{};

// The next row to fill, past the `used` ones: blank rows are appended when
// none is left (no more than the capacity allows while it has room).
KalshiMarketRow& next_row(std::vector<KalshiMarketRow>& rows, std::size_t& used) {
  if (used == rows.size()) {
    const std::size_t room = rows.capacity() - rows.size();
    const std::size_t added = room > 0 ? std::min(room, kBlankRows.size()) : kBlankRows.size();
    rows.insert(rows.end(), kBlankRows.begin(), kBlankRows.begin() + added);
  }
  return rows[used++];
}

bool blank(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

struct KalshiMarketPageReader::Impl {
  od::parser parser;
  TextArena arena;
};

KalshiMarketPageReader::KalshiMarketPageReader() : impl_(std::make_unique<Impl>()) {}
KalshiMarketPageReader::~KalshiMarketPageReader() = default;

void KalshiMarketPageReader::clear() { impl_->arena.clear(); }

std::string KalshiMarketPageReader::read(std::string& text, std::vector<KalshiMarketRow>& rows) {
  if (blank(text)) return {};
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  const std::size_t first = rows.size();
  std::size_t used = first;
  std::string cursor;
  try {
    od::document doc = impl_->parser.iterate(
        simdjson::padded_string_view(text.data(), text.size(), text.capacity()));
    od::object page = doc.get_object();
    // Pages nearly never hold an escape: then no text needs looking at.
    const bool escapes = std::memchr(text.data(), '\\', text.size()) != nullptr;
    for (auto field : page) {
      const char* key = field.key().raw();
      od::value v = field.value();
      if (key_is(key, "markets")) {
        if (v.type() != od::json_type::array) continue;
        for (auto element : v.get_array()) {
          od::value item = element.value();
          if (item.type() != od::json_type::object) continue;
          read_row(item.get_object(), next_row(rows, used), impl_->arena, escapes);
        }
      } else if (key_is(key, "cursor") && v.type() == od::json_type::string) {
        cursor = std::string_view(v.get_string());
      }
    }
  } catch (const simdjson::simdjson_error& e) {
    rows.resize(first);
    throw KalshiParseError(std::string("Kalshi /markets: reply is not JSON (") + e.what() + ")");
  }
  rows.resize(used);  // the blank rows left over
  return cursor;
}

}  // namespace quorvane
