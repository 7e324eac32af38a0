#include "desktop/remote/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/remote/remote_error.h"

namespace marrowind {
namespace {

// One accepted input and its expected parts; an empty port means none was typed.
struct Parsed {
  const char* typed;
  const char* user;
  const char* host;
  std::optional<int> port;
};

TEST(ServerAddress, TypedAddressesSplitIntoUserHostAndPort) {
  const Parsed cases[] = {
      {"ssh://root@203.0.113.7:2222/", "root", "203.0.113.7", 2222},
      {"203.0.113.7", "root", "203.0.113.7", std::nullopt},
      {"  deploy@bots.example.com \t", "deploy", "bots.example.com", std::nullopt},
      {"ssh://ssh://host-1//", "root", "host-1", std::nullopt},
      {"a_b.c-d@h:+22", "a_b.c-d", "h", 22},
      {"h:0", "root", "h", 0},
      {"h:65535", "root", "h", 65535},
      {"h:00022", "root", "h", 22},
      {"\u00a0203.0.113.7\u3000", "root", "203.0.113.7", std::nullopt},  // pasted spaces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const ServerAddress address = parse_server_address(c.typed);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.host, c.host);
    ASSERT_EQ(address.port.has_value(), c.port.has_value());
    if (c.port) {
      EXPECT_EQ(*address.port, *c.port);
    }
  }
}

struct Refused {
  const char* typed;
  const char* sentence;
};

TEST(ServerAddress, FaultsAreNamedInTheOrderTheyAreChecked) {
  const char* kType = "Type the server's address (its IP address, like 203.0.113.7).";
  const Refused cases[] = {
      {"", kType},
      {"   \n", kType},
      {"ssh://ssh:///", kType},
      {"@203.0.113.7", "'' doesn't look like a user name"},
      {"203.0.113.7:", "'' isn't a port number"},
      {"203.0.113.7:99999", "'99999' isn't a port number"},
      {"203.0.113.7:65536", "'65536' isn't a port number"},
      {"h:-1", "'-1' isn't a port number"},
      {"h:+", "'+' isn't a port number"},
      {"h:2 2", "'2 2' isn't a port number"},
      {"root@2001:db8::1", "'2001:db8::1' doesn't look like a server address"},
      {"[2001:db8::1]:22", "'[2001:db8::1]:22' doesn't look like a server address"},
      {"root@", "'' doesn't look like a server address"},
      {"host name", "'host name' doesn't look like a server address"},
      {"h;reboot", "'h;reboot' doesn't look like a server address"},
      {"r@t@host", "'t@host' doesn't look like a server address"},
      {"bad user@host", "'bad user' doesn't look like a user name"},
      {"$(id)@host", "'$(id)' doesn't look like a user name"},
      // "-oProxyCommand..." style users would reach ssh as an option.
      {"-v@203.0.113.7", "'-v' doesn't look like a user name"},
      {"-oProxyCommand=x@h", "'-oProxyCommand=x' doesn't look like a user name"},
      // The port is checked before the host, the host before the user.
      {"bad user@bad host:x", "'x' isn't a port number"},
      {"bad user@bad host", "'bad host' doesn't look like a server address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    try {
      parse_server_address(c.typed);
      ADD_FAILURE() << "accepted";
    } catch (const RemoteError& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
  }
}

TEST(ServerAddress, TheSentenceShowsTheWholeTypedTextOnOneLine) {
  using namespace std::string_literals;
  const struct {
    std::string typed;
    std::string sentence;
  } cases[] = {
      {"h\0x"s, "'h\\x00x' doesn't look like a server address"},
      {"h\nx", "'h\\nx' doesn't look like a server address"},
      {"h\rx\x1b[2J", "'h\\rx\\x1b[2J' doesn't look like a server address"},
      {"a\tb@h", "'a\\tb' doesn't look like a user name"},
      {"\0@h"s, "'\\x00' doesn't look like a user name"},
      {"h:1\x7f", "'1\\x7f' isn't a port number"},
      {"h\u0085x", "'h\\u0085x' doesn't look like a server address"},  // a C1 line break
      {"h\u2028x", "'h\\u2028x' doesn't look like a server address"},  // the line separator
      {"a\u2029b@h", "'a\\u2029b' doesn't look like a user name"},     // the paragraph one
      {"h\\x00", "'h\\\\x00' doesn't look like a server address"},     // typed, not a NUL
      {"h\xffx", "'h\uFFFDx' doesn't look like a server address"},
      {"b\u00e4r", "'b\u00e4r' doesn't look like a server address"},
      {"it's", "'it's' doesn't look like a server address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    try {
      parse_server_address(c.typed);
      ADD_FAILURE() << "accepted";
    } catch (const RemoteError& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
  }
}

}  // namespace
}  // namespace marrowind
