// The quick text hash of the tick's lookup sets: equal texts hash alike
// whatever holds them, and every byte of a text, at any length, moves it.
#include "engine/base/key_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvane {
namespace {

TEST(KeyHash, EqualTextsHashAlike) {
  const KeyHash hash;
  const std::string ticker = "KXNHLGAME-26MAR01BOSNYR-BOS";
  EXPECT_EQ(hash(ticker), hash(std::string_view(ticker)));
  EXPECT_EQ(hash(ticker), hash(std::string(ticker)));
  EXPECT_EQ(hash(std::string_view(ticker).substr(0, 23)), hash("KXNHLGAME-26MAR01BOSNYR"));
}

TEST(KeyHash, EveryByteOfATextMovesItsHash) {
  const KeyHash hash;
  std::unordered_set<std::size_t> seen;
  std::size_t texts = 0;
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string text(length, 'A');
    seen.insert(hash(text));
    ++texts;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char other : {'B', '-', '\0'}) {
        std::string changed = text;
        changed[at] = other;
        seen.insert(hash(changed));
        ++texts;
      }
    }
  }
  EXPECT_EQ(seen.size(), texts);
}

TEST(KeyHash, TickersSpreadOverTheBuckets) {
  const KeyHash hash;
  constexpr std::size_t kBuckets = 64;
  std::size_t count[kBuckets] = {};
  for (int i = 0; i < 6400; ++i) {
    const std::string ticker = "KXNBAGAME-26MAR01" + std::to_string(100000 + i) + "-LAL|YES";
    ++count[hash(ticker) % kBuckets];
  }
  for (const std::size_t n : count) {
    EXPECT_GT(n, 50u);  // 100 each on average
    EXPECT_LT(n, 150u);
  }
}

}  // namespace
}  // namespace quorvane
