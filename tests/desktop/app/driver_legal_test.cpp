// The legal record through the driver: what legal_status makes of the files
// a user may have, the bytes record_legal_acceptance writes, a write that
// fails on a full disk keeping the earlier record, no reader ever meeting
// half a record, and the record gating the live engine.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/desktop/support/private_mounts.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture with the record's path and a status helper that fails the test when legal_status returns
// an error.
class DriverLegal : public DriverTest {
 protected:
  fs::path record() const { return sandbox_.data_dir() / "legal_acceptance.json"; }
  json status(DriverProcess& driver) {
    const DriverReply reply = driver.call("legal_status");
    EXPECT_TRUE(reply.ok) << reply.err;
    return reply.value;
  }
};

// current_version is the same in every expected reply, whatever the record holds.
json expected_status(bool accepted, json version, json at) {
  return {{"accepted", accepted},
          {"accepted_version", std::move(version)},
          {"accepted_at", std::move(at)},
          {"current_version", "2026-09-06"}};
}

// accepted is true only when accepted_version is exactly the current string. Each field is echoed
// only when it has the expected type: a string version, and a time that is an unsigned integer
// fitting in 64 bits. Anything that isn't a JSON object gives nulls. For example, " 2026-09-06" is
// echoed but not accepted, and 18446744073709551615 is kept while one more becomes null.
TEST_F(DriverLegal, StatusReadsOnlyWhatTheRecordSaysAsItSaysIt) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no record
    json status;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, expected_status(false, nullptr, nullptr)},
      {"current", R"({"accepted_at": 1767225600, "accepted_version": "2026-09-06"})",
       expected_status(true, "2026-09-06", 1767225600)},
      {"older terms", R"({"accepted_version": "2026-08-30", "accepted_at": 1767225600})",
       expected_status(false, "2026-08-30", 1767225600)},
      {"other spelling", R"({"accepted_version": " 2026-09-06", "accepted_at": 5})",
       expected_status(false, " 2026-09-06", 5)},
      {"version as a number", R"({"accepted_version": 20260906, "accepted_at": 5})",
       expected_status(false, nullptr, 5)},
      {"time as text", R"({"accepted_version": "2026-09-06", "accepted_at": "1767225600"})",
       expected_status(true, "2026-09-06", nullptr)},
      {"negative time", R"({"accepted_version": "2026-09-06", "accepted_at": -5})",
       expected_status(true, "2026-09-06", nullptr)},
      {"time with a point", R"({"accepted_version": "2026-09-06", "accepted_at": 1767225600.0})",
       expected_status(true, "2026-09-06", nullptr)},
      {"time with an exponent", R"({"accepted_version": "2026-09-06", "accepted_at": 1e9})",
       expected_status(true, "2026-09-06", nullptr)},
      {"largest time", R"({"accepted_version": "2026-09-06", "accepted_at": 18446744073709551615})",
       expected_status(true, "2026-09-06", json(18446744073709551615ULL))},
      {"time beyond 64 bits",
       R"({"accepted_version": "2026-09-06", "accepted_at": 18446744073709551616})",
       expected_status(true, "2026-09-06", nullptr)},
      {"an array", R"([{"accepted_version": "2026-09-06", "accepted_at": 5}])",
       expected_status(false, nullptr, nullptr)},
      {"plain text", "accepted 2026-09-06", expected_status(false, nullptr, nullptr)},
      {"half a record", R"({"accepted_version": "2026-09-06", "accep)",
       expected_status(false, nullptr, nullptr)},
      {"empty", "", expected_status(false, nullptr, nullptr)},
      {"not UTF-8", "{\"accepted_version\": \"2026-09-06\xff\"}",
       expected_status(false, nullptr, nullptr)},
  };
  DriverProcess& driver = start_driver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first means the no-record case really has none.
    fs::remove(record());
    if (c.file) sandbox_.write("legal_acceptance.json", *c.file);
    // Comparing dumped text also catches a float where an integer belongs, such as 1e9, which
    // plain json equality would treat as equal to the integer.
    EXPECT_EQ(status(driver).dump(), c.status.dump());
  }
}

TEST_F(DriverLegal, RecordingWritesTheRecordByteForByteAndReplacesAnEarlierOne) {
  sandbox_.write("legal_acceptance.json",
                 R"({"accepted_version": "2026-08-30", "accepted_at": 5})");
  DriverProcess& driver = start_driver();
  // Bracketing the call with clock readings means the recorded time must fall between them in
  // whole seconds.
  const auto before = std::chrono::system_clock::now();
  const DriverReply recorded = driver.call("record_legal_acceptance");
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(recorded.ok) << recorded.err;
  EXPECT_TRUE(recorded.value.is_null());

  const std::string text = read_text(record());
  const json status_now = status(driver);
  ASSERT_TRUE(status_now["accepted_at"].is_number_unsigned()) << text;
  const auto at = status_now["accepted_at"].get<std::int64_t>();
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(at, seconds(before));
  EXPECT_LE(at, seconds(after));
  // Pretty-printed with a two-space indent, keys in sorted order and no trailing newline. The
  // older record is fully replaced.
  EXPECT_EQ(text,
            "{\n"
            "  \"accepted_at\": " +
                std::to_string(at) +
                ",\n"
                "  \"accepted_version\": \"2026-09-06\",\n"
                "  \"documents\": [\n"
                "    \"EULA.md\",\n"
                "    \"RISK.md\"\n"
                "  ],\n"
                "  \"note\": \"Recorded by the Quorvane desktop app when the customer accepted "
                "the licence and risk disclosure before enabling live trading.\"\n"
                "}");
  EXPECT_EQ(status_now.dump(), expected_status(true, "2026-09-06", at).dump());
  // No temporary file is left behind after a successful write.
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "legal_acceptance.json.tmp"));
}

TEST_F(DriverLegal, AWriteThatFailsOnAFullDiskKeepsTheEarlierRecord) {
  if (const std::string why = PrivateMounts::unavailable_reason(); !why.empty())
    GTEST_SKIP() << why;
  PrivateMounts mounts;
  // The data folder becomes a 64 KiB tmpfs, and it is filled after the first record is written, so
  // the next write runs out of space.
  mounts.mount_tmpfs(sandbox_.data_dir(), 64 * 1024);
  sandbox_.accept_legal_terms();
  const std::string earlier = read_text(record());
  fill_file_system(sandbox_.data_dir());

  DriverProcess& driver = start_driver();
  const DriverReply recorded = driver.call("record_legal_acceptance");
  EXPECT_FALSE(recorded.ok);
  EXPECT_EQ(recorded.err, "No space left on device (os error 28)");
  EXPECT_EQ(read_text(record()), earlier);
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "legal_acceptance.json.tmp"));
  // legal_status still reports the earlier record written by accept_legal_terms.
  EXPECT_EQ(status(driver).dump(), expected_status(true, "2026-09-06", 1767225600).dump());
  drivers_.clear();  // the driver ends before the mount goes
}

// A reader thread parses the file in a loop while 1000 rewrites run. Any read that isn't an object
// with the current version counts as incomplete, and none are allowed.
TEST_F(DriverLegal, NoReaderMeetsHalfARecordDuringAThousandRewrites) {
  sandbox_.accept_legal_terms();
  DriverProcess& driver = start_driver();
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0}, incomplete{0};
  std::thread reader([&] {
    while (writing) {
      const auto parsed = json::parse(read_text(record()), nullptr, false);
      // With exceptions turned off, a parse failure yields a discarded value, which is not an
      // object, so it counts as incomplete.
      if (!parsed.is_object() || parsed.value("accepted_version", "") != "2026-09-06") ++incomplete;
      ++reads;
    }
  });
  std::vector<long> ids;
  // All 1000 requests are sent before any reply is awaited, so the driver performs the rewrites
  // back to back.
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(driver.next_id());
    driver.send_line(json{{"id", ids.back()}, {"cmd", "record_legal_acceptance"}}.dump());
  }
  int failures = 0;
  for (long id : ids) failures += driver.wait_reply(id).ok ? 0 : 1;
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";
  // At least one read shows that the reader really overlapped the rewrites.
  EXPECT_GT(reads, 0);
}

TEST_F(DriverLegal, AcceptingLetsTheLiveEngineStartAndDeletingTheRecordGatesItAgain) {
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_driver();
  const std::string gated =
      "The licence and risk disclosure have not been accepted on this computer. Live trading "
      "stays disabled until they are.";
  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, gated);

  ASSERT_TRUE(driver.call("record_legal_acceptance").ok);
  const DriverReply started = driver.call("start_engine", {{"mode", "live"}});
  ASSERT_TRUE(started.ok) << started.err;
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  ASSERT_TRUE(driver.call("stop_engine", {{"mode", "live"}}).ok);

  // Deleting the record gates the live engine again without restarting the driver, and no second
  // live start is recorded.
  fs::remove(record());
  EXPECT_EQ(driver.call("start_engine", {{"mode", "live"}}).err, gated);
  EXPECT_EQ(sandbox_.starts("live").size(), 1u);
  EXPECT_FALSE(status(driver)["accepted"]);
}

// The record is read at launch. An older version lets the sim engine start but not the live one,
// and after recording acceptance the next launch starts live.
TEST_F(DriverLegal, AtLaunchTheRecordDecidesWhetherTheLiveEngineStarts) {
  sandbox_.save_credentials_marker();
  sandbox_.write("legal_acceptance.json", R"({"accepted_version": "2026-08-30"})");
  {
    DriverProcess& driver = start_driver(true);
    // Waiting for the sim start shows that the launch step ran before live is checked.
    ASSERT_TRUE(eventually([&] { return sandbox_.starts("sim").size() == 1; }));
    driver.close_input();
    driver.wait_exit();
  }
  EXPECT_TRUE(sandbox_.starts("live").empty());

  DriverProcess& driver = start_driver();
  ASSERT_TRUE(driver.call("record_legal_acceptance").ok);
  driver.close_input();
  driver.wait_exit();
  start_driver(true);
  EXPECT_TRUE(eventually([&] { return sandbox_.starts("live").size() == 1; }));
}

}  // namespace
}  // namespace marrowind::testing
