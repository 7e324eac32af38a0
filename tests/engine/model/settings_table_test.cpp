/*
 * Checks at compile time and at run time that the settings table and Config agree. A static_assert
 * counts Config's members by brace-initialising it with convertible placeholders. The first test
 * then walks the table, comparing each row's member address with the next row's, and looks every
 * row up by name. The second test builds a command line for each row's option and parses it. It
 * checks that the member the row points at took the given value, and that a bare parse leaves that
 * member at its default.
 */
#include "engine/model/settings_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/startup_options.h"

namespace quorvane {
namespace {

// Converts to any member type, so that Config{AnyValue{}, ...} compiles with
// as many values as Config has members and no more.
struct AnyValue {
  // Declared but never defined: it is used only inside a requires-expression, which is
  // unevaluated, so no definition is needed.
  template <typename T>
  operator T() const;
};

template <typename T, std::size_t... I>
constexpr bool takes_values(std::index_sequence<I...>) {
  // The pack expands to one AnyValue per index; with three indices the check is whether
  // T{AnyValue{}, AnyValue{}, AnyValue{}} is well-formed.
  return requires { T{(void(I), AnyValue{})...}; };
}

// Aggregate initialisation accepts fewer values than members but not more. Passing with
// kSettingCount values and failing with one more therefore pins the member count to exactly
// kSettingCount.
static_assert(takes_values<Config>(std::make_index_sequence<kSettingCount>()) &&
                  !takes_values<Config>(std::make_index_sequence<kSettingCount + 1>()),
              "Config has a member the settings table does not declare, or lost one");

// Each variant alternative is a pointer to a Config member of some type. The address is cast to a
// char pointer so that members of different types can be compared by position.
const char* member_address(const Setting& setting, const Config& config) {
  return std::visit(
      [&config](auto member) { return reinterpret_cast<const char*>(&(config.*member)); },
      setting.member);
}

// With as many rows as members, distinct members in rising addresses are
// exactly Config's members in the order it declares them.
TEST(SettingsTable, DeclaresEveryConfigMemberOnceInDeclarationOrder) {
  const Config config;
  const auto& table = settings_table();
  // Strictly rising addresses between neighbours also rule out a member listed twice, since equal
  // addresses fail EXPECT_LT.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(member_address(table[i - 1], config), member_address(table[i], config))
        << table[i].name << " is declared before " << table[i - 1].name << " in Config";
  }
  // The lookup must return the row itself, so two rows sharing one name would fail here.
  for (const Setting& setting : table) EXPECT_EQ(find_setting(setting.name), &setting);
  EXPECT_EQ(find_setting("no_such_setting"), nullptr);
}

// Each option the table names sets its own member from the command line, and
// leaves it at its default when not given.
TEST(SettingsTable, CommandLineOptionsSetTheirMembers) {
  const std::map<std::string_view, std::string> choices = {{"--strategy", "lognormal"},
                                                           {"--agnostic-side", "underdog"}};
  const Config defaults;
  int checked = 0;
  for (const Setting& setting : settings_table()) {
    const OptionUse use = setting.option.use;
    // Rows with no option, or with a derived one, have nothing to set from the command line.
    if (use == OptionUse::kNone || use == OptionUse::kDerived) continue;
    const std::string option(setting.option.name);
    std::vector<std::string> args = {option};
    if (use == OptionUse::kValue) {
      switch (setting_kind(setting)) {
        case SettingKind::kNumber:
          args.push_back("7.25");
          break;
        case SettingKind::kInteger:
          args.push_back("7");
          break;
        default:
          // Options limited to certain words take one from choices; any other text option takes an
          // arbitrary string.
          args.push_back(choices.count(option) ? choices.at(option) : "given-text");
      }
    } else if (use == OptionUse::kKeyList) {
      // Padding spaces, an empty item and a capital letter: the parse is expected to trim, drop
      // the empty item and lower-case, leaving soccer and tennis.
      args.push_back(" Soccer,,tennis ");
    }
    // The callback returns nullopt for every name it is given.
    const ParseOutcome outcome = parse_arguments(args, [](const char*) { return std::nullopt; });
    ASSERT_TRUE(outcome.options) << option << ": " << outcome.err;
    const ParseOutcome bare = parse_arguments({}, [](const char*) { return std::nullopt; });
    ASSERT_TRUE(bare.options);
    const Config& given = outcome.options->config;
    const Config& absent = bare.options->config;
    std::visit(
        [&](auto member) {
          using Field = std::remove_cvref_t<decltype(given.*member)>;
          EXPECT_EQ(absent.*member, defaults.*member) << option << " without a value";
          if constexpr (std::is_same_v<Field, double>) {
            EXPECT_EQ(given.*member, 7.25) << option;
          } else if constexpr (std::is_same_v<Field, int>) {
            EXPECT_EQ(given.*member, 7) << option;
          } else if constexpr (std::is_same_v<Field, std::string>) {
            EXPECT_EQ(given.*member, args[1]) << option;
          } else if constexpr (std::is_same_v<Field, bool>) {
            // Flags carry no value; a kFlagOn row must set its member true, and any other flag use
            // must set it false.
            EXPECT_EQ(given.*member, use == OptionUse::kFlagOn) << option;
          } else if constexpr (std::is_same_v<Field, KeySet>) {
            EXPECT_EQ(given.*member, (KeySet{"soccer", "tennis"})) << option;
          } else {
            // Every remaining member type is a category map, which no command-line option may set.
            ADD_FAILURE() << option << " cannot set a category map";
          }
        },
        setting.member);
    ++checked;
  }
  // Guards against the loop skipping most rows and still passing.
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace quorvane
