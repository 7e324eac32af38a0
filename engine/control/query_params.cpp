/*
 * Validates a route's declared numeric query parameters. check_query walks each QueryParam in
 * order and takes its text from the request's query map, or its declared default. It parses the
 * text as a whole or real number, then checks finiteness and the ge, gt and le bounds in that
 * order. Each failed check skips to the next parameter, so one parameter gives at most one
 * problem. Problems from all parameters are thrown together as one ValidationError, and values
 * that pass land in a name-to-double map.
 */
#include "engine/control/query_params.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/base/pyformat.h"
#include "engine/control/http_errors.h"
#include "engine/control/number_text.h"

namespace quorvane::control {

namespace {

// A bound as the messages print it: whole bounds without a decimal point.
Json bound_json(double value) {
  // Whole values under 1e15 in magnitude convert exactly to long long, and the guard keeps the
  // cast in range. So a bound of 500.0 prints as 500, while 0.5 or 1e20 stay doubles.
  if (std::floor(value) == value && std::fabs(value) < 1e15) return static_cast<long long>(value);
  return value;
}

std::optional<double> parse_whole(const std::string& text) {
  std::string_view digits = text;
  // from_chars takes no leading '+', so one is dropped first: "+7" reads as 7. A lone "+" or an
  // empty text ends up empty and fails.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters such as "7.0" or "7 " make the whole text fail rather than reading a
  // prefix.
  if (end != digits.data() + digits.size()) return std::nullopt;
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
  // A blank at either end refuses the text here, so " 5" is a parse problem even though float()
  // would accept it.
  if (!text.empty() && (blank(text.front()) || blank(text.back()))) return std::nullopt;
  return parse_number_text(text);
}

// Every problem is located at ["query", name]. Only the bound failures pass a ctx.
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
      // An absent parameter takes its default with no parsing or bounds check. Only when no
      // default is declared does it become "missing", with input null.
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
    // Only a real parameter can be non-finite. An out-of-range whole value is plus or minus the
    // largest double, which is finite, so it goes on to the bounds.
    if (!whole && !std::isfinite(value)) {
      problems.push_back(problem(param, "finite_number", "Input should be a finite number", text));
      continue;
    }
    // Bounds are tried as ge, gt, le, and only the first failure is reported. With ge 1 and le
    // 500, "0" gives greater_than_equal with ctx {"ge": 1}, and "501" gives less_than_equal with
    // ctx {"le": 500}.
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
    // Whole values are stored as doubles too.
    values[param.name] = value;
  }
  // Thrown only after the loop, so the caller gets problems for every parameter and never a
  // partial map.
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return values;
}

}  // namespace quorvane::control
