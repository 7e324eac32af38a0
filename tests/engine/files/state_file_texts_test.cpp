// The state file's lists copied from the last write where they have not
// changed: every write is byte for byte the text written afresh, whatever
// came, went or changed in between, and a value that is not finite is still
// refused naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/json_file.h"
#include "engine/files/state_file.h"
#include "engine/files/text_memo.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr double kNow = 1772388245.0;

// Builds a position whose shares are its cost over the 0.5 entry price (cost 3.0 gives 6 shares);
// the question holds a non-ASCII dash, so every position's text goes through escaping.
Position position(const std::string& id, double cost, double entry_time) {
  Position p;
  p.market_id = id;
  p.question = "Will " + id + " win — tonight?";
  p.token_id = id + "|YES";
  p.side = "YES";
  p.entry_price = 0.5;
  p.shares = cost / 0.5;
  p.cost = cost;
  p.entry_time = entry_time;
  p.source = "sports_simple";
  p.fair_price = 0.6;
  p.signal_id = 9;
  p.entry_fee = 0.02;
  return p;
}

// The key order of an ordered_json is the order of insertion, so each event serialises with its
// five keys in this order.
Json event(double ts, const std::string& kind) {
  return Json{{"ts", ts}, {"kind", kind}, {"text", kind + " text"}, {"pnl", 0.5}, {"n", 3}};
}

// One tick's snapshot: the ledger as it stands at `tick`.
struct Tick {
  StateSnapshot snapshot;
  std::vector<HistoryPoint> history;
  // The write time; when it is infinite the refusal names the timestamp, and the later test's own
  // comment says every age comes from it.
  double now = kNow;
};

// Five ticks in order. Each later tick is copied from the one before, so the changes pile up, and
// the last one equals the first again.
std::vector<Tick> ticks(const std::shared_ptr<const Config>& config) {
  Tick first;
  first.snapshot.config = config;
  first.snapshot.started_at = kNow - 100;
  for (int i = 0; i < 6; ++i)
    first.snapshot.state.positions.push_back(position("KX" + std::to_string(i), 1.0 + i, kNow - i));
  // History points 60 seconds apart, with the newest first.
  for (int i = 0; i < 5; ++i) first.history.push_back({kNow - 60.0 * i, 100.0 + i, 95.0, 5.0});
  for (int i = 0; i < 4; ++i) first.snapshot.events.push_back(event(kNow - i, "buy"));

  std::vector<Tick> out{first};
  Tick t = first;
  // Later: every age moves, one position is partly sold, one closed, one bought.
  t.now = kNow + 60;
  // KX2 (cost 3.0, so 6 shares) drops to 1 share but keeps its id, so its text has to be written
  // anew rather than copied.
  t.snapshot.state.positions[2].shares = 1.0;
  t.snapshot.state.positions.erase(t.snapshot.state.positions.begin() + 4);
  t.snapshot.state.positions.push_back(position("KXNEW", 3.0, kNow + 59));
  t.history.erase(t.history.begin());
  t.history.push_back({kNow + 60, 101.0, 96.0, 5.0});
  t.snapshot.events.erase(t.snapshot.events.begin());
  t.snapshot.events.push_back(event(kNow + 60, "tp"));
  // Two equal events, so a list that holds duplicates must still come out with both of them.
  t.snapshot.events.push_back(event(kNow + 60, "tp"));  // twice the same
  out.push_back(t);
  // A text to escape, a position at the front again, nothing else changed.
  t.now = kNow + 120;
  // A quote, a backslash and raw high bytes that both renders must escape in the same way.
  t.snapshot.state.positions[0].question = "Quote \" and \\ \xff cut \xe2\x82";
  // Inserting at the front shifts every later index by one.
  t.snapshot.state.positions.insert(t.snapshot.state.positions.begin(),
                                    position("KXFRONT", 2.0, kNow + 100));
  out.push_back(t);
  // Everything gone but one of each.
  t.now = kNow + 180;
  // resize(1) keeps only the first entry of each list.
  t.snapshot.state.positions.resize(1);
  t.history.resize(1);
  t.snapshot.events.resize(1);
  out.push_back(t);
  // And back.
  out.push_back(first);
  return out;
}

TEST(StateFileTexts, EveryWriteIsTheTextWrittenAfresh) {
  testing::TempDir dir;
  Config cfg;
  cfg.state_json_path = (dir / "veltrix_paper_state.json").string();
  const auto config = std::make_shared<const Config>(cfg);
  // One memo shared by every write in both passes, so each write can reuse what earlier writes
  // kept.
  StateFileTexts texts;
  // The second pass starts with the memo already holding texts, so the first tick is written
  // against kept entries as well.
  for (int pass = 0; pass < 2; ++pass) {
    int n = 0;
    for (const Tick& t : ticks(config)) {
      SCOPED_TRACE("write " + std::to_string(n++) + " of pass " + std::to_string(pass));
      // The render without a memo is the reference that the memo-backed render must match byte for
      // byte.
      EXPECT_EQ(state_file_text(t.snapshot, t.history, t.now, &texts),
                state_file_text(t.snapshot, t.history, t.now));
    }
  }
}

TEST(StateFileTexts, AValueThatIsNotFiniteIsStillRefusedNamingIt) {
  testing::TempDir dir;
  Config cfg;
  cfg.state_json_path = (dir / "veltrix_paper_state.json").string();
  const auto config = std::make_shared<const Config>(cfg);
  StateFileTexts texts;
  Tick t = ticks(config).front();
  // Fills the memo from the good tick, so each bad tick below runs against kept texts.
  const std::string good = state_file_text(t.snapshot, t.history, t.now, &texts);

  // Returns the refusal's message, or "written" when nothing throws, so a missing refusal shows up
  // as a mismatch.
  const auto refusal = [&](const Tick& bad) {
    try {
      state_file_text(bad.snapshot, bad.history, bad.now, &texts);
    } catch (const NonFiniteJsonValue& e) {
      return std::string(e.what());
    }
    return std::string("written");
  };
  Tick bad = t;
  // positions[3] is KX3, and the message names the list and the index.
  bad.snapshot.state.positions[3].fair_price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(refusal(bad), "open_positions[3].fair_price is not a finite number");
  bad = t;
  bad.now = std::numeric_limits<double>::infinity();  // every age, and the kept ones
  EXPECT_EQ(refusal(bad), "timestamp is not a finite number");
  bad = t;
  bad.history[1].balance = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(refusal(bad), "balance_history[1].balance is not a finite number");
  bad = t;
  bad.snapshot.events[2]["pnl"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(refusal(bad), "recent_events[2].pnl is not a finite number");

  // Four refusals later the memo still gives the good text, so a refused write left nothing wrong
  // behind in it.
  EXPECT_EQ(state_file_text(t.snapshot, t.history, t.now, &texts), good);
}

// A kept text has its live number written anew, whatever its length.
TEST(TextMemo, AKeptTextHasItsLiveNumberWrittenAnew) {
  TextMemo<std::string> memo;
  int written = 0;
  // Writes a list whose entries all use the key "same" and differ only in their live age, then
  // returns the text and whether every number was finite.
  const auto write_list = [&](const std::vector<double>& ages) {
    std::string text;
    PrettyJsonWriter out(text);
    out.begin_array();
    for (const double age : ages) {
      // The callback runs only when the memo has no text kept for the key, and `written` counts
      // those runs.
      memo.write(out, "same", age, [&](JsonOut& o, LiveNumber& live) {
        ++written;
        o.begin_object();
        o.key("age");
        live.write(o);
        o.key("name");
        o.value("kept");
        o.end_object();
      });
    }
    out.end_array();
    memo.finish();
    return std::make_pair(text, out.finite());
  };
  // The same list dumped by nlohmann with an indent of 2 is the format the pretty writer has to
  // match.
  const auto expected = [](const std::vector<double>& ages) {
    Json list = Json::array();
    for (const double age : ages) list.push_back(Json{{"age", age}, {"name", "kept"}});
    return list.dump(2);
  };
  EXPECT_EQ(write_list({1.5}).first, expected({1.5}));
  EXPECT_EQ(written, 1);
  // A longer number and a second entry under the same key reuse the kept text with the number
  // replaced; the count stays 1.
  EXPECT_EQ(write_list({1234567.125, 2.0}).first, expected({1234567.125, 2.0}));
  EXPECT_EQ(write_list({0.0}).first, expected({0.0}));
  EXPECT_EQ(written, 1);
  // A NaN age makes finite() false.
  const auto refused = write_list({std::numeric_limits<double>::quiet_NaN()});
  EXPECT_FALSE(refused.second);
  // After the refusal, the kept text still serves a new number without running the callback again.
  EXPECT_EQ(write_list({-3.25}).first, expected({-3.25}));
  EXPECT_EQ(written, 1);
}

}  // namespace
}  // namespace quorvane
