/*
 * Checks the Kalshi ticker helpers against tables of inputs and expected outputs. The helpers
 * covered are the category list and its display labels, the classifier that maps a ticker to a
 * sport category or to nothing, the parlay test on a series word, the event date read from a
 * ticker, the league read from a market id, and the key that joins a game's two sides. Each test
 * loops over its table and streams the input on failure, so a broken case names its own ticker.
 */
#include "engine/model/categories.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Category = std::optional<std::string>;

TEST(Categories, LabelsAndKeysInDisplayOrder) {
  const auto& labels = sport_category_labels();
  // There are 20 categories in display order, from soccer first to other last.
  ASSERT_EQ(labels.size(), 20u);
  EXPECT_EQ(labels.front(), (std::pair<std::string, std::string>{"soccer", "Soccer"}));
  EXPECT_EQ(labels[3].second, "Football (US)");
  EXPECT_EQ(labels[7].second, "Combat (UFC/Boxing)");
  EXPECT_EQ(labels[13].second, "Table Tennis");
  EXPECT_EQ(labels.back(), (std::pair<std::string, std::string>{"other", "Other"}));

  const auto& keys = sport_categories();
  ASSERT_EQ(keys.size(), labels.size());
  // The keys list follows the same order as the labels' first members.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], labels[i].first);

  // The progress-capable list keeps its own order, which is not the display order.
  EXPECT_EQ(progress_capable_categories(),
            (std::vector<std::string>{"tennis", "combat", "cricket", "baseball", "basketball",
                                      "hockey", "football", "soccer"}));
}

TEST(Categories, OneTickerPerCategory) {
  // There are 20 tickers, one per category, which together cover every entry of the label list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KXEPLGAME-25OCT25ARSCRY-ARS", "soccer"},
      {"KXNBAGAME-25OCT21HOUOKC-OKC", "basketball"},
      {"KXMLBGAME-25OCT21LADTOR-LAD", "baseball"},
      {"KXNFLGAME-25OCT26GBPIT-GB", "football"},
      {"KXNHLGAME-25OCT21BOSTOR-BOS", "hockey"},
      {"KXWTAMATCH-25OCT21SWIGAU-SWI", "tennis"},
      {"KXIPLGAME-26APR02MIKKR-MI", "cricket"},
      {"KXUFCFIGHT-25NOV15MAKDEL-MAK", "combat"},
      {"KXCS2GAME-25OCT21NAVIFAZE-NAVI", "esports"},
      {"KXPGATOUR-25OCT26", "golf"},       // rule "PGA"
      {"KXF1RACE-25OCT26", "motorsport"},  // rule "F1"
      {"KXRUGBYNRLMATCH-25OCT05BRIMEL-BRI", "rugby"},
      {"KXNCAALAXGAME-26MAR01DUKUVA-DUK", "lacrosse"},
      {"KXTTELITEGAME-25OCT21AB-A", "tabletennis"},
      {"KXPICKLEBALLPRO-25OCT21", "pickleball"},  // series-word rule
      {"KXDARTSMATCH-25OCT21LITHUM-LIT", "darts"},
      {"KXCHESSMATCH-25OCT21", "chess"},
      {"KXSQUASHMATCH-25OCT21", "squash"},
      {"KXWOCURLGAME-26FEB10CANSWE-CAN", "curling"},
      {"KXWEATHER-25OCT21", "other"},
  };
  for (const auto& [ticker, category] : cases) {
    EXPECT_EQ(kalshi_sport_category(ticker), Category(category)) << ticker;
  }
}

TEST(Categories, ClassifierSteps) {
  // Parlay-like tickers and the empty string get no category at all, as opposed to "other". Only
  // the series head before the first "-" is read; case is ignored, underscores are dropped and one
  // leading KX is removed. A suffix is stripped only when something remains. The core is then
  // looked up, and the series word is tried after the core.
  const std::vector<std::pair<std::string, Category>> cases = {
      // Nothing at all.
      {"", std::nullopt},
      {"KXMVENFLMULTIGAMEEXTENDED-S2025", std::nullopt},  // begins "MVE"
      {"KXNBAMULTIGAME-25OCT21", std::nullopt},           // "MULTI" in the series word
      {"KXNBAMULTI", std::nullopt},
      {"KXNBAPTSALL-25OCT21", std::nullopt},
      {"KXNBA3PTALL-25OCT21", std::nullopt},
      // Head, case, "_" and one "KX".
      {"kxnbagame-25oct21houokc-okc", "basketball"},
      {"KX_NBA_GAME-25OCT21", "basketball"},
      {"KXWEATHER-NBA", "other"},  // only the head counts
      {"NHL", "hockey"},           // no "KX" needed
      {"KXKXECULP", "soccer"},     // one "KX" removed: core KXECULP
      // Suffixes: first match in list order, only when shorter than the core.
      {"KXLOLTEAMH2H", "esports"},  // TEAMH2H before H2H: core LOL
      {"KXGAME", "other"},          // core stays GAME
      {"KXTESTMATCH-25OCT21", "cricket"},
      // Cores only the exact table knows.
      {"KXLOLGAME", "esports"},
      {"KXR6GAME", "esports"},
      {"KXOWMATCH", "esports"},
      {"KXNLGAME", "hockey"},
      {"KXDELGAME", "hockey"},
      {"KXBALGAME", "soccer"},
      {"KXWCGAME", "soccer"},
      {"KXTGLMATCH", "golf"},
      {"KXABLGAME", "baseball"},
      {"KXRLGAME", "rugby"},
      {"KXPLLGAME", "lacrosse"},
      {"KXUFLGAME", "football"},
      {"KXPAULTYSON", "combat"},
      {"KXUSYKFURY", "combat"},
      {"KXMCGREGORCHANDLER", "combat"},
      // The series-word combat rule comes before the keyword rules.
      {"KXESPORTFIGHTNIGHT", "combat"},
      {"KXPPAPICKLEBALL", "pickleball"},
      // Keyword rules in order, against the core first, then the series word.
      {"KXNBACUP-25DEC16", "basketball"},  // rule 9 before "CUP"
      {"KXFIBAWORLDCUP", "basketball"},
      {"KXEFLCHAMPIONSHIP", "soccer"},
      {"KXNFLCODUEL", "football"},  // core NFLCO; the series word holds "COD"
      {"KXXCODUEL", "esports"},     // core XCO matches nothing; series word does
      {"KXWEATHER", "other"},
  };
  for (const auto& [ticker, category] : cases) {
    EXPECT_EQ(kalshi_sport_category(ticker), category) << ticker;
  }
}

TEST(Categories, ParlayTest) {
  // The argument is the series word without the KX prefix.
  EXPECT_TRUE(kx_is_parlay("MVENFL"));
  EXPECT_TRUE(kx_is_parlay("NBAMULTI"));
  EXPECT_TRUE(kx_is_parlay("NBAPTSALL"));
  EXPECT_TRUE(kx_is_parlay("NBA3PTALL"));
  EXPECT_FALSE(kx_is_parlay("NBA"));
  EXPECT_FALSE(kx_is_parlay("XMVE"));  // "MVE" only at the start
}

TEST(Categories, EventDateFromTicker) {
  using Date = std::optional<CalendarDate>;
  // The first dash-separated token after the series is read as YYMMMDD, with the year taken as
  // 20YY. The date must exist, so 25FEB29, FEB30 and day 00 give nothing, and digits after the day
  // are ignored.
  const std::vector<std::pair<std::string, Date>> cases = {
      {"KXNBAGAME-25OCT21HOUOKC-OKC", CalendarDate{2025, 10, 21}},
      {"kxnbagame-25oct21houokc", CalendarDate{2025, 10, 21}},
      {"KXATPMATCH-25OCT211430SINALC", CalendarDate{2025, 10, 21}},  // time of day ignored
      {"KXNBAGAME-XYZ-25DEC01", CalendarDate{2025, 12, 1}},
      {"KXNBAGAME-24FEB29", CalendarDate{2024, 2, 29}},
      {"KXNBAGAME-00FEB29", CalendarDate{2000, 2, 29}},
      {"KXNBAGAME-25FEB29", std::nullopt},
      {"KXNBAGAME-25FEB30", std::nullopt},
      {"KXNBAGAME-25OCT00", std::nullopt},
      {"KXNBAGAME-25ABC21", std::nullopt},
      {"KXX-25ABC21-25OCT21", std::nullopt},  // the first token decides
      {"KXNBAGAME", std::nullopt},
      {"KXNBAGAME-2OCT21", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [ticker, date] : cases)
    EXPECT_EQ(event_date_from_ticker(ticker), date) << ticker;
}

TEST(Categories, LeagueFromMarketId) {
  using League = std::optional<std::string>;
  // The league is read only from an uppercase KX series that ends in GAME with letters before it
  // and is followed by a "-". It is lowercased, and only the final GAME is removed, as
  // KXMLBGAMEGAME shows.
  const std::vector<std::pair<std::string, League>> cases = {
      {"KXNBAGAME-25OCT21HOUOKC-OKC", "nba"},
      {"KXNCAAFGAME-25OCT25OSUPSU-OSU", "ncaaf"},
      {"KXMLBGAMEGAME-X", "mlbgame"},
      {"KXATPMATCH-25OCT21SINALC-SIN", std::nullopt},
      {"kxnbagame-25oct21houokc-okc", std::nullopt},  // the id's own case
      {"KXGAME-25OCT21", std::nullopt},               // needs a letter before GAME
      {"KXNBAGAME", std::nullopt},
      {"KXNBA2GAME-25OCT21", std::nullopt},
      {"XKNBAGAME-25OCT21", std::nullopt},
  };
  for (const auto& [id, league] : cases) EXPECT_EQ(sport_from_market_id(id), league) << id;
}

TEST(Categories, GameKeyJoinsTheTwoSidesOfOneGame) {
  EXPECT_EQ(game_key("KXNBAGAME-25OCT21HOUOKC-OKC"), "KXNBAGAME-25OCT21HOUOKC");
  EXPECT_EQ(game_key("KXNBAGAME-25OCT21HOUOKC-HOU"), game_key("KXNBAGAME-25OCT21HOUOKC-OKC"));
  // The last segment is dropped only when it is one to six letters. Segments with digits or seven
  // letters stay, as does an empty one. The 0x id keeps its suffix even though "abc" is three
  // letters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KXNBAGAME-25OCT21HOUOKC-T215", "KXNBAGAME-25OCT21HOUOKC-T215"},        // digits
      {"KXNBAGAME-25OCT21HOUOKC-ABCDEFG", "KXNBAGAME-25OCT21HOUOKC-ABCDEFG"},  // 7 letters
      {"KXNBAGAME-25OCT21HOUOKC-ABCDEF", "KXNBAGAME-25OCT21HOUOKC"},
      {"KXNBAGAME-25OCT21HOUOKC-x", "KXNBAGAME-25OCT21HOUOKC"},
      {"KXNBAGAME-", "KXNBAGAME-"},
      {"KXNBA", "KXNBA"},
      {"0x1a2b-abc", "0x1a2b-abc"},  // not a Kalshi id
      {"", ""},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(game_key(id), key) << id;
}

}  // namespace
}  // namespace quorvane
