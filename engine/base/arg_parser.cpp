/*
 * Parses long options into a map from option name to a typed value, and renders usage, help and
 * error texts in argparse's layout. parse walks the arguments once: classify decides whether each
 * one is a known option, a value or an unknown option. Typed values go through parse_python_int,
 * parse_python_float or the choice list. Unknown arguments are collected and reported only at the
 * end. usage and help share metavar and invocation for each option's display; help indents the
 * option descriptions at kHelpColumn and word-wraps them to the space left before kWidth.
 */
#include "engine/base/arg_parser.h"

#include <climits>
#include <cstdlib>
#include <limits>

#include "engine/base/text.h"

namespace quorvane {

namespace {

// usage() wraps at this width; help() leaves kWidth - kHelpColumn = 54 columns for each option's
// description.
constexpr std::size_t kWidth = 78;       // argparse: terminal columns (80) - 2
constexpr std::size_t kHelpColumn = 24;  // argparse's max_help_position
// Shown as the option name in help's errors, e.g. "argument -h/--help: ignored explicit argument
// '1'" for "--help=1".
const std::string kHelpName = "-h/--help";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "1_000" style digits: at least one digit, "_" only between digits.
bool is_digit_part(std::string_view text) {
  // Empty text and a leading or trailing "_" are refused here, so "_1" and "1_" fail while "1_000"
  // goes on to the loop.
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (!is_digit(text[i + 1])) return false;  // "__"; the last char is a digit
    } else if (!is_digit(text[i])) {
      return false;
    }
  }
  return true;
}

// strtod knows nothing of Python's "_" separators, so "1_000.5" is handed over as "1000.5".
std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// argparse's test for "-5" / "-.5": such texts are values, not options.
bool looks_negative_number(std::string_view text) {
  // "-5" and "-.5" count as numbers. "-5." does not, because a digit must follow the dot. "-" and
  // "--5" do not count either.
  if (text.size() < 2 || text[0] != '-') return false;
  const std::string_view rest = text.substr(1);
  const std::size_t dot = rest.find('.');
  auto all_digits = [](std::string_view part) {
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  if (dot == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dot)) && dot + 1 < rest.size() &&
         all_digits(rest.substr(dot + 1));
}

// Python's repr() of a plain text, as argparse quotes values in errors.
std::string quoted(const std::string& text) {
  // Single quotes are used unless the text holds a single quote and no double quote; a text with
  // both gets single quotes, with the inner ones escaped.
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == quote)
      out += std::string("\\") + quote;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + quote;
}

// A choice option shows its choices, e.g. "{a,b}". Any other option shows its name without the
// leading "--", with dashes turned into underscores and passed through to_upper, so "--max-size"
// becomes "MAX_SIZE".
std::string metavar(const ArgSpec& spec) {
  if (spec.kind == ArgKind::kChoice) {
    std::string out = "{";
    for (std::size_t i = 0; i < spec.choices.size(); ++i) {
      if (i) out += ",";
      out += spec.choices[i];
    }
    return out + "}";
  }
  std::string out;
  for (char c : spec.name.substr(2)) out += c == '-' ? '_' : c;
  return to_upper(out);
}

// A flag takes no value, so its display is the bare name; other options read like "--port PORT".
std::string invocation(const ArgSpec& spec) {
  if (spec.kind == ArgKind::kFlag) return spec.name;
  return spec.name + " " + metavar(spec);
}

// Greedy word wrap of `text` into lines of at most `width` characters.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  // Empty words from repeated spaces are skipped, so runs of blanks collapse to one. Length is
  // measured with code_point_count rather than in bytes. A single word longer than the width still
  // gets a line of its own.
  for (const auto& word : split(text, ' ')) {
    if (word.empty()) continue;
    if (!line.empty() && code_point_count(line) + 1 + code_point_count(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// Gives false both when the option was not given and when a value of another type is stored under
// the name.
bool ParsedArgs::flag(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && std::holds_alternative<bool>(it->second) &&
         std::get<bool>(it->second);
}

// Each getter falls back when the name is absent or holds another alternative, so reading a kFloat
// option through integer() gives the fallback.
int ParsedArgs::integer(const std::string& name, int fallback) const {
  auto it = values_.find(name);
  if (it == values_.end() || !std::holds_alternative<int>(it->second)) return fallback;
  return std::get<int>(it->second);
}

double ParsedArgs::number(const std::string& name, double fallback) const {
  auto it = values_.find(name);
  if (it == values_.end() || !std::holds_alternative<double>(it->second)) return fallback;
  return std::get<double>(it->second);
}

std::string ParsedArgs::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return fallback;
  return std::get<std::string>(it->second);
}

// Accepts forms such as " +1_000 ", which gives 1000, and "-2147483648", which gives INT_MIN. Only
// decimal digits are read, with no base prefixes.
std::optional<int> parse_python_int(const std::string& raw) {
  std::string_view text = raw;
  // The trimmed copy is kept in a named string because text views into it from here on.
  const std::string trimmed = trim(text);
  text = trimmed;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!is_digit_part(text)) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c == '_') continue;
    value = value * 10 + (c - '0');
    // Stopping just past INT_MAX + 1 keeps value from overflowing long long on very long digit
    // runs, yet lets "-2147483648" through; "2147483648" passes here and is refused by the range
    // check after the sign is applied.
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> parse_python_float(const std::string& raw) {
  const std::string trimmed = trim(raw);
  std::string_view text = trimmed;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // The special words match in any case after an optional sign, so "-Inf" gives minus infinity and
  // "NaN" gives a quiet NaN.
  const std::string word = to_lower(body);
  if (word == "inf" || word == "infinity" || word == "nan") {
    const double special = word == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                         : std::numeric_limits<double>::infinity();
    // body is non-empty here, so text is too, and text[0] is the sign if one was given.
    return text[0] == '-' ? -special : special;
  }
  // digits [. [digits]] | . digits, then an optional exponent.
  std::string_view mantissa = body, exponent;
  // The exponent may carry its own sign but must then be digits, so "1e" and "1e+" fail while
  // "1e5" leaves the mantissa "1".
  if (const std::size_t e = body.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = body.substr(0, e);
    exponent = body.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    if (!is_digit_part(exponent)) return std::nullopt;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // ".5" and "5." pass because one side is non-empty, "." fails here, and "1.2.3" fails below
  // because its fraction "2.3" is not digits.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!whole.empty() && !is_digit_part(whole)) return std::nullopt;
  if (!fraction.empty() && !is_digit_part(fraction)) return std::nullopt;
  // strtod reads the checked decimal form exactly (overflow gives inf, as in Python).
  const std::string clean = without_underscores(text);
  return std::strtod(clean.c_str(), nullptr);
}

ArgParser::ArgParser(std::string prog, std::string description, std::vector<ArgSpec> specs)
    : prog_(std::move(prog)), description_(std::move(description)), specs_(std::move(specs)) {}

// Exact names only, searched in spec order; the first spec carrying a repeated name is the one
// used.
const ArgSpec* ArgParser::find(const std::string& name) const {
  for (const auto& spec : specs_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// A bad value, a missing value or a flag given "=value" returns at once. Unknown arguments are
// only gathered and reported after the whole list is read. A repeated option overwrites the
// earlier one, so "--n 1 --n 2" leaves 2.
ArgParseResult ArgParser::parse(const std::vector<std::string>& args) const {
  using Status = ArgParseResult::Status;
  auto fail = [](std::string message) {
    return ArgParseResult{Status::kError, ParsedArgs{}, std::move(message)};
  };

  // What one argument is: a known option (maybe with "=value"), or something
  // else (a value, or an unrecognised argument when no option takes it).
  struct Option {
    bool help = false;
    const ArgSpec* spec = nullptr;
    std::optional<std::string> explicit_value;
  };
  enum class Shape { kOption, kValue, kUnknownOption };
  // The order of tests matters: an exact name wins first, then a lone "-" is a value, then
  // "name=value" is split at the first "=". Only after that do negative numbers and texts
  // containing spaces count as values. So "--n=-5" is an option with value "-5", and a bare "-5"
  // is a value.
  auto classify = [this](const std::string& arg, Option& option) {
    if (arg.empty() || arg[0] != '-') return Shape::kValue;
    auto known = [&](const std::string& name) {
      if (name == "-h" || name == "--help") {
        option.help = true;
        return true;
      }
      option.spec = find(name);
      return option.spec != nullptr;
    };
    if (known(arg)) return Shape::kOption;
    if (arg.size() == 1) return Shape::kValue;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      if (known(arg.substr(0, eq))) {
        option.explicit_value = arg.substr(eq + 1);
        return Shape::kOption;
      }
    }
    if (looks_negative_number(arg) || arg.find(' ') != std::string::npos) return Shape::kValue;
    return Shape::kUnknownOption;
  };

  std::map<std::string, ArgValue> values;
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself goes into extras as well, so "-- x" is reported as "unrecognized arguments:
    // -- x".
    if (arg == "--") {  // everything after it is positional, and we take none
      extras.insert(extras.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    Option option;
    if (classify(arg, option) != Shape::kOption) {
      extras.push_back(arg);
      continue;
    }
    // Help has no spec, so its display name comes from kHelpName.
    const std::string display = option.help ? kHelpName : option.spec->name;
    // Help and flags take no value, so "--verbose=1" is an error, not a value. Help returns at
    // once, so arguments after it are never checked.
    if (option.help || option.spec->kind == ArgKind::kFlag) {
      if (option.explicit_value) {
        return fail("argument " + display + ": ignored explicit argument " +
                    quoted(*option.explicit_value));
      }
      if (option.help) return ArgParseResult{Status::kHelp, ParsedArgs{}, ""};
      values[option.spec->name] = true;
      continue;
    }

    std::string value;
    if (option.explicit_value) {
      value = *option.explicit_value;
    } else {
      // The next argument becomes the value only when it classifies as a value. "--n -5" works,
      // while "--n --other" and a trailing "--n" fail with "expected one argument".
      Option next;
      if (i + 1 >= args.size() || args[i + 1] == "--" ||
          classify(args[i + 1], next) != Shape::kValue) {
        return fail("argument " + display + ": expected one argument");
      }
      value = args[++i];
    }

    const ArgSpec& spec = *option.spec;
    switch (spec.kind) {
      case ArgKind::kInt: {
        auto parsed = parse_python_int(value);
        if (!parsed) return fail("argument " + display + ": invalid int value: " + quoted(value));
        values[spec.name] = *parsed;
        break;
      }
      case ArgKind::kFloat: {
        auto parsed = parse_python_float(value);
        if (!parsed) {
          return fail("argument " + display + ": invalid float value: " + quoted(value));
        }
        values[spec.name] = *parsed;
        break;
      }
      // The error lists every choice in repr quotes, e.g. "invalid choice: 'x' (choose from 'a',
      // 'b')".
      case ArgKind::kChoice: {
        bool allowed = false;
        std::string listed;
        for (const auto& choice : spec.choices) {
          allowed = allowed || choice == value;
          listed += (listed.empty() ? "" : ", ") + quoted(choice);
        }
        if (!allowed) {
          return fail("argument " + display + ": invalid choice: " + quoted(value) +
                      " (choose from " + listed + ")");
        }
        values[spec.name] = value;
        break;
      }
      // Flags continue before the switch is reached, so only kText values are stored through this
      // case.
      case ArgKind::kText:
      case ArgKind::kFlag:
        values[spec.name] = value;
        break;
    }
  }

  // Extras are joined in input order, e.g. "unrecognized arguments: x --y".
  if (!extras.empty()) {
    std::string listed;
    for (const auto& extra : extras) listed += (listed.empty() ? "" : " ") + extra;
    return fail("unrecognized arguments: " + listed);
  }
  return ArgParseResult{Status::kOk, ParsedArgs{std::move(values)}, ""};
}

// line_len tracks the column a line has reached: it starts one short of the prefix, and each part
// adds its length plus one separating space. Continuation lines restart the count the same way
// from the indent.
std::string ArgParser::usage() const {
  // Same layout as argparse: parts wrapped at the width, continuation lines
  // indented under the first option.
  const std::string prefix = "usage: ";
  // parts[0] is the program name, so the first line starts with it, and the indent puts
  // continuation lines under "[-h]".
  std::vector<std::string> parts = {prog_, "[-h]"};
  for (const auto& spec : specs_) parts.push_back("[" + invocation(spec) + "]");

  const std::string indent(prefix.size() + prog_.size() + 1, ' ');
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_len = prefix.size() - 1;
  for (const auto& part : parts) {
    // The !line.empty() test gives a part wider than the whole width a line of its own instead of
    // emitting an empty line before it.
    if (line_len + 1 + part.size() > kWidth && !line.empty()) {
      lines.push_back(line);
      line.clear();
      line_len = indent.size() - 1;
    }
    line += (line.empty() ? "" : " ") + part;
    line_len += part.size() + 1;
  }
  if (!line.empty()) lines.push_back(line);

  // lines is never empty here, because parts always holds the program name and "[-h]".
  std::string out = prefix + lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) out += indent + lines[i] + "\n";
  return out;
}

std::string ArgParser::help() const {
  std::string out = usage() + "\n";
  for (const auto& line : wrap_words(description_, kWidth)) out += line + "\n";
  out += "\noptions:\n";

  auto add = [&out](const std::string& call, const std::string& help) {
    const std::string head = "  " + call;
    const auto help_lines = wrap_words(help, kWidth - kHelpColumn);
    if (help_lines.empty()) {
      out += head + "\n";
      return;
    }
    // A head that leaves at least two blanks before column 24 shares its line with the help text.
    // "  --port PORT" (13 characters) is padded out to 24. A head of 23 characters or more puts
    // the help on the next line instead.
    if (head.size() + 2 <= kHelpColumn) {
      out += head + std::string(kHelpColumn - head.size(), ' ') + help_lines[0] + "\n";
    } else {
      out += head + "\n" + std::string(kHelpColumn, ' ') + help_lines[0] + "\n";
    }
    for (std::size_t i = 1; i < help_lines.size(); ++i) {
      out += std::string(kHelpColumn, ' ') + help_lines[i] + "\n";
    }
  };
  // Help is listed first, matching its place in usage().
  add("-h, --help", "show this help message and exit");
  for (const auto& spec : specs_) add(invocation(spec), spec.help);
  return out;
}

// Takes ArgParseResult's error text, giving e.g. "prog: error: argument --n: expected one
// argument" after the usage lines.
std::string ArgParser::error_text(const std::string& message) const {
  return usage() + prog_ + ": error: " + message + "\n";
}

}  // namespace quorvane
