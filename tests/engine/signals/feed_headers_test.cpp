// Which header set each live-match feed address gets.
#include "engine/signals/feed_headers.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// origin_of keeps scheme, host and port only: path, query, surrounding blanks and a trailing slash
// are all dropped.
TEST(FeedHeaders, OriginOfAnAddress) {
  EXPECT_EQ(origin_of("http://127.0.0.1:4000/apis/site/v2/sports"), "http://127.0.0.1:4000");
  EXPECT_EQ(origin_of("https://site.api.espn.com"), "https://site.api.espn.com");
  EXPECT_EQ(origin_of(" https://site.api.espn.com/ "), "https://site.api.espn.com");
  EXPECT_EQ(origin_of("https://a.b?x=1"), "https://a.b");
}

TEST(FeedHeaders, EspnDomain) {
  const FeedHosts public_hosts{"https://site.api.espn.com", "https://api.sofascore.com",
                               "https://www.sofascore.com"};
  const FeedHosts loopback{"http://127.0.0.1:4000", "http://127.0.0.1:4001",
                           "http://127.0.0.1:4002"};
  // Each case carries the host set it is judged against, so the same rule is checked for the
  // public hosts and for a loopback setup where ESPN lives on port 4000.
  const struct {
    const FeedHosts& hosts;
    const char* url;
    bool espn;
  } cases[] = {
      {public_hosts, "https://site.api.espn.com/apis/site/v2/sports/mma/ufc/scoreboard", true},
      {public_hosts, "https://site.web.api.espn.com/apis/x", true},
      {public_hosts, "https://espn.com/x", true},
      {public_hosts, "https://notespn.com/x", false},
      {public_hosts, "https://espn.com.example.org/x", false},
      {public_hosts, "https://api.sofascore.com/api/v1/sport/tennis/events/live", false},
      {loopback, "http://127.0.0.1:4000/apis/site/v2/sports/tennis/atp/scoreboard", true},
      {loopback, "http://127.0.0.1:4001/api/v1/sport/tennis/events/live", false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_espn_domain(c.url, c.hosts), c.espn) << c.url;
}

TEST(FeedHeaders, SetsByFeedAndAddress) {
  const FeedHosts hosts{"https://site.api.espn.com", "https://api.sofascore.com",
                        "https://www.sofascore.com"};
  const HeaderList espn = feed_headers("combat", "https://site.api.espn.com/apis/x", hosts);
  ASSERT_EQ(espn.size(), 2u);
  EXPECT_EQ(espn[0].first, "User-Agent");
  EXPECT_EQ(espn[0].second.rfind("libcurl/", 0), 0u);
  EXPECT_EQ(espn[1], (std::pair<std::string, std::string>{"Accept", "*/*"}));

  // The SofaScore API address gets five headers in this order; Referer and Origin come from the
  // web host, the Referer with a trailing slash and the Origin without one.
  const HeaderList sofa =
      feed_headers("tennis", "https://api.sofascore.com/api/v1/sport/tennis/events/live", hosts);
  const HeaderList expected = {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/124.0.0.0 Safari/537.36"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Referer", "https://www.sofascore.com/"},
      {"Origin", "https://www.sofascore.com"}};
  EXPECT_EQ(sofa, expected);
  // Only SofaScore's feed has headers of its own.
  EXPECT_EQ(feed_headers("tennis_atp", "https://example.org/x", hosts).size(), 3u);
  // header_lines turns each pair into one "Name: value" line, as handed to curl.
  EXPECT_EQ(header_lines({{"Accept", "*/*"}}), std::vector<std::string>{"Accept: */*"});
}

}  // namespace
}  // namespace quorvane
