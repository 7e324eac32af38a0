// The request log every fake keeps: ids that keep naming their own entry
// across a clear, filtered reads, and waits that end when another thread
// logs what they wait for.
#include "tests/fakes/request_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {
namespace {

// Tests RequestLog, an ordered log templated on its entry type, here a path and a status. add
// returns a nonzero id. amend edits the entry that id names and returns false for id 0 or once a
// clear has dropped the entry. snapshot, count, count_if and select read entries in arrival order.
// wait_for and wait_until block until a count, or a predicate over all entries, holds or the
// timeout passes, and they see entries added from other threads.
struct Entry {
  std::string path;
  int status = 0;
};

using Log = RequestLog<Entry>;

// kLong bounds waits that are meant to succeed; kNone makes a wait just test the current state.
constexpr std::chrono::milliseconds kLong = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kNone{0};

std::vector<std::string> paths(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.path);
  return out;
}

TEST(RequestLogTest, AmendsTheEntryItsIdNamesAndNothingOnceTheLogWasCleared) {
  Log log;
  const Log::Id first = log.add({"/a"});
  const Log::Id second = log.add({"/b"});
  // 0 names no entry, as the amend of id 0 below shows.
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);

  EXPECT_TRUE(log.amend(second, [](Entry& e) { e.status = 200; }));
  EXPECT_EQ(log.snapshot()[0].status, 0);
  EXPECT_EQ(log.snapshot()[1].status, 200);

  // A reply that ends after a clear must not land on a request logged since.
  log.clear();
  const Log::Id later = log.add({"/c"});
  // Ids issued before the clear stay dead, so the entry logged since keeps status 0.
  EXPECT_FALSE(log.amend(first, [](Entry& e) { e.status = 499; }));
  EXPECT_FALSE(log.amend(second, [](Entry& e) { e.status = 499; }));
  EXPECT_FALSE(log.amend(0, [](Entry& e) { e.status = 499; }));
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(log.snapshot()[0].status, 0);
  // Only the id issued after the clear amends the new entry.
  EXPECT_TRUE(log.amend(later, [](Entry& e) { e.status = 204; }));
  EXPECT_EQ(log.snapshot()[0].status, 204);
}

TEST(RequestLogTest, CountsAndSelectsInOrderOfArrival) {
  Log log;
  for (const char* path : {"/markets", "/series", "/markets", "/orders"}) log.add({path});
  const auto is_markets = [](const Entry& e) { return e.path == "/markets"; };

  EXPECT_EQ(log.count(), 4);
  EXPECT_EQ(log.count_if(is_markets), 2);
  // select keeps arrival order and keeps duplicates.
  EXPECT_EQ(paths(log.select(is_markets)), (std::vector<std::string>{"/markets", "/markets"}));
  EXPECT_EQ(paths(log.snapshot()),
            (std::vector<std::string>{"/markets", "/series", "/markets", "/orders"}));

  log.clear();
  EXPECT_EQ(log.count(), 0);
  EXPECT_TRUE(log.snapshot().empty());
}

TEST(RequestLogTest, WaitsEndWhenAnotherThreadLogsWhatTheyWaitFor) {
  Log log;
  log.add({"/series"});
  EXPECT_TRUE(log.wait_for(1, kNone));
  // With kNone, a wait returns at once whether or not its target is met.
  EXPECT_FALSE(log.wait_for(2, kNone));
  EXPECT_FALSE(log.wait_for(
      1, [](const Entry& e) { return e.path == "/markets"; }, kNone));

  // The sender adds two /markets entries and then amends the last one; the waits below see each
  // step as it lands.
  std::thread sender([&log] {
    log.add({"/markets"});
    const Log::Id last = log.add({"/markets"});
    log.amend(last, [](Entry& e) { e.status = 201; });
  });
  EXPECT_TRUE(log.wait_for(
      2, [](const Entry& e) { return e.path == "/markets"; }, kLong));
  // wait_until sees the whole entry list, so it can wait for an amendment and not only for a new
  // entry.
  EXPECT_TRUE(log.wait_until(
      [](const std::vector<Entry>& entries) {
        return entries.size() == 3 && entries.back().status == 201;
      },
      kLong));
  sender.join();
  // After the join all three entries are in, so a zero wait succeeds.
  EXPECT_TRUE(log.wait_for(3, kNone));
}

}  // namespace
}  // namespace quorvane::testing
