// A small long-option parser whose usage, help and error texts follow the
// conventions of Python's argparse: "usage: prog [-h] [--opt OPT] ..." and
// "prog: error: argument --opt: invalid int value: '3.5'".
//
// Supported: long options only ("--name value" or "--name=value"), -h/--help,
// flags, int, float, text and choice values; the last occurrence wins.
// Not supported (by design): abbreviations, positional arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {

enum class ArgKind { kFlag, kInt, kFloat, kText, kChoice };

struct ArgSpec {
  ArgSpec(std::string name, ArgKind kind, std::string help, std::vector<std::string> choices = {})
      : name(std::move(name)), kind(kind), help(std::move(help)), choices(std::move(choices)) {}

  std::string name;  // with the leading "--"
  ArgKind kind;
  std::string help;
  std::vector<std::string> choices;  // kChoice only
};

using ArgValue = std::variant<bool, int, double, std::string>;

// The options that were given, by name.
class ParsedArgs {
 public:
  explicit ParsedArgs(std::map<std::string, ArgValue> values = {}) : values_(std::move(values)) {}

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  bool flag(const std::string& name) const;
  int integer(const std::string& name, int fallback) const;
  double number(const std::string& name, double fallback) const;
  std::string text(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, ArgValue> values_;
};

struct ArgParseResult {
  enum class Status { kOk, kHelp, kError };
  Status status = Status::kOk;
  ParsedArgs args;
  std::string error;  // the message after "prog: error: "
};

class ArgParser {
 public:
  ArgParser(std::string prog, std::string description, std::vector<ArgSpec> specs);

  // Reads the arguments after the program name. Errors are reported in the
  // order argparse reports them: the first bad option value at once, and
  // unrecognised arguments only after everything else was read.
  ArgParseResult parse(const std::vector<std::string>& args) const;

  std::string usage() const;  // "usage: ...\n", wrapped at 78 columns
  std::string help() const;   // usage, description and the option list
  // usage() followed by "prog: error: {message}\n".
  std::string error_text(const std::string& message) const;

 private:
  const ArgSpec* find(const std::string& name) const;

  std::string prog_;
  std::string description_;
  std::vector<ArgSpec> specs_;
};

// Python's int() and float() on a text: surrounding blanks, a sign, "_"
// between digits; float also takes exponents, "inf", "infinity" and "nan".
// Ints outside the 32-bit range are refused.
std::optional<int> parse_python_int(const std::string& text);
std::optional<double> parse_python_float(const std::string& text);

}  // namespace quorvane
