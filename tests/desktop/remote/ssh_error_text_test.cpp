/*
 * Checks two parsers of remote command output. friendly_ssh_error looks for ssh's error text,
 * ignoring case, against an ordered table and returns the sentence of the first row found anywhere
 * in the text. With no row found, it returns the trimmed text after "The server said: ", and blank
 * output gives a dropped-connection sentence. find_output_value returns the trimmed value from the
 * last line that starts with the key followed by an equals sign, or nullopt.
 */
#include "desktop/remote/ssh_error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/remote/output_value.h"

namespace marrowind {
namespace {

const std::string kKeyRefused =
    "The server refused this app's key. When you made the server, the key shown in step 1 has to "
    "be added to it (on DigitalOcean: Authentication → SSH Key → New SSH Key → paste). You can "
    "also add it later: log in to the server's web console and paste it on a new line in "
    "/root/.ssh/authorized_keys.";
const std::string kUnreachable =
    "Couldn't reach the server. Check the address, and that it's switched on.";
const std::string kRefused =
    "The server is on but isn't accepting SSH yet. A brand-new server can take a minute — try "
    "again shortly.";
const std::string kNoSuchName =
    "That address doesn't exist. Copy the IP address from your server's page.";
const std::string kChanged =
    "The server at that address isn't the one this app set up before (it was rebuilt or the "
    "address was reused). Use Forget this server, then install again.";

TEST(FriendlySshError, EachKindOfFailureHasItsSentenceAndTheFirstRowWins) {
  // The mixed rows show the order: a refused key outranks a refused connection, and a timeout
  // outranks a host key failure, wherever each appears in the text.
  const struct {
    const char* output;
    std::string sentence;
  } cases[] = {
      {"root@203.0.113.7: Permission denied (publickey).\r\n", kKeyRefused},
      {"ssh: connect to host 203.0.113.7 port 22: Connection timed out", kUnreachable},
      {"ssh: connect to host 10.0.0.1 port 22: No route to host", kUnreachable},
      {"ssh: connect to host 10.0.0.1 port 22: Network is unreachable", kUnreachable},
      {"ssh: connect to host 127.0.0.1 port 2: Connection refused", kRefused},
      {"ssh: Could not resolve hostname x.invalid: Name or service not known", kNoSuchName},
      {"getaddrinfo: NAME OR SERVICE NOT KNOWN", kNoSuchName},
      {"Host key verification failed.", kChanged},
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", kChanged},
      // Several kinds in one text: the table's order decides.
      {"Connection refused\nPermission denied", kKeyRefused},
      {"Host key verification failed. Connection timed out", kUnreachable},
      {"  kex_exchange_identification: read: Connection reset by peer \n",
       "The server said: kex_exchange_identification: read: Connection reset by peer"},
      {"", "The server connection dropped."},
      {" \r\n\t", "The server connection dropped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(friendly_ssh_error(c.output), c.sentence);
  }
}

TEST(FindOutputValue, TheLastLineForTheKeyGivesTheTrimmedValue) {
  // URL appears twice as a key, once in the middle of a line, and inside URLS, so only the last
  // line that starts with URL= counts; its spaces and carriage return are trimmed.
  const std::string output =
      "==> installing\nURL=https://old.example\nTOKEN=abc\nURL= https://new.example \r\nnot "
      "URL=x\nURLS=y\n";
  EXPECT_EQ(find_output_value(output, "URL"), "https://new.example");
  EXPECT_EQ(find_output_value(output, "TOKEN"), "abc");
  EXPECT_EQ(find_output_value("EMPTY=\n", "EMPTY"), "");
  EXPECT_EQ(find_output_value("HTTPS=1", "HTTPS"), "1");  // no final line feed
  EXPECT_EQ(find_output_value(output, "MISSING"), std::nullopt);
  // A key that already ends in an equals sign finds nothing, because a line would have to start
  // with the key plus one more equals sign.
  EXPECT_EQ(find_output_value(output, "URLS="), std::nullopt);
  EXPECT_EQ(find_output_value("", "URL"), std::nullopt);
}

}  // namespace
}  // namespace marrowind
