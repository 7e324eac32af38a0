/*
 * Provides what routes rely on around a request: JSON replies and the 422 problem list, the
 * request target split into a decoded path and query map, numbers read from text, a required JSON
 * object body, and checked query parameters. read_target fills the ApiRequest first. check_query
 * and parse_object_body then read it and throw ValidationError, which validation_response turns
 * into {"detail": [...]}. Body errors never quote the body: parse messages lose their quoted text,
 * and an overflowing number is located by a second SAX pass instead.
 */
#include "engine/control/request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "engine/base/pyformat.h"
#include "engine/base/text.h"

namespace quorvane::control {

// --- the error form ----------------------------------------------------------------------

std::string dump_json(const Json& value) {
  // Compact output (indent -1) with the replace handler, so invalid UTF-8 in any value is
  // substituted instead of throwing while a reply is built.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiResponse json_response(const Json& body, int status) {
  ApiResponse response;
  response.status = status;
  response.body = dump_json(body);
  return response;
}

ApiResponse detail_response(int status, const std::string& text) {
  Json body = Json::object();
  body["detail"] = text;
  return json_response(body, status);
}

ApiResponse validation_response(const std::vector<ValidationProblem>& problems) {
  Json list = Json::array();
  for (const auto& problem : problems) {
    Json item = Json::object();
    item["type"] = problem.type;
    item["loc"] = problem.loc;
    item["msg"] = problem.msg;
    // input and ctx are written only when set, so a body decode problem carries type, loc, msg and
    // ctx but no input.
    if (problem.input) item["input"] = *problem.input;
    if (problem.ctx) item["ctx"] = *problem.ctx;
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["detail"] = std::move(list);
  return json_response(body, 422);
}

// --- the request target ------------------------------------------------------------------

namespace {

// -1 for a non-hex character lets the caller keep an invalid escape as sent.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' needs two characters after it. "%4" at the end, or "%zz", falls through and is copied
    // as a literal '%'.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // E.g. "%2B" gives 2*16+11 = 43, a '+', which skips the plus rule below and stays '+'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // Only the query passes plus_is_blank, so "a+b" becomes "a b" in a query value but stays
    // unchanged in the path.
    out += plus_is_blank && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace

void read_target(std::string_view target, ApiRequest& request) {
  const std::size_t question = target.find('?');
  // With no '?', question is npos and substr takes the whole target as the path.
  request.path = percent_decode(target.substr(0, question), false);
  if (question == std::string_view::npos) return;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    // On the last pair find gives npos, clamped to the remaining size.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    // Also drops the '&'. The min keeps the last pair from stepping past the end.
    query.remove_prefix(std::min(end + 1, query.size()));
    // Empty pairs from "&&" or a trailing '&' are ignored.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    // A name with no '=' gets an empty value. Only the first '=' splits, so "a=b=c" maps a to
    // "b=c".
    const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    // emplace leaves an existing key alone, which is how a repeated name keeps its first value.
    request.query.emplace(percent_decode(name, true), percent_decode(value, true));
  }
}

// --- numbers sent as text ------------------------------------------------------------------

std::optional<double> parse_number_text(const std::string& text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  // A single leading '+' is dropped because from_chars accepts only '-'.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole remainder must be consumed, so "1.5x" fails instead of reading 1.5.
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, like float().
    return std::strtod(std::string(digits).c_str(), nullptr);
  }
  // Any other error, such as text that is not a number at all, is a parse failure.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// --- the JSON body ---------------------------------------------------------------------------

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] " and
// quote the text read so far ("; last read: '...'"): both are dropped, so a
// secret sent in a broken body is never echoed.
std::string plain_parse_message(std::string_view what) {
  // The bracketed id prefix is removed only when the message starts with '[' and a "] " follows.
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  const auto quoted = what.find("; last read");
  if (quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

// A second, read-only pass over a body whose number overflowed: finds where
// the overflowing value sits (["body", member, ...]) so the 422 names it.
class OverflowLocator {
 public:
  // Starts at ["body"]. parse_error appends one entry per container still open.
  Json loc = Json::array({"body"});

  // Every scalar, and each closed container via close, counts as one finished value. This advances
  // the index of an enclosing array.
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The name is stored on the innermost frame, which is the object whose member is being read.
  bool key(std::string& name) {
    frames_.back().key = name;
    return true;
  }
  // Called at the overflowing number, so the open frames give its path. E.g. {"a": [1, 1e400]}
  // gives ["body", "a", 1]. Returning false stops the pass.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) {
    for (const Frame& frame : frames_) {
      loc.push_back(frame.array ? Json(frame.index) : Json(frame.key));
    }
    return false;
  }

 private:
  struct Frame {
    bool array = false;
    std::string key;
    std::size_t index = 0;  // of the element being read
  };
  bool value() {
    // index counts finished elements, so it equals the position of the element now being read.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  bool open(bool array) {
    frames_.push_back(Frame{array, {}, 0});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return value();
  }
  std::vector<Frame> frames_;
};

}  // namespace

Json parse_object_body(const ApiRequest& request) {
  // An empty body is reported as "missing" rather than a decode error.
  if (request.body.empty()) {
    throw ValidationError(
        {{"missing", Json::array({"body"}), "Field required", Json(nullptr), std::nullopt}});
  }
  Json body;
  try {
    body = Json::parse(request.body);
  } catch (const Json::parse_error& e) {
    // Turns the library's byte position into a zero-based offset, floored at 0.
    const long long at = e.byte > 0 ? static_cast<long long>(e.byte) - 1 : 0;
    throw ValidationError({{"json_invalid", Json::array({"body", at}), "JSON decode error",
                            std::nullopt, Json{{"error", plain_parse_message(e.what())}}}});
  } catch (const Json::out_of_range&) {
    // A number beyond a double (1e400): a value of the wrong type, and the
    // message would quote it, so neither it nor the body is repeated.
    OverflowLocator locator;
    // The pass only fills locator.loc; its result is ignored.
    Json::sax_parse(request.body, &locator);
    throw ValidationError({{"finite_number", std::move(locator.loc),
                            "Input should be a finite number", std::nullopt, std::nullopt}});
  }
  // Valid JSON that is an array, string, number or null is refused here.
  if (!body.is_object()) {
    throw ValidationError({{"model_attributes_type", Json::array({"body"}),
                            "Input should be a valid dictionary or object to extract fields from",
                            std::nullopt, std::nullopt}});
  }
  return body;
}

// --- query parameters ------------------------------------------------------------------------

namespace {

// A bound as the messages print it: whole bounds without a decimal point.
Json bound_json(double value) {
  // Whole bounds under 1e15 in magnitude print as integers, e.g. 168.0 as 168. Others stay
  // doubles.
  if (std::floor(value) == value && std::fabs(value) < 1e15) return static_cast<long long>(value);
  return value;
}

std::optional<double> parse_whole(const std::string& text) {
  std::string_view digits = text;
  // Same '+' rule as parse_number_text; "+" alone or an empty text fails.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return std::nullopt;
  // Reached only when every character was a digit. Plus or minus the largest double then fails
  // whichever bound is declared on that side.
  if (ec == std::errc::result_out_of_range) {
    // Far beyond any bound: keeps its sign for the bounds check.
    return digits.front() == '-' ? -std::numeric_limits<double>::max()
                                 : std::numeric_limits<double>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return static_cast<double>(value);
}

// float() of the text, without the blanks float() allows around it.
std::optional<double> parse_real(const std::string& text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // A blank at either end refuses the text before parse_number_text, which would otherwise trim
  // it.
  if (!text.empty() && (blank(text.front()) || blank(text.back()))) return std::nullopt;
  return parse_number_text(text);
}

ValidationProblem problem(const QueryParam& param, std::string type, std::string msg,
                          std::optional<Json> input, std::optional<Json> ctx = std::nullopt) {
  return ValidationProblem{std::move(type), Json::array({"query", param.name}), std::move(msg),
                           std::move(input), std::move(ctx)};
}

}  // namespace

QueryValues check_query(const ApiRequest& request, const std::vector<QueryParam>& params) {
  QueryValues values;
  std::vector<ValidationProblem> problems;
  for (const auto& param : params) {
    auto it = request.query.find(param.name);
    if (it == request.query.end()) {
      // A default is used as is, without the bounds check.
      if (param.default_value) {
        values[param.name] = *param.default_value;
      } else {
        problems.push_back(problem(param, "missing", "Field required", Json(nullptr)));
      }
      continue;
    }
    const std::string& text = it->second;
    const bool whole = param.kind == QueryParam::Kind::kWhole;
    const std::optional<double> parsed = whole ? parse_whole(text) : parse_real(text);
    if (!parsed) {
      if (whole) {
        problems.push_back(problem(param, "int_parsing",
                                   "Input should be a valid integer, unable to parse string as "
                                   "an integer",
                                   text));
      } else {
        problems.push_back(problem(param, "float_parsing",
                                   "Input should be a valid number, unable to parse string as a "
                                   "number",
                                   text));
      }
      continue;
    }
    const double value = *parsed;
    // When finite_only is cleared, "nan" and "inf" pass. Each bound below is written as !(value op
    // bound), so NaN fails any declared bound but passes when none is declared, as for amount.
    if (!whole && param.finite_only && !std::isfinite(value)) {
      problems.push_back(problem(param, "finite_number", "Input should be a finite number", text));
      continue;
    }
    // Only the first failing bound is reported, e.g. hours "0" with gt 0 gives greater_than with
    // ctx {"gt": 0}.
    if (param.ge && !(value >= *param.ge)) {
      problems.push_back(problem(param, "greater_than_equal",
                                 "Input should be greater than or equal to " + py_number(*param.ge),
                                 text, Json{{"ge", bound_json(*param.ge)}}));
      continue;
    }
    if (param.gt && !(value > *param.gt)) {
      problems.push_back(problem(param, "greater_than",
                                 "Input should be greater than " + py_number(*param.gt), text,
                                 Json{{"gt", bound_json(*param.gt)}}));
      continue;
    }
    if (param.le && !(value <= *param.le)) {
      problems.push_back(problem(param, "less_than_equal",
                                 "Input should be less than or equal to " + py_number(*param.le),
                                 text, Json{{"le", bound_json(*param.le)}}));
      continue;
    }
    values[param.name] = value;
  }
  // All parameters' problems are thrown at once; no partial map is returned.
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return values;
}

}  // namespace quorvane::control
