/*
 * Checks fetch_to_file, check_update_address and fetch_text against a local release server.
 * download opens a fresh file and streams a URL into it, recording each progress callback's chunk
 * length and announced total, then returns those with the file's bytes and any error text.
 * PackageServing controls how the server sends a package: chunk size, pauses, Content-Length,
 * status and cut-off point. The tests cover progress reports, HTTP errors, cut transfers, the
 * https rule including redirects, stalls, refused connections and fetch_text's size limit.
 */
#include "desktop/update/release_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "desktop/update/update_error.h"
#include "engine/base/os/unique_fd.h"
#include "tests/fakes/release_server.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"

namespace marrowind::update {
namespace {

using quorvane::os::UniqueFd;
using quorvane::testing::PackageServing;
using quorvane::testing::ReleaseServer;
using quorvane::testing::TempDir;

// What one download produced: the file's contents, one entry per progress callback in chunks and
// totals, and the error text or "".
struct Received {
  std::string bytes;
  std::vector<std::size_t> chunks;
  std::vector<std::optional<std::uint64_t>> totals;
  std::string error;
};

Received download(const std::string& url, const TransferLimits& limits = {}) {
  TempDir dir;
  const auto path = dir / "download";
  Received received;
  {
    // O_EXCL makes a new file each time. The inner scope closes it before the bytes are read back,
    // and they are read even after an error so tests can see what was written.
    const UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    try {
      fetch_to_file(
          url, file.get(),
          [&](std::size_t length, std::optional<std::uint64_t> total) {
            received.chunks.push_back(length);
            received.totals.push_back(total);
          },
          limits);
    } catch (const UpdateError& e) {
      received.error = e.what();
    }
  }
  received.bytes = quorvane::testing::read_file(path);
  return received;
}

std::string bytes_of(std::size_t size) {
  std::string bytes(size, '\0');
  // The bytes repeat every 251 positions, which doesn't line up with the chunk sizes used, so a
  // chunk written in the wrong place or twice won't compare equal.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(ReleaseTransfer, ThePackageStreamsToTheFileWithTheAnnouncedSize) {
  ReleaseServer server;
  const std::string bytes = bytes_of(1000);
  PackageServing serving;
  serving.chunk_size = 300;
  serving.pause_ms = 20;  // so each chunk arrives on its own
  const Received got = download(server.add_package("p.tar.gz", bytes, serving));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.bytes, bytes);
  std::size_t sum = 0;
  for (auto n : got.chunks) sum += n;
  EXPECT_EQ(sum, 1000u);
  // 1000 bytes in 300-byte chunks make at least four pieces (300, 300, 300, 100), and the pauses
  // keep them from merging into fewer callbacks.
  EXPECT_GE(got.chunks.size(), 4u);
  // Each callback repeats the total taken from Content-Length.
  for (const auto& total : got.totals) EXPECT_EQ(total, 1000u);
}

TEST(ReleaseTransfer, WithoutContentLengthNoSizeIsAnnounced) {
  ReleaseServer server;
  const std::string bytes = bytes_of(200000);
  PackageServing serving;
  serving.content_length = false;
  serving.chunk_size = 50000;
  const Received got = download(server.add_package("p.tar.gz", bytes, serving));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.bytes, bytes);
  ASSERT_FALSE(got.totals.empty());
  // Without Content-Length, every callback reports nullopt as the total.
  for (const auto& total : got.totals) EXPECT_EQ(total, std::nullopt);
}

TEST(ReleaseTransfer, BadStatusesAndCutTransfersFail) {
  ReleaseServer server;
  const std::string bytes = bytes_of(100000);
  PackageServing status_500;
  status_500.status = 500;
  const std::string url_500 = server.add_package("500.tar.gz", bytes, status_500);
  EXPECT_EQ(download(url_500).error, "the update server answered HTTP 500 for " + url_500);
  const std::string missing = server.base_url() + "/releases/download/missing.tar.gz";
  EXPECT_EQ(download(missing).error, "the update server answered HTTP 404 for " + missing);

  // The server sends 30000 of 100000 bytes, once with a Content-Length and once chunked; both must
  // be reported as cut short.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
    PackageServing cut;
    cut.content_length = announced;
    cut.chunk_size = 10000;
    cut.truncate_after = 30000;
    const Received got = download(server.add_package("cut.tar.gz", bytes, cut));
    EXPECT_EQ(got.error.rfind("the download was cut short: ", 0), 0u) << got.error;
  }
}

TEST(ReleaseTransfer, OnlyHttpsOrThisComputerAndRedirectsOnlyToHttps) {
  // Plain http to a public or private address, ftp and file are all refused; http is allowed only
  // for the loopback names and addresses in the next loop.
  for (const char* refused : {"http://example.com/latest.json", "ftp://127.0.0.1/x",
                              "file:///etc/passwd", "http://10.0.0.1/x"}) {
    SCOPED_TRACE(refused);
    try {
      check_update_address(refused);
      ADD_FAILURE();
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("the update address ") + refused + " isn't https");
    }
  }
  for (const char* allowed : {"https://example.com/x", "http://127.0.0.1:8080/x",
                              "http://localhost/x", "http://[::1]:9/x"})
    EXPECT_NO_THROW(check_update_address(allowed)) << allowed;
  EXPECT_THROW(check_update_address("not a url"), UpdateError);

  ReleaseServer server;
  const std::string url = server.add_package("p.tar.gz", "bytes");
  // The server itself is plain http on loopback, which is allowed as a start, but a redirect
  // target must be https even when it points back to the same server.
  server.add_redirect("/releases/download/moved.tar.gz", url);
  const Received got = download(server.base_url() + "/releases/download/moved.tar.gz");
  EXPECT_EQ(got.error.rfind("the update server redirected to an address that isn't https", 0), 0u)
      << got.error;
  EXPECT_EQ(got.bytes, "");
  // A single request means the redirect was refused without being followed.
  EXPECT_EQ(server.requests().size(), 1u);  // the plain-http target was never asked
}

TEST(ReleaseTransfer, ASilentServerOrANoneAtAllFails) {
  ReleaseServer server;
  PackageServing slow;
  slow.chunk_size = 1000;
  // Pauses of 2.5 seconds between chunks exceed the 1-second stall limit, so the first gap
  // triggers the stall error.
  slow.pause_ms = 2500;
  TransferLimits limits;
  limits.stall_seconds = 1;
  const Received got = download(server.add_package("slow.tar.gz", bytes_of(5000), slow), limits);
  EXPECT_EQ(got.error, "the download stalled: nothing arrived for 1 seconds");

  quorvane::testing::HeldPort closed;
  // HeldPort picks a port and release frees it, leaving a port with nothing listening, so the
  // connection is refused.
  closed.release();
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
  EXPECT_EQ(download(nobody).error.rfind("couldn't download " + nobody + ": ", 0), 0u);
}

TEST(ReleaseTransfer, TextIsFetchedWholeUpToItsLimit) {
  ReleaseServer server;
  server.set_manifest(R"({"version": "0.1.12"})");
  EXPECT_EQ(fetch_text(server.manifest_url(), 1000), R"({"version": "0.1.12"})");
  // 2000 bytes exceed the 1000-byte limit, so the text is refused with an error instead of being
  // returned.
  server.set_manifest(std::string(2000, ' '));
  EXPECT_EQ(std::string([&] {
              try {
                fetch_text(server.manifest_url(), 1000);
                return std::string();
              } catch (const UpdateError& e) {
                return std::string(e.what());
              }
            }()),
            server.manifest_url() + " is larger than 1000 bytes, so it isn't a release manifest");
}

}  // namespace
}  // namespace marrowind::update
