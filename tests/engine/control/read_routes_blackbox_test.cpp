// The read routes of the built engine (a simulation engine started as the
// desktop starts it): the open positions, the event feed, the closed trades
// and the equity history from the signal database, and the tail of the log
// file. The database routes read on connections of their own; a missing file
// or table answers an empty list and creates nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/db_rows.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Returns keys in the order the object holds them. ordered_json keeps the engine's key order,
// which the key-list checks depend on.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  // Each item must be a JSON string, or get throws.
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// A line of exactly `bytes` bytes, line break included.
std::string line_of(const std::string& head, std::size_t bytes) {
  // Pads head with dots to bytes − 1 and then adds the newline. For example, line_of("one", 400)
  // is "one", 396 dots and a newline. bytes must be at least 1.
  std::string line = head;
  line.resize(bytes - 1, '.');
  return line + "\n";
}

class ReadRoutes : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- engine log ---\n" << engine_.log() << "\n";
  }
  TempDir dir_;
  ControlledEngine engine_{dir_.path()};
};

TEST_F(ReadRoutes, EveryReadRouteAnswersWithTheOutputInTheLogFile) {
  // Output goes to the log file, so the test first waits there for the listening line before it
  // uses the routes.
  engine_.start({.output_to_log_file = true});
  ASSERT_TRUE(eventually([&] {
    return read_file(engine_.log_path()).find("[API] Listening on") != std::string::npos;
  }));

  const ControlReply positions = engine_.get("/positions");
  EXPECT_EQ(positions.status, 200);
  EXPECT_EQ(positions.body, Json::array());

  const ControlReply events = engine_.get("/events");
  ASSERT_EQ(events.status, 200);
  ASSERT_GE(events.body.size(), 1u);
  // Each event carries exactly ts, kind and text, in that order, and the first one is the start
  // event.
  EXPECT_EQ(keys_of(events.body[0]), (std::vector<std::string>{"ts", "kind", "text"}));
  EXPECT_EQ(events.body[0]["kind"], "start");
  EXPECT_EQ(events.body[0]["text"], "Bot started (paper mode)");

  EXPECT_EQ(engine_.get("/trades").body, Json::array());

  // The first state write, which records the first snapshot, follows the
  // port's publication.
  ControlReply history;
  ASSERT_TRUE(eventually([&] {
    // Retried until the first snapshot exists. 168 hours is one week.
    history = engine_.get("/history?hours=168");
    return history.status == 200 && !history.body.empty();
  }));
  EXPECT_EQ(keys_of(history.body[0]),
            (std::vector<std::string>{"ts", "balance", "bank", "position_cost", "grand_total",
                                      "open_positions", "realized_pnl", "wins", "losses"}));
  // The snapshot shows the default starting balance of 100 with no positions.
  EXPECT_EQ(history.body[0]["balance"], 100.0);
  EXPECT_EQ(history.body[0]["open_positions"], 0);

  const ControlReply logs = engine_.get("/logs");
  ASSERT_EQ(logs.status, 200);
  EXPECT_EQ(keys_of(logs.body), (std::vector<std::string>{"path", "size", "lines", "available"}));
  EXPECT_EQ(logs.body["path"], engine_.log_path().string());
  EXPECT_EQ(logs.body["available"], true);
  EXPECT_GT(logs.body["size"].get<long long>(), 0);
  // The lines are searched as one dumped JSON string, so each phrase only has to appear in some
  // line.
  const std::string joined = logs.body["lines"].dump();
  EXPECT_NE(joined.find("Starting balance: $100.00"), std::string::npos) << joined;
  EXPECT_NE(joined.find("[API] Listening on http://0.0.0.0:"), std::string::npos) << joined;
}

TEST_F(ReadRoutes, ClosedTradesComeNewestCloseFirstUpToTheLimit) {
  // Before the engine starts: four closed fills (two closed at the same
  // second) and one still open.
  const double t = now_seconds() - 3600;
  // Five signals are opened one second apart from t. Their closes land at t+100, t+300, t+200 and
  // t+300, and ids[4] stays open.
  std::vector<long long> ids;
  {
    SignalLogger logger(engine_.db_path().string(), true);
    Signal s;
    s.side = "YES";
    s.confidence = "HIGH";
    s.source = "market_fav_hockey";
    for (int i = 0; i < 5; ++i) {
      s.market.condition_id = "KXNHLGAME-26MAR01T" + std::to_string(i);
      s.market.question = "Game " + std::to_string(i) + " Winner?";
      s.entry_price = 0.40 + i / 100.0;
      s.fair_price = 0.55;
      ids.push_back(logger.log_signal(s, true, 2.0));
      logger.log_open(ids.back(), t + i);
    }
    logger.log_close(ids[0], t + 100, "TP", 0.6, 1.0, 0.5);
    logger.log_close(ids[1], t + 300, "SL", 0.3, -0.5, -0.25);
    logger.log_close(ids[2], t + 200, "MANUAL_API", 0.42, 0.0, 0.0);
    logger.log_close(ids[3], t + 300, "AGE", 0.43, 0.0, 0.0);  // ties with ids[1], filled later
    logger.close();
  }
  engine_.start();

  const ControlReply all = engine_.get("/trades?limit=500");
  ASSERT_EQ(all.status, 200) << all.text;
  ASSERT_EQ(all.body.size(), 4u) << all.text;
  std::vector<long long> order;
  for (const auto& row : all.body) order.push_back(row["id"].get<long long>());
  // Newest close first: the two closes at t+300, then t+200, then t+100. The open ids[4] is not
  // listed.
  EXPECT_EQ(order, (std::vector<long long>{ids[3], ids[1], ids[2], ids[0]}));
  EXPECT_EQ(keys_of(all.body[0]),
            (std::vector<std::string>{"id", "market_id", "question", "side", "source",
                                      "entry_price", "fair_price", "opened_ts", "closed_ts",
                                      "close_reason", "close_price", "pnl", "pnl_pct"}));
  const Json& sl = all.body[1];
  EXPECT_EQ(sl["market_id"], "KXNHLGAME-26MAR01T1");
  EXPECT_EQ(sl["question"], "Game 1 Winner?");
  EXPECT_EQ(sl["side"], "YES");
  EXPECT_EQ(sl["source"], "market_fav_hockey");
  // For i = 1, the entry is 0.40 + 1/100 = 0.41 and the position opened at t + 1.
  EXPECT_DOUBLE_EQ(sl["entry_price"].get<double>(), 0.41);
  EXPECT_DOUBLE_EQ(sl["opened_ts"].get<double>(), t + 1);
  EXPECT_DOUBLE_EQ(sl["closed_ts"].get<double>(), t + 300);
  EXPECT_EQ(sl["close_reason"], "SL");
  EXPECT_DOUBLE_EQ(sl["pnl"].get<double>(), -0.5);

  const ControlReply two = engine_.get("/trades?limit=2");
  ASSERT_EQ(two.body.size(), 2u);
  EXPECT_EQ(two.body[0]["id"], ids[3]);
  // Without a limit, the default of 20 covers all four rows.
  EXPECT_EQ(engine_.get("/trades").body.size(), 4u);  // default 20
}

TEST_F(ReadRoutes, AMissingDatabaseOrTableAnswersEmptyAndCreatesNothing) {
  engine_.start();
  ASSERT_TRUE(eventually([&] { return engine_.get("/history").body.size() == 1u; }));

  // The engine keeps writing to the file it opened; the routes open the path.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(engine_.db_path().string() + suffix);
  // The database and its WAL side files are gone. The engine keeps its own open handle, so only
  // the routes find the path missing.
  for (const char* path : {"/trades?limit=500", "/history?hours=168"}) {
    const ControlReply reply = engine_.get(path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.text;
    EXPECT_EQ(reply.body, Json::array()) << path;
  }
  // The reads did not recreate the file.
  EXPECT_FALSE(fs::exists(engine_.db_path()));

  // A database without the engine's tables.
  db_exec(engine_.db_path(), "CREATE TABLE other (x INTEGER)");
  // A database that lacks the engine's tables also answers empty, for both routes.
  for (const char* path : {"/trades", "/history"}) {
    const ControlReply reply = engine_.get(path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.text;
    EXPECT_EQ(reply.body, Json::array()) << path;
  }

  // Another failure is the route's 500.
  write_file(engine_.db_path(), std::string(4096, 'x'));
  // 4096 bytes of 'x' is not a database. That is neither a missing file nor a missing table, so
  // the route answers 500 with a detail that starts with "DB error: ".
  const ControlReply broken = engine_.get("/trades");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body["detail"].get<std::string>().rfind("DB error: ", 0), 0u) << broken.text;
}

TEST_F(ReadRoutes, OpenPositionsAndTheEventFeed) {
  const double now = now_seconds();
  Json state = {{"balance", 90.0},
                {"open_positions", Json::array({{{"market_id", "KXNHLGAME-26MAR01BOSNYR-BOS"},
                                                 {"question", "BOS at NYR Winner?"},
                                                 {"token_id", "KXNHLGAME-26MAR01BOSNYR-BOS|YES"},
                                                 {"side", "YES"},
                                                 {"entry_price", 0.4},
                                                 {"fair_price", 0.55},
                                                 {"shares", 25.0},
                                                 {"cost", 10.000004},
                                                 {"entry_fee", 0.42},
                                                 {"entry_time", now - 120},
                                                 {"source", "market_fav_hockey"},
                                                 {"signal_id", 0}}})}};
  write_file(engine_.state_path(), state.dump());
  engine_.start();

  const ControlReply reply = engine_.get("/positions");
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.body.size(), 1u) << reply.text;
  const Json& p = reply.body[0];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{
                            "market_id", "question", "side", "entry_price", "fair_price", "shares",
                            "cost", "current_price", "market_value", "unrealized_pnl",
                            "price_age_seconds", "entry_time", "age_seconds", "source"}));
  EXPECT_EQ(p["market_id"], "KXNHLGAME-26MAR01BOSNYR-BOS");
  // The cost of 10.000004 comes back as 10.0. Never priced, the current price is the 0.4 entry, so
  // market value is 25 × 0.4 = 10.0 and unrealized pnl is 0.
  EXPECT_EQ(p["cost"], 10.0);
  EXPECT_EQ(p["current_price"], 0.4);  // never priced: the entry price
  EXPECT_EQ(p["market_value"], 10.0);
  EXPECT_EQ(p["unrealized_pnl"], 0.0);
  EXPECT_TRUE(p["price_age_seconds"].is_null());
  EXPECT_DOUBLE_EQ(p["entry_time"].get<double>(), now - 120);
  EXPECT_GE(p["age_seconds"].get<double>(), 120.0);
  EXPECT_EQ(p["source"], "market_fav_hockey");

  // The feed, oldest first, at most `limit`.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(engine_.post("/pause").status, 200);
  // The expected feed is start, resume, pause, oldest first. The first three pauses add no event
  // of their own.
  ASSERT_EQ(engine_.post("/resume").status, 200);
  ASSERT_EQ(engine_.post("/pause").status, 200);
  const ControlReply all = engine_.get("/events?limit=200");
  ASSERT_EQ(all.status, 200);
  std::vector<std::string> kinds;
  for (const auto& e : all.body) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "resume", "pause"})) << all.text;
  // limit=1 keeps the newest event.
  const ControlReply last = engine_.get("/events?limit=1");
  ASSERT_EQ(last.body.size(), 1u);
  EXPECT_EQ(last.body[0]["kind"], "pause");
}

TEST_F(ReadRoutes, TheLogTailReadsTheWindowAndDropsItsCutLine) {
  engine_.start();
  const fs::path log = engine_.log_path();
  struct Case {
    const char* what;
    std::string content;
    int lines;
    std::vector<std::string> want;
  };
  // Builds over 10 MB of 100-byte numbered lines, then a short final line, so the tail must be
  // read from the end of a large file.
  std::string ten_megabytes;
  for (int i = 0; ten_megabytes.size() < 10'000'000; ++i)
    ten_megabytes += line_of("line " + std::to_string(i) + " ", 100);
  ten_megabytes += "the last line\n";
  // Each case rewrites the whole log, then asks for a number of lines. Blank and whitespace-only
  // lines are skipped, a trailing \r is dropped, and invalid bytes become U+FFFD.
  const std::vector<Case> cases = {
      {"a small file: every non-blank line",
       "first\n\n   \nsecond\r\nthird",
       300,
       {"first", "second", "third"}},
      {"a small file: the last lines", "first\nsecond\nthird\n", 2, {"second", "third"}},
      {"10 MB, one line", ten_megabytes, 1, {"the last line"}},
      {"the last line alone is longer than the window",
       "short\n" + std::string(500, 'y') + "\n",
       1,
       {}},
      {"a line starting at the window's start is dropped too",
       line_of("one", 400) + line_of("two", 400) + line_of("three", 400) + line_of("four", 400),
       2,
       {line_of("four", 400).substr(0, 399)}},
      {"a cut first line is dropped",
       line_of("cut", 700) + line_of("kept", 300),
       2,
       {line_of("kept", 300).substr(0, 299)}},
      {"bad UTF-8 is replaced",
       "ok \xff\xfe end\n\xc3\xa9t\xc3\xa9\n",
       10,
       {"ok \xEF\xBF\xBD\xEF\xBF\xBD end", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    write_file(log, c.content);
    const ControlReply reply = engine_.get("/logs?lines=" + std::to_string(c.lines));
    ASSERT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(texts(reply.body["lines"]), c.want) << c.what;
    // size is always the full file length, even when only a tail is read.
    EXPECT_EQ(reply.body["size"], c.content.size()) << c.what;
    EXPECT_EQ(reply.body["available"], true) << c.what;
  }

  // Truncated after a large log: what is there now.
  write_file(log, ten_megabytes);
  ASSERT_EQ(engine_.get("/logs?lines=5000").body["lines"].size(), 5000u);
  // The file shrinks to zero and is rewritten. The route must then report the new 12 bytes of
  // "fresh start\n", not the old length.
  fs::resize_file(log, 0);
  write_file(log, "fresh start\n");
  const ControlReply truncated = engine_.get("/logs?lines=5000");
  EXPECT_EQ(texts(truncated.body["lines"]), std::vector<std::string>{"fresh start"});
  EXPECT_EQ(truncated.body["size"], 12);

  // Missing: not available, and nothing is created.
  fs::remove(log);
  const ControlReply missing = engine_.get("/logs");
  ASSERT_EQ(missing.status, 200);
  // A missing log answers 200 with size 0, no lines and available false.
  EXPECT_EQ(
      missing.body,
      (Json{{"path", log.string()}, {"size", 0}, {"lines", Json::array()}, {"available", false}}));
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace quorvane::testing
