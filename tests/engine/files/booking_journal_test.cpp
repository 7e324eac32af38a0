// The booking journal's file: records written in the order they were staged,
// one write carrying every record queued, the start over after a state write
// (with the records that outlive it), a file that cannot be written keeping
// its records for the next try, and the reading of whole, torn and damaged
// files.
#include "engine/files/booking_journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::vector<int> numbers(const JournalContents& j) {
  std::vector<int> out;
  for (const auto& r : j.records) out.push_back(r.value("n", -1));
  return out;
}

TEST(BookingJournal, RecordsGoOutInStagingOrderAndAStateWriteStartsItOver) {
  TempDir dir;
  const fs::path path = dir / "s.json.journal";
  BookingJournal journal(path, 100.5, false);
  const JournalTicket first = journal.stage(Json{{"n", 1}});
  const JournalTicket second = journal.stage(Json{{"n", 2}});
  EXPECT_FALSE(journal.is_durable(first));
  ASSERT_TRUE(journal.flush(first));  // one write carries every queued record
  EXPECT_TRUE(journal.is_durable(second));
  JournalContents read = read_booking_journal(path);
  EXPECT_TRUE(read.header);
  EXPECT_EQ(read.after, 100.5);
  EXPECT_EQ(numbers(read), (std::vector<int>{1, 2}));

  // A state write at 200.25 holds the third record; one record outlives it.
  const JournalTicket third = journal.stage(Json{{"n", 3}});
  {
    BookingJournal::Fold fold(journal);
    fold.folded(third, 200.25, {*BookingJournal::line_of(Json{{"n", 7}})});
  }
  EXPECT_TRUE(journal.is_durable(third));
  read = read_booking_journal(path);
  EXPECT_EQ(read.after, 200.25);
  EXPECT_EQ(numbers(read), std::vector<int>{7});
  ASSERT_TRUE(journal.flush(journal.stage(Json{{"n", 4}})));
  EXPECT_EQ(numbers(read_booking_journal(path)), (std::vector<int>{7, 4}));

  // Nothing outlives the next one: the journal is empty until a record comes.
  {
    BookingJournal::Fold fold(journal);
    fold.folded(journal.last_staged(), 300.0, {});
  }
  EXPECT_FALSE(read_booking_journal(path).found);
  ASSERT_TRUE(journal.flush(journal.stage(Json{{"n", 5}})));
  read = read_booking_journal(path);
  EXPECT_EQ(read.after, 300.0);
  EXPECT_EQ(numbers(read), std::vector<int>{5});
}

// Bookings written between two state writes are synced once; a state write
// after them is not synced itself, so the journal keeps them and only gains
// that file's header. A quiet journal, or one holding a booking not synced,
// starts over at the next state write, which is then synced.
TEST(BookingJournal, AStateWriteAfterSyncedBookingsOnlyAddsItsHeader) {
  TempDir dir;
  const fs::path path = dir / "s.json.journal";
  BookingJournal journal(path, 100.0, false);
  {
    BookingJournal::Fold fold(journal);
    EXPECT_TRUE(fold.start_over_due(journal.last_staged()));  // nothing staged since
  }
  const JournalTicket first = journal.stage(Json{{"n", 1}});
  ASSERT_TRUE(journal.write());  // in the file, not synced
  EXPECT_FALSE(journal.is_durable(first));
  EXPECT_EQ(numbers(read_booking_journal(path)), std::vector<int>{1});
  {
    BookingJournal::Fold fold(journal);
    EXPECT_TRUE(fold.start_over_due(first));  // the state file would hold it alone
  }
  ASSERT_TRUE(journal.flush(first));
  EXPECT_TRUE(journal.is_durable(first));

  const JournalTicket second = journal.stage(Json{{"n", 2}});  // after the state file's copy
  {
    BookingJournal::Fold fold(journal);
    ASSERT_FALSE(fold.start_over_due(first));
    fold.folded(first, 200.0, {*BookingJournal::line_of(Json{{"n", 7}})}, false);
  }
  EXPECT_FALSE(journal.is_durable(second));
  JournalContents read = read_booking_journal(path);
  EXPECT_EQ(read.after, 200.0);
  EXPECT_EQ(numbers(read), (std::vector<int>{7, 2}));
  ASSERT_EQ(read.segments.size(), 2u);
  EXPECT_EQ(read.segment_after(100.0), 0u);  // a restart on the file before finds all
  EXPECT_EQ(read.segment_after(200.0), 1u);
  EXPECT_FALSE(read.segment_after(300.0));
  ASSERT_TRUE(journal.flush(second));
  {
    BookingJournal::Fold fold(journal);
    ASSERT_FALSE(fold.start_over_due(second));
    fold.folded(second, 300.0, {}, false);
  }
  EXPECT_EQ(read_booking_journal(path).after, 300.0);

  {
    BookingJournal::Fold fold(journal);
    EXPECT_TRUE(fold.start_over_due(second));  // nothing staged since the last state write
    fold.folded(second, 400.0, {}, true);
  }
  EXPECT_FALSE(read_booking_journal(path).found);
}

TEST(BookingJournal, AFileThatCannotBeWrittenKeepsItsRecordsForTheNextTry) {
  TempDir dir;
  const fs::path path = dir / "s.json.journal";
  fs::create_directory(path);
  BookingJournal journal(path, std::nullopt, true);
  const JournalTicket ticket = journal.stage(Json{{"n", 1}});
  LogCapture log;
  EXPECT_FALSE(journal.flush(ticket));
  EXPECT_FALSE(journal.is_durable(ticket));
  EXPECT_TRUE(log.contains("[journal] could not open " + path.string() + ": Is a directory"))
      << log.dump();
  fs::remove(path);
  ASSERT_TRUE(journal.flush(ticket));
  const JournalContents read = read_booking_journal(path);
  EXPECT_TRUE(read.header);
  EXPECT_FALSE(read.after);
  EXPECT_EQ(numbers(read), std::vector<int>{1});

  // A record holding a number that is not finite is never written.
  EXPECT_EQ(journal.stage(Json{{"n", std::nan("")}}), 0u);
  EXPECT_TRUE(log.contains("[journal] a booking was not journalled: n is not a finite number"));
  EXPECT_FALSE(journal.flush(0));
}

TEST(BookingJournal, ReadingTellsWholeRecordsFromTornAndDamagedLines) {
  const std::string header = "{\"journal\":1,\"after\":5.5}\n";
  struct Case {
    const char* what;
    std::string text;
    bool found;
    bool header;
    std::vector<int> records;
    bool torn;
    std::size_t damaged_line;
  };
  const Case cases[] = {
      {"empty", "", false, false, {}, false, 0},
      {"whole", header + "{\"n\":1}\n{\"n\":2}\n", true, true, {1, 2}, false, 0},
      {"cut off while written", header + "{\"n\":1}\n{\"n\":", true, true, {1}, true, 0},
      {"zeros after a power cut",
       header + "{\"n\":1}\n" + std::string(8, '\0'),
       true,
       true,
       {1},
       true,
       0},
      {"a bad line", header + "{\"n\":1}\nnot json\n{\"n\":2}\n", true, true, {1, 2}, false, 3},
      {"a number beyond a double", header + "{\"n\":1e999}\n", true, true, {}, false, 2},
      {"no header", "{\"n\":1}\n", true, false, {}, false, 1},
      {"a header cut off", "{\"journal\":1,\"af", true, false, {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "s.json.journal";
    write_file(path, c.text);
    const JournalContents read = read_booking_journal(path);
    EXPECT_EQ(read.found, c.found);
    EXPECT_EQ(read.header, c.header);
    if (c.header) {
      EXPECT_EQ(read.after, 5.5);
    }
    EXPECT_EQ(numbers(read), c.records);
    EXPECT_EQ(read.torn_tail, c.torn);
    EXPECT_EQ(read.damaged_line, c.damaged_line);
  }
  EXPECT_FALSE(read_booking_journal("/nonexistent/s.json.journal").found);
}

}  // namespace
}  // namespace quorvane::testing
