/*
 * Sorts exchange tickers into sport categories and reads the event date, sport word and shared
 * game key out of market ids. kalshi_sport_category normalises the series part of a ticker and
 * strips one game-type ending. It then tries, in turn, the parlay filter, an exact core table, a
 * few forced substring checks and an ordered keyword list, and falls back to "other". The tables
 * are built once on first use and only read afterwards. Every category they can yield is a key of
 * sport_category_labels, which also fixes the display order that sport_categories copies.
 */
#include "engine/model/categories.h"

#include <array>
#include <string>
#include <unordered_map>

#include "engine/base/text.h"

namespace quorvane {

namespace {

using std::string_view_literals::operator""sv;

// Game-type endings of a series word, tried in this order; one at most is removed.
constexpr std::array kSuffixes = {
    "MULTIGAMEEXTENDED"sv,
    "MULTIGAME"sv,
    "SINGLEGAME"sv,
    "EXACTMATCH"sv,
    "TEAMFIGHT"sv,
    "TEAMH2H"sv,
    "TEAMSINGAME"sv,
    "GAME"sv,
    "MATCH"sv,
    "FIGHT"sv,
    "H2H"sv,
    "DUEL"sv,
};

// Input shape for building the core table: one category with all the cores that map to it.
struct CoreGroup {
  std::string_view category;
  std::vector<std::string_view> cores;
};

// Exact ticker cores (series word without "KX" and without its game-type ending).
const std::unordered_map<std::string_view, std::string_view>& core_table() {
  // Built once by an immediately invoked lambda on first call; keys and values are views of string
  // literals, which live for the whole program, so the map's views stay valid.
  static const auto table = [] {
    const CoreGroup groups[] = {
        {"combat",
         {"UFC", "BOXING", "MMA", "WRESTLING", "CRYPTOFIGHT", "CRYPTOFIGHTNIGHT", "JUDGEMENTDAY",
          // Single-bout series named after the fighters.
          "PAULTYSON", "USYKFURY", "MCGREGORCHANDLER"}},
        {"esports",
         {"COD", "CS2", "CSGO", "DOTA2", "LOL", "VALORANT", "OW", "R6", "ROCKETLEAGUE", "EWC",
          "EWCTEAM"}},
        {"golf", {"PGA", "GOLF", "PGARYDER", "TGL"}},
        {"motorsport", {"F1", "NASCAR"}},
        {"tennis",
         {"ATP", "WTA", "ITF", "ITFW", "ATPCHALLENGER", "WTACHALLENGER", "CHALLENGER", "DAVISCUP",
          "UNITEDCUP", "SIXKINGS", "SIXKINGSSLAM", "TENNIS"}},
        {"tabletennis", {"ITTFMEN", "ITTFWOMEN", "TTELITE"}},
        {"squash", {"SQUASH"}},
        {"darts", {"DARTS"}},
        {"chess", {"CHESS"}},
        {"pickleball", {"PICKLEBALL"}},
        {"curling", {"WOCURL"}},
        {"cricket",
         {"CRICKETODI", "CRICKETT20I", "CRICKETTEST", "CRICKETWOMENODI", "CRICKETWOMENT20I",
          "CRICKETWOMENTEST", "IPL", "PSL", "T20", "WT20", "ODI", "WODI", "TEST", "WTEST", "WPL",
          "SSHIELD", "COUNTYCHAMP"}},
        {"basketball",
         {"NBA",
          "WNBA",
          "NBL",
          "NBB",
          "CBA",
          "ABA",
          "BIG3",
          "EUROLEAGUE",
          "EUROCUP",
          "FIBA",
          "FIBACHAMPLEAGUE",
          "FIBAECUP",
          "LNBELITE",
          "GBL",
          "KBL",
          "PLK",
          "BSL",
          "VTB",
          "ACB",
          "LBP",
          "LPB",
          "VBA",
          "BBL",
          "BBSERIEA",
          "BBSERIEB",
          "NZNBL",
          "ARGLNB",
          "JBLEAGUE",
          "UNRIVALED",
          "NCAAMB",
          "NCAAWB",
          "NCAAB",
          "NCAABB",
          "NCAAMBD3"}},
        {"hockey", {"NHL", "KHL", "AHL", "DEL", "SHL", "ELH", "LIIGA", "IIHF", "NCAAHOCKEY", "NL"}},
        {"baseball",
         {"MLB", "NPB", "KBO", "WBC", "MLBAS", "MLBST", "MLBOUT", "NCAASB", "BSN", "ABL"}},
        {"football", {"NFL", "NCAAF", "NCAAFCS", "NCAAFD3", "CFL", "UFL"}},
        {"rugby",
         {"RUGBYESL", "RUGBYFRA14", "RUGBYGPREM", "RUGBYMLR", "RUGBYNRL", "RUGBY", "SIXNATIONS",
          "RL", "NRL"}},
        {"lacrosse", {"LAX", "PLL", "NCAALAX", "NCAAMLAX"}},
        {"soccer",
         {"EPL",
          "MLS",
          "UCL",
          "UCLW",
          "UEL",
          "UECL",
          "UEFA",
          "UEFANL",
          "LALIGA",
          "LALIGA2",
          "SERIEA",
          "SERIEB",
          "BUNDESLIGA",
          "BUNDESLIGA2",
          "LIGUE1",
          "EREDIVISIE",
          "LIGAMX",
          "BRASILEIRO",
          "BRASILEIROB",
          "BRASILEIROC",
          "BRASILEIROD",
          "LIGAPORTUGAL",
          "SCOTTISHPREM",
          "BELGIANPL",
          "CLUBWC",
          "SAUDIPL",
          "EFLCUP",
          "EFLL1",
          "FACUP",
          "DFBPOKAL",
          "COPADELREY",
          "COPPAITALIA",
          "COUPEDEFRANCE",
          "KNVBCUP",
          "ESPSUPERCUP",
          "ITASUPERCUP",
          "FRASUPERCUP",
          "CONCACAFCCUP",
          "CONMEBOLLIB",
          "CONMEBOLSUD",
          "COPADOBRASIL",
          "INTERCONCUP",
          "DANISHSUPERLIGA",
          "DENSUPERLIGA",
          "ALLSVENSKAN",
          "EKSTRAKLASA",
          "ELITESERIEN",
          "CZEFL",
          "EGYPL",
          "HNL",
          "ISL",
          "CANPL",
          "ALEAGUE",
          "NWSL",
          "EWSL",
          "BOLPDIV",
          "CHLLDP",
          "CHNSL",
          "DIMAYOR",
          "ECULP",
          "KXECULP",
          "FIFAW",
          "FIFA",
          "FIFAUSPULL",
          "FINALISSIMA",
          "INTLFRIENDLY",
          "JLEAGUE",
          "KLEAGUE",
          "PERLIGA1",
          "PRYLIGA1",
          "SLGREECE",
          "SUPERLIG",
          "SWISSLEAGUE",
          "TACAPORT",
          "THAIL1",
          "UAEPL",
          "URYPD",
          "USL",
          "USLCUP",
          "USOPENCUP",
          "VENFUTVE",
          "WC",
          "WCTEAM",
          "WCGOALEVERY",
          "AFCAC",
          "AFCCL",
          "AFCON",
          "ARGPREMDIV",
          "PPL",
          "QSTARS",
          "BAL",
          "BIL"}},
    };
    std::unordered_map<std::string_view, std::string_view> out;
    for (const auto& group : groups) {
      // emplace never overwrites, so a core listed under two categories would keep the earlier
      // one.
      for (auto core : group.cores) out.emplace(core, group.category);
    }
    return out;
  }();
  return table;
}

// One category and the keywords that select it when one of them is found anywhere inside the text.
struct SubstringRule {
  std::string_view category;
  std::vector<std::string_view> keywords;
};

// Keyword rules, tried in order; the first rule with a keyword inside the text wins.
const SubstringRule kSubstringRules[] = {
    {"esports",
     {"COD", "CS2", "CSGO", "DOTA", "VALORANT", "ROCKETLEAGUE", "OVERWATCH", "ESPORT", "EWC"}},
    {"combat", {"UFC", "BOXING", "MMA", "FIGHT", "WRESTLING"}},
    {"golf", {"PGA", "GOLF", "RYDER"}},
    {"motorsport", {"NASCAR", "FORMULA", "F1"}},
    {"tennis", {"ATP", "WTA", "ITF", "TENNIS", "DAVISCUP", "CHALLENGER", "UNITEDCUP", "SIXKINGS"}},
    {"tabletennis", {"ITTF", "TABLETENNIS", "TTELITE"}},
    {"cricket", {"CRICKET", "IPL", "T20", "ODI", "TESTMATCH", "COUNTY"}},
    {"hockey", {"HOCKEY", "LIIGA", "IIHF"}},
    {"basketball", {"BASKET", "EUROLEAGUE", "FIBA", "BLEAGUE", "NCAAMB", "NCAAWB", "NBA", "WNBA"}},
    {"baseball", {"BASEBALL", "MLB", "NPB", "KBO"}},
    {"football", {"NFL", "NCAAF", "GRIDIRON"}},
    {"rugby", {"RUGBY", "SIXNATIONS", "NRL"}},
    {"lacrosse", {"LACROSSE", "LAX"}},
    {"soccer",
     {"SOCCER", "LIGA",       "LIGUE", "BUNDES", "PREMIER", "SERIE",    "EREDIVISIE", "FUTBOL",
      "FUTVE",  "BRASILEIRO", "CUP",   "COPA",   "COPPA",   "COUPE",    "POKAL",      "FIFA",
      "UEFA",   "UCL",        "UEL",   "FC",     "LEAGUE1", "SUPERLIG", "EFL"}},
};

// Returns the first matching rule's category in kSubstringRules order, so broad soccer words such
// as "CUP" or "FC" only count when no earlier sport matched; "DAVISCUPX" hits the tennis keyword
// "DAVISCUP" before soccer is reached.
std::optional<std::string> match_rules(std::string_view text) {
  for (const auto& rule : kSubstringRules) {
    for (auto keyword : rule.keywords) {
      if (contains(text, keyword)) return std::string(rule.category);
    }
  }
  return std::nullopt;
}

// ASCII-only character tests that ignore the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// A month outside 1..12 fails, including 0 for an unrecognised month name. February gets 29 days
// only in Gregorian leap years, so 2024-02-29 passes and 2025-02-29 does not.
bool is_real_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

}  // namespace

// Display order of the category keys with their labels; "other" is the fallback that
// kalshi_sport_category returns.
const std::vector<std::pair<std::string, std::string>>& sport_category_labels() {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"soccer", "Soccer"},         {"basketball", "Basketball"},
      {"baseball", "Baseball"},     {"football", "Football (US)"},
      {"hockey", "Hockey"},         {"tennis", "Tennis"},
      {"cricket", "Cricket"},       {"combat", "Combat (UFC/Boxing)"},
      {"esports", "Esports"},       {"golf", "Golf"},
      {"motorsport", "Motorsport"}, {"rugby", "Rugby"},
      {"lacrosse", "Lacrosse"},     {"tabletennis", "Table Tennis"},
      {"pickleball", "Pickleball"}, {"darts", "Darts"},
      {"chess", "Chess"},           {"squash", "Squash"},
      {"curling", "Curling"},       {"other", "Other"},
  };
  return labels;
}

const std::vector<std::string>& sport_categories() {
  // Keys copied once from the labels, in the same order.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& [key, label] : sport_category_labels()) out.push_back(key);
    return out;
  }();
  return keys;
}

const std::vector<std::string>& progress_capable_categories() {
  static const std::vector<std::string> keys = {"tennis",     "combat", "cricket",  "baseball",
                                                "basketball", "hockey", "football", "soccer"};
  return keys;
}

// Called with both the stripped core and the full series, so "MULTI" is still caught after a
// "MULTIGAME" ending has been removed from the core.
bool kx_is_parlay(std::string_view core) {
  return starts_with(core, "MVE") || contains(core, "MULTI") || contains(core, "PTSALL") ||
         contains(core, "3PTALL");
}

std::optional<std::string> kalshi_sport_category(std::string_view ticker) {
  if (ticker.empty()) return std::nullopt;

  std::string series;
  // Only the part before the first dash is the series; case is folded and underscores dropped, so
  // "kxnba_game-25JAN05" gives "KXNBAGAME", and then "NBAGAME" once "KX" is removed.
  for (char c : to_upper(ticker.substr(0, ticker.find('-')))) {
    if (c != '_') series += c;
  }
  if (starts_with(series, "KX")) series.erase(0, 2);

  std::string_view core = series;
  // At most one ending goes, and only when something is left. Longer endings come before the
  // shorter ones they end with, so "NBAMULTIGAME" loses "MULTIGAME" rather than just "GAME", while
  // a bare "GAME" series stays whole.
  for (auto suffix : kSuffixes) {
    if (core.size() > suffix.size() && ends_with(core, suffix)) {
      core.remove_suffix(suffix.size());
      break;
    }
  }

  // Parlays are refused before any lookup, so a core starting with "MVE" gets nothing even if it
  // contains a league name.
  if (kx_is_parlay(core) || kx_is_parlay(series)) return std::nullopt;

  const auto& table = core_table();
  // Exact hit: "NBAGAME" reduced to "NBA" gives "basketball".
  if (auto found = table.find(core); found != table.end()) return std::string(found->second);

  // These forced checks on the full series run before the ordered keywords, so "ESPORTSFIGHTNIGHT"
  // is combat although its "ESPORT" would have matched the earlier esports rule.
  if (contains(series, "UFC") || contains(series, "BOXING") || contains(series, "FIGHT") ||
      contains(series, "WRESTLING")) {
    return "combat";
  }
  if (contains(series, "PICKLEBALL")) return "pickleball";

  // The stripped core is searched before the full series; the series only decides when the core
  // holds no keyword.
  if (auto category = match_rules(core)) return category;
  if (auto category = match_rules(series)) return category;
  return "other";
}

std::optional<CalendarDate> event_date_from_ticker(std::string_view ticker) {
  static constexpr std::array kMonths = {"JAN"sv, "FEB"sv, "MAR"sv, "APR"sv, "MAY"sv, "JUN"sv,
                                         "JUL"sv, "AUG"sv, "SEP"sv, "OCT"sv, "NOV"sv, "DEC"sv};
  // Upper-cased first so a lower-case month such as "-25jan05" still matches.
  const std::string upper = to_upper(ticker);
  const std::string_view text = upper;
  // The first "-YYMONDD" anywhere decides; a bad month or day gives nothing.
  for (std::size_t at = 0; at + 8 <= text.size(); ++at) {
    // Each 8-character window is tested for a dash, two digits, three capitals and two digits; a
    // failed shape moves on by one character.
    const std::string_view token = text.substr(at, 8);
    if (token[0] != '-' || !is_digit(token[1]) || !is_digit(token[2]) || !is_upper(token[3]) ||
        !is_upper(token[4]) || !is_upper(token[5]) || !is_digit(token[6]) || !is_digit(token[7])) {
      continue;
    }
    // Two-digit years count from 2000, so "-25JAN05" gives 2025-01-05.
    const int year = 2000 + (token[1] - '0') * 10 + (token[2] - '0');
    const int day = (token[6] - '0') * 10 + (token[7] - '0');
    int month = 0;
    // month stays 0 for three capitals that are no month name, and is_real_date rejects that.
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
      if (token.substr(3, 3) == kMonths[m]) month = static_cast<int>(m) + 1;
    }
    // A well-shaped but impossible token ends the search: "-25FEB29" gives nothing even if a valid
    // token follows it.
    if (!is_real_date(year, month, day)) return std::nullopt;
    return CalendarDate{year, month, day};
  }
  return std::nullopt;
}

std::optional<std::string> sport_from_market_id(std::string_view market_id) {
  if (!starts_with(market_id, "KX")) return std::nullopt;
  std::size_t end = 2;
  while (end < market_id.size() && is_upper(market_id[end])) ++end;
  // The capitals must end in "GAME" with at least one letter before it, then a dash.
  const std::string_view run = market_id.substr(2, end - 2);
  // The capitals must be five or more, end in "GAME" and be followed directly by a dash.
  // "KXNBAGAME-..." gives "nba", while "KXGAME-..." and an id whose capitals run into a digit give
  // nothing.
  if (end >= market_id.size() || market_id[end] != '-' || run.size() < 5 ||
      !ends_with(run, "GAME")) {
    return std::nullopt;
  }
  return to_lower(run.substr(0, run.size() - 4));
}

// For "KX" ids, drops a final dash segment of one to six letters: "KXNBAGAME-25JAN05LALBOS-LAL"
// becomes "KXNBAGAME-25JAN05LALBOS". A last segment with digits, more than six characters or
// nothing after the dash leaves the id whole. The result views the caller's text.
std::string_view game_key_view(std::string_view market_id) {
  if (!market_id.starts_with("KX")) return market_id;
  const std::size_t dash = market_id.rfind('-');
  if (dash == std::string_view::npos) return market_id;
  const std::string_view side = market_id.substr(dash + 1);
  if (side.empty() || side.size() > 6) return market_id;
  for (char c : side) {
    if (!is_letter(c)) return market_id;
  }
  return market_id.substr(0, dash);
}

// Owning copy of game_key_view, for callers whose result must outlive the input text.
std::string game_key(std::string_view market_id) { return std::string(game_key_view(market_id)); }

}  // namespace quorvane
